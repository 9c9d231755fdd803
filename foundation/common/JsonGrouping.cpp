/*
 * Groups an array or object of JSON records by the values of chosen key members. keyRecords checks
 * the records and ranks each key value, and a stable sort then orders the record positions by
 * those ranks. Each run of equal ranks becomes one output object that holds the key values once
 * and, for every other member, an array of its values in collection order. Duplicate removal then
 * prunes those arrays, using the same helper as removeDuplicatesFromJsonArray. SortingOperator
 * compares two records directly by their key members.
 */
#include "JsonGrouping.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <unordered_set>

namespace tarvo {
namespace kestrin {

namespace GroupCollectionByImpl {

namespace {

// find with both ends takes the name's full length, including any embedded zero bytes. An absent
// member yields one shared static null, so records missing a key group with those whose key is an
// explicit null.
const Json::Value& memberOrNull(const Json::Value& item, const std::string& name)
{
    static const Json::Value null;
    const Json::Value* found = item.find(name.data(), name.data() + name.size());
    return found ? *found : null;
}

void requireObject(const Json::Value& item)
{
    if (!item.isObject())
        throw std::logic_error("GroupCollectionByImpl::SortingOperator: Invalid object passed (not an array type)");
}

void requireSameSize(const Json::Value& a, const Json::Value& b)
{
    if (a.size() != b.size())
        throw std::logic_error("GroupCollectionByImpl::SortingOperator: Invalid object passed (size different)");
}

} // namespace

SortingOperator::SortingOperator(const std::vector<std::string>& keys)
    : _keys(keys)
{
}

// Both records must be objects with the same member count. Keys are tried in order, and the first
// key whose values differ decides by JsonCpp's operator<. Records equal on every key give false,
// as a strict weak ordering needs.
bool SortingOperator::operator()(const Item& a, const Item& b) const
{
    requireObject(*a);
    requireObject(*b);
    requireSameSize(*a, *b);
    for (const std::string& key : _keys) {
        const Json::Value& left = memberOrNull(*a, key);
        const Json::Value& right = memberOrNull(*b, key);
        if (left != right)
            return left < right;
    }
    return false;
}

} // namespace GroupCollectionByImpl

namespace {

// The records in collection order with, for every key, the rank of the
// record's value among the distinct values of that key (JsonCpp's ordering).
// Sorting then compares small integers instead of JSON values and copies no
// record.
struct KeyedRecords {
    std::vector<const Json::Value*> records;
    std::vector<const Json::Value*> keyValues; // records.size() rows of keys.size()
    std::vector<std::size_t> ranks;            // laid out as keyValues
    std::size_t keyCount = 0;

    // The row of keyCount value pointers for one record, in the order of keys.
    const Json::Value* const* keysOf(std::size_t record) const { return &keyValues[record * keyCount]; }

    // Compares rank rows lexicographically, with the first key weighing most, as SortingOperator
    // does with the values themselves.
    bool less(std::size_t a, std::size_t b) const
    {
        return std::lexicographical_compare(&ranks[a * keyCount], &ranks[(a + 1) * keyCount], &ranks[b * keyCount],
                                            &ranks[(b + 1) * keyCount]);
    }

    bool equal(std::size_t a, std::size_t b) const
    {
        return std::equal(&ranks[a * keyCount], &ranks[(a + 1) * keyCount], &ranks[b * keyCount]);
    }

