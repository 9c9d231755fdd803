// Helpers over JsonCpp values: merging one object into another, a copy with
// every text changed, a plain-text rendering of an object, and numbered
// debugging dumps of a run.
#pragma once

#include <json/value.h>

#include <exception>
#include <functional>
#include <string>

namespace tarvo {
namespace kestrin {
namespace core {

// What jmerge does when both objects hold a scalar member of the same type.
// Every value other than kOverwrite and kRewriteProhibited keeps the
// destination's value.
enum MergePolicy : int {
    kOverwrite = 0,
    kKeepExisting = 1,
    kRewriteProhibited = 2,
};

class JsonException : public std::exception {
public:
    explicit JsonException(const char* message);
    ~JsonException() override;
    const char* what() const noexcept override;

private:
    std::string _message;
};

// Merges the members of source into destination (both objects); arrays are
// concatenated, objects merged recursively. Throws JsonException on members
// of different types and, under kRewriteProhibited, on a scalar present in
// both; destination then stays as far as the merge got.
void jmerge(Json::Value& destination, const Json::Value& source, MergePolicy policy);

// A copy of value in which every string, member names included, is what
// `change` makes of it.
[[nodiscard]] Json::Value withTextsChanged(const Json::Value& value,
                                           const std::function<std::string(const std::string&)>& change);

// Indented text of an object's string, integer, array and object members.
std::string jsonToText(const Json::Value& value, unsigned int level);

// Writes value to "./dumps/<run stamp>/<number><name>.json" unless skip is
// set; failures are logged, never reported.
void jdump(const Json::Value& value, const std::string& name, bool skip);

} // namespace core
} // namespace kestrin
} // namespace tarvo
