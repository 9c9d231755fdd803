#include "JsonGrouping.h"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace tarvo {
namespace kestrin {

namespace GroupCollectionByImpl {

namespace {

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

} // namespace

SortingOperator::SortingOperator(const std::vector<std::string>& keys)
    : _keys(keys)
{
}

bool SortingOperator::operator()(const Item& a, const Item& b) const
{
    requireObject(*a);
    requireObject(*b);
    if (a->size() != b->size())
        throw std::logic_error("GroupCollectionByImpl::SortingOperator: Invalid object passed (size different)");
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

using GroupCollectionByImpl::Item;

Json::Value buildGroup(std::vector<Item>::const_iterator first, std::vector<Item>::const_iterator last,
                       const std::vector<std::string>& keys, const std::map<std::string, std::string>& renames)
{
    Json::Value group;
    for (auto item = first; item != last; ++item) {
        if (!(*item)->isObject())
            continue; // a lone null item: no members
        for (auto member = (*item)->begin(); member != (*item)->end(); ++member) {
            const std::string name = member.name();
            if (std::find(keys.begin(), keys.end(), name) != keys.end())
                continue;
            const auto renamed = renames.find(name);
            group[renamed == renames.end() ? name : renamed->second].append(*member);
        }
    }
    for (const std::string& key : keys)
        group[key] = (*first)->isObject() ? GroupCollectionByImpl::memberOrNull(**first, key) : Json::Value();
    return group;
}

} // namespace

bool JsonGroupBuilder::groupCollectionBy(const Json::Value& collection, const std::vector<std::string>& keys,
                                         Json::Value& out, const std::map<std::string, std::string>& renames,
                                         bool removeDuplicates)
{
    if (collection.empty())
        return true;
    if (keys.empty())
        return false;
    if (!out.isNull() && !out.isArray())
        throw std::invalid_argument("JsonGroupBuilder::groupCollectionBy: output node is not array");
    for (const auto& rename : renames)
        if (std::find(keys.begin(), keys.end(), rename.second) != keys.end())
            throw std::invalid_argument("JsonGroupBuilder::groupCollectionBy: rename target is a key name");

    std::vector<Item> items;
    if (collection.isArray() || collection.isObject()) {
        items.reserve(collection.size());
        for (const Json::Value& element : collection)
            items.push_back(std::make_shared<const Json::Value>(element));
    }
    if (items.empty() && out.isNull())
        return true;
    const GroupCollectionByImpl::SortingOperator less(keys);
    // One item is never compared: hold it to the comparator's rule here.
    if (items.size() == 1 && !items.front()->isNull() && !items.front()->isObject())
        throw std::logic_error("GroupCollectionByImpl::SortingOperator: Invalid object passed (not an array type)");
    std::sort(items.begin(), items.end(), less);

    // Built aside so that a failure leaves out as it was.
    Json::Value result = out.isNull() ? Json::Value(Json::arrayValue) : out;
    for (auto runStart = items.cbegin(); runStart != items.cend();) {
        auto runEnd = runStart + 1;
        while (runEnd != items.cend() && !less(*(runEnd - 1), *runEnd) && !less(*runEnd, *(runEnd - 1)))
            ++runEnd;
        result.append(buildGroup(runStart, runEnd, keys, renames));
        runStart = runEnd;
    }

    if (removeDuplicates) {
        for (Json::Value& element : result) {
            if (!element.isArray() && !element.isObject())
                continue;
            for (Json::Value& value : element) {
                if (!value.isArray())
                    continue;
                Json::Value unique(Json::arrayValue);
                removeDuplicatesFromJsonArray(value, unique);
                value.swap(unique);
            }
        }
    }
    out.swap(result);
    return true;
}

void removeDuplicatesFromJsonArray(const Json::Value& source, Json::Value& target)
{
    if (!source.isArray())
        throw std::invalid_argument("removeDuplicatesFromJsonArray: Specified node is not array");
    if (target.isNull())
        target = Json::Value(Json::arrayValue);
    std::set<std::string> texts;
    std::set<int> numbers;
    for (const Json::Value& element : source) {
        if (element.isString()) {
            if (texts.insert(element.asString()).second)
                target.append(element);
        } else if (element.type() == Json::intValue || element.type() == Json::uintValue ||
                   element.type() == Json::booleanValue) {
            if (numbers.insert(element.asInt()).second)
                target.append(element);
        }
    }
}

} // namespace kestrin
} // namespace tarvo