    // For each key, equal values collapse onto one map entry, and each record keeps that entry's
    // iterator in slots. Numbering the entries in map order then gives equal values equal ranks.
    // For example, values "b", "a", "b" give the map {"a":0,"b":1} and the ranks 1, 0, 1.
    void rankKeys()
    {
        struct ValueLess {
            bool operator()(const Json::Value* a, const Json::Value* b) const { return *a < *b; }
        };
        using Distinct = std::map<const Json::Value*, std::size_t, ValueLess>;
        ranks.resize(keyValues.size());
        std::vector<Distinct::iterator> slots(records.size());
        for (std::size_t k = 0; k < keyCount; ++k) {
            Distinct distinct;
            for (std::size_t r = 0; r < records.size(); ++r)
                slots[r] = distinct.emplace(keyValues[r * keyCount + k], 0).first;
            std::size_t rank = 0;
            for (auto& value : distinct)
                value.second = rank++;
            for (std::size_t r = 0; r < records.size(); ++r)
                ranks[r * keyCount + k] = slots[r]->second;
        }
    }
};

// Holds the records to the rule the comparator applies to every pair it
// sees: with two records or more, all are objects of one member count; a
// single record may also be null.
KeyedRecords keyRecords(const Json::Value& collection, const std::vector<std::string>& keys)
{
    KeyedRecords keyed;
    keyed.keyCount = keys.size();
    if (collection.isArray() || collection.isObject()) {
        keyed.records.reserve(collection.size());
        for (const Json::Value& element : collection)
            keyed.records.push_back(&element);
    }
    if (keyed.records.size() == 1) {
        if (!keyed.records.front()->isNull())
            GroupCollectionByImpl::requireObject(*keyed.records.front());
    } else {
        for (const Json::Value* record : keyed.records)
            GroupCollectionByImpl::requireObject(*record);
        for (const Json::Value* record : keyed.records)
            GroupCollectionByImpl::requireSameSize(*keyed.records.front(), *record);
    }
    static const Json::Value null;
    keyed.keyValues.reserve(keyed.records.size() * keys.size());
    for (const Json::Value* record : keyed.records)
        for (const std::string& key : keys)
            keyed.keyValues.push_back(record->isObject() ? &GroupCollectionByImpl::memberOrNull(*record, key) : &null);
    keyed.rankKeys();
    return keyed;
}

// Hands keep the first occurrence of every string and of every integer
// (booleans and unsigned values counted by their int value) of array.
template <typename Array, typename Keep>
void forEachFirstOccurrence(Array& array, Keep keep)
{
    // Views into the array's own strings: they stay where they are even when
    // keep moves the element, as moving a JSON string hands over its buffer.
    std::unordered_set<std::string_view> texts;
    std::unordered_set<int> numbers;
    for (auto& element : array) {
        if (element.isString()) {
            const char* begin = nullptr;
            const char* end = nullptr;
            element.getString(&begin, &end);
            // Strings are compared by their full byte content. Integers are compared through
            // asInt, so true and 1 count as one value and the later one is dropped. Doubles,
            // nulls, arrays and objects never reach keep, so the result leaves them out.
            if (texts.emplace(begin, static_cast<std::size_t>(end - begin)).second)
                keep(element);
        } else if (element.type() == Json::intValue || element.type() == Json::uintValue ||
                   element.type() == Json::booleanValue) {
            if (numbers.insert(element.asInt()).second)
                keep(element);
        }
    }
}

// [first, last) is a run of equal ranks, so the first record's key values stand for all of them
// and are copied in at the end. For example, with keys ["k"], records {"k":1,"v":"a"} and
// {"k":1,"v":"b"} give {"v":["a","b"],"k":1}.
Json::Value buildGroup(const KeyedRecords& keyed, std::vector<std::size_t>::const_iterator first,
                       std::vector<std::size_t>::const_iterator last, const std::vector<std::string>& keys,
                       const std::map<std::string, std::string>& renames)
{
    Json::Value group;
    for (auto index = first; index != last; ++index) {
        const Json::Value& record = *keyed.records[*index];
        if (!record.isObject())
            continue; // a lone null record: no members
        for (auto member = record.begin(); member != record.end(); ++member) {
            const char* end = nullptr;
            const char* name = member.memberName(&end);
            const std::string memberName(name, end);
            if (std::find(keys.begin(), keys.end(), memberName) != keys.end())
                continue;
            const auto renamed = renames.find(memberName);
            // Members renamed onto the same name, or onto another member's name, share one array.
            group[renamed == renames.end() ? memberName : renamed->second].append(*member);
        }
    }
    const Json::Value* const* keyValues = keyed.keysOf(*first);
    for (std::size_t k = 0; k < keys.size(); ++k)
        group[keys[k]] = *keyValues[k];
    return group;
}

} // namespace

bool JsonGroupBuilder::groupCollectionBy(const Json::Value& collection, const std::vector<std::string>& keys,
                                         Json::Value& out, const std::map<std::string, std::string>& renames,
                                         bool removeDuplicates)
{
    // An empty or null collection leaves out untouched and succeeds; having no keys is the only
    // case that answers false.
    if (collection.empty())
        return true;
    if (keys.empty())
        return false;
    if (!out.isNull() && !out.isArray())
        throw std::invalid_argument("JsonGroupBuilder::groupCollectionBy: output node is not array");
    // A rename onto a key name is refused because the key value, written last, would replace that
    // member's array.
    for (const auto& rename : renames)
        if (std::find(keys.begin(), keys.end(), rename.second) != keys.end())
            throw std::invalid_argument("JsonGroupBuilder::groupCollectionBy: rename target is a key name");

    const KeyedRecords keyed = keyRecords(collection, keys);
    // A non-empty scalar collection yields no records, and with a null out nothing is written.
    if (keyed.records.empty() && out.isNull())
        return true;
    // Sorting positions keeps equal records in collection order.
    std::vector<std::size_t> order(keyed.records.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // The stable order keeps each group's records in collection order, which fixes the order of
    // values in each member array.
    std::stable_sort(order.begin(), order.end(), [&keyed](std::size_t a, std::size_t b) { return keyed.less(a, b); });

    // Built aside so that a failure leaves out as it was.
    Json::Value result = out.isNull() ? Json::Value(Json::arrayValue) : out;
    // runStart jumps to runEnd, so every position lands in exactly one group. The groups are
    // appended in ascending key order after anything already in out.
    for (auto runStart = order.cbegin(); runStart != order.cend();) {
        auto runEnd = runStart + 1;
        while (runEnd != order.cend() && keyed.equal(*runStart, *runEnd))
            ++runEnd;
        result.append(buildGroup(keyed, runStart, runEnd, keys, renames));
        runStart = runEnd;
    }

    if (removeDuplicates) {
        for (Json::Value& element : result) {
            if (!element.isArray() && !element.isObject())
                continue;
            // Every array member is pruned: the grouped arrays, key values that are themselves
            // arrays, and array members of elements already in out.
            for (Json::Value& value : element) {
                if (!value.isArray())
                    continue;
                Json::Value unique(Json::arrayValue);
                forEachFirstOccurrence(value, [&unique](Json::Value& kept) { unique.append(std::move(kept)); });
                value.swap(unique);
            }
        }
    }
    // out changes only here, after every step above has succeeded.
    out.swap(result);
    return true;
}

void removeDuplicatesFromJsonArray(const Json::Value& source, Json::Value& target)
{
    if (!source.isArray())
        throw std::invalid_argument("removeDuplicatesFromJsonArray: Specified node is not array");
    // Kept elements are appended, so a target that is already an array keeps its own elements
    // ahead of them.
    if (target.isNull())
        target = Json::Value(Json::arrayValue);
    forEachFirstOccurrence(source, [&target](const Json::Value& kept) { target.append(kept); });
}

} // namespace kestrin
} // namespace tarvo
