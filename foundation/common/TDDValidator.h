// Decides whether a parsed tool-definition document may be used: the tools
// array, each tool's name, role and the members its role needs, skip lists,
// version-resolution definitions and unique names.
#pragma once

#include "ErrorCode.h"

#include <json/value.h>

#include <string>

namespace tarvo {
namespace kestrin {

class TDDValidator {
public:
    // Bits of a member check, or-ed together.
    using VerificationFlags = unsigned int;
    static constexpr VerificationFlags kMustExist = 1;
    static constexpr VerificationFlags kMustNotBeEmpty = 2;
    static constexpr VerificationFlags kMustBeAbsent = 4;

    // Stops at the first fault. The reasons are logged on "TDDValidator" and
    // appended to errorText, separated by "; ". With lenient true the members
    // a role does not read may be present; otherwise they must be absent.
    [[nodiscard]] static core::error::ErrorCode validate(const Json::Value& document, std::string& errorText,
                                                         bool lenient);

    [[nodiscard]] static core::error::ErrorCode verifyElement(const Json::Value& object, const char* key,
                                                              Json::ValueType type, VerificationFlags flags);
    [[nodiscard]] static core::error::ErrorCode validateCddVersionResol(const Json::Value& tool);
    [[nodiscard]] static core::error::ErrorCode validateCddToolRole(const Json::Value& tool);

    TDDValidator() = delete;
};

} // namespace kestrin
} // namespace tarvo
