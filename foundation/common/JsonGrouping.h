// Collapses a collection of JSON records into one record per distinct
// combination of key values, gathering every other member's values into
// arrays, with an optional pass that drops repeated strings and integers.
#pragma once

#include <json/value.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tarvo {
namespace kestrin {

class JsonGroupBuilder {
public:
    // Appends one group per run of records with equal keys (JsonCpp's value
    // ordering) to out, which must be null or an array. renames maps a
    // non-key member name to the name of the array that collects it. False
    // when keys is empty and the collection is not. Throws the comparator's
    // std::logic_error for records that are not objects or differ in member
    // count; out changes only when the whole grouping succeeds.
    static bool groupCollectionBy(const Json::Value& collection, const std::vector<std::string>& keys,
                                  Json::Value& out, const std::map<std::string, std::string>& renames,
                                  bool removeDuplicates);
};

namespace GroupCollectionByImpl {

using Item = std::shared_ptr<const Json::Value>;

// Orders records by their key members, most significant first; a missing
// member reads as null.
class SortingOperator {
public:
    explicit SortingOperator(const std::vector<std::string>& keys);
    bool operator()(const Item& a, const Item& b) const;

private:
    std::vector<std::string> _keys;
};

} // namespace GroupCollectionByImpl

// Appends to target the first occurrence of every string and of every
// integer (booleans and unsigned values counted by their int value); nulls,
// reals, arrays and objects are dropped. Throws std::invalid_argument when
// source is not an array.
void removeDuplicatesFromJsonArray(const Json::Value& source, Json::Value& target);

} // namespace kestrin
} // namespace tarvo
