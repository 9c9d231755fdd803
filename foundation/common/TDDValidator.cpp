/*
 * Checks a parsed tool-definition document and stops at the first fault. validate walks the tools
 * array and, for each tool, checks the name, the role, the members that role needs, the skip list
 * and the version-resolution policy with its options, and finally that the name is unique.
 * Failures that go through invalid are logged and, when a findings string is given, appended to
 * it. Failures returned straight from verifyElement carry only an ErrorCode, with no log and no
 * text.
 */
#include "TDDValidator.h"

#include "LogRecord.h"
#include "TDD.h"
#include "ToolDefinitionKeys.h"

#include <Poco/Format.h>
#include <Poco/Logger.h>

#include <initializer_list>
#include <set>
#include <vector>

namespace tarvo {
namespace kestrin {

using core::error::ErrorCode;
namespace keys = TDD::keys;

namespace {

const char* const kLogSourcePath = "foundation/common/TDDValidator";

Poco::Logger& validatorLogger()
{
    return Poco::Logger::get("TDDValidator");
}

// Logs one reason at error priority and, when asked, collects it for the
// caller's error text.
void report(const std::string& text, int line, std::string* findings)
{
    // The line passed in is the caller's, so the log points at the check that failed; with null
    // findings the reason is only logged.
    logRecord(validatorLogger(), kLogSourcePath, line, Poco::Message::PRIO_ERROR, text);
    if (findings) {
        if (!findings->empty())
            findings->append("; ");
        findings->append(text);
    }
}

bool isEmptyValue(const Json::Value& value)
{
    // Only null and arrays or objects without members count as empty; an empty string, a zero or
    // false does not.
    return value.isNull() || ((value.isArray() || value.isObject()) && value.empty());
}

std::string nameForMessages(const Json::Value& tool)
{
    const Json::Value& name = TDD::memberOf(tool, keys::kToolName);
    // A missing or non-string name gives empty text, because validateCddVersionResol reaches this
    // without any name check first.
    return name.isString() ? name.asString() : std::string();
}

bool isExeProperty(const std::string& text)
{
    // The match is exact and case-sensitive, unlike the role and policy texts, which ignore case.
    for (const char* property : keys::kExeProperties)
        if (text == property)
            return true;
    return false;
}

[[nodiscard]] ErrorCode invalid(const std::string& text, int line, std::string* findings)
{
    report(text, line, findings);
    // Every reason reported through here yields the same kInvalidCDD, whatever the check was.
    return core::error::kInvalidCDD;
}

const char* const kWinExeOptionsNotObject =
    "Invalid CDD. Options for WinExecProp version resolve policy are not set properly.";
const char* const kParseOutOptionsNotObject =
    "Invalid CDD. Options for ParseOutput version discovering policy are not set properly";

// The options member a policy reads must be present and an object.
[[nodiscard]] ErrorCode checkOptionsObject(const Json::Value& tool, const char* key, const char* notAnObject,
                                         std::string* findings)
{
    // A missing member and a present member that is not an object get different texts: the shared
    // text here, or the caller's notAnObject.
    if (!TDD::hasMember(tool, key))
        return invalid("Invalid CDD. Options for version resolution policy are not set", __LINE__, findings);
    if (!TDD::memberOf(tool, key).isObject())
        return invalid(notAnObject, __LINE__, findings);
    return core::error::kSuccess;
}

[[nodiscard]] ErrorCode checkWinExeOptions(const Json::Value& tool, std::string* findings)
{
    const ErrorCode code =
        checkOptionsObject(tool, keys::kVersionWinExePropertyOptions, kWinExeOptionsNotObject, findings);
    if (!core::error::succeeded(code))
        return code;
    const Json::Value& options = TDD::memberOf(tool, keys::kVersionWinExePropertyOptions);
    // A missing properties member reads as null, so it fails the array test and gets the format
    // message.
    const Json::Value& properties = TDD::memberOf(options, keys::kPropertiesArray);
    if (!properties.isArray())
        return invalid("Invalid CDD. Options for WinExecProp has invalid format (expected to be an array of strings)",
                       __LINE__, findings);
    if (properties.empty())
        return invalid("Invalid CDD. Options for WinExecProp version resolution policy are invalid: properties array is "
                       "empty",
                       __LINE__, findings);
    // Elements are checked in order, and the first one that is not a string or is not a known name
    // stops the check; a bad name is quoted in the reason.
    for (const Json::Value& property : properties) {
        if (!property.isString())
            return invalid("Invalid CDD. One of the specific properties for WinExec version resolution policy has "
                           "invalid format (expected to be a string)",
                           __LINE__, findings);
        if (!isExeProperty(property.asString()))
            return invalid(Poco::format("Invalid CDD. %s is not valid EXE attribute", property.asString()), __LINE__,
                           findings);
    }
    return core::error::kSuccess;
}

[[nodiscard]] ErrorCode checkParseOutOptions(const Json::Value& tool, std::string* findings)
{
    const ErrorCode code = checkOptionsObject(tool, keys::kVersionParseOutOptions, kParseOutOptionsNotObject, findings);
    if (!core::error::succeeded(code))
        return code;
    const Json::Value& options = TDD::memberOf(tool, keys::kVersionParseOutOptions);
    const std::string name = nameForMessages(tool);
    const std::string switchKey = keys::kVersionTextCmdSwitch;
    if (!TDD::hasMember(options, keys::kVersionTextCmdSwitch))
        return invalid(Poco::format("Invalid CDD. Tool: %s; Incomplete options for ParseOutput version resolution "
                                    "policy: Missing %s options",
                                    name, switchKey),
                       __LINE__, findings);
    // The switch must be a string but may be empty; only the optional regexp below has to be
    // non-empty.
    if (!TDD::memberOf(options, keys::kVersionTextCmdSwitch).isString())
        return invalid(Poco::format("Invalid CDD. Tool: %s; %s parameter has incorrect type (have to be string)", name,
                                    switchKey),
                       __LINE__, findings);
    // A missing regexp member passes, but a present one that is null, a number or empty text
    // fails.
    if (!TDD::hasMember(options, keys::kVersionRecognitionRegexp))
        return core::error::kSuccess;
    const Json::Value& regexp = TDD::memberOf(options, keys::kVersionRecognitionRegexp);
    if (!regexp.isString() || regexp.asString().empty())
        return invalid("Invalid CDD. Options for ParseOutput version discovering policy are not set properly. Regular "
                       "expression is not a non-empty string",
                       __LINE__, findings);
    return core::error::kSuccess;
}

[[nodiscard]] ErrorCode checkApplyAllOptions(const Json::Value& tool, std::string* findings)
{
    // Both option members must be objects, but their contents are not checked here, so empty
    // objects pass.
    const ErrorCode code =
        checkOptionsObject(tool, keys::kVersionWinExePropertyOptions, kWinExeOptionsNotObject, findings);
    if (!core::error::succeeded(code))
        return code;
    return checkOptionsObject(tool, keys::kVersionParseOutOptions, kParseOutOptionsNotObject, findings);
}

[[nodiscard]] ErrorCode checkVersionResolution(const Json::Value& tool, std::string* findings)
{
    // decodeVerResolvePolicy reads the policy through textOf, so a number, array or object in the
    // policy member throws out of this function.
    switch (TDD::decodeVerResolvePolicy(tool)) {
    case TDD::kNonePolicy:
        return core::error::kSuccess;
    // This code is returned without a report, so nothing is logged or added to findings for it.
    case TDD::kPolicyNotSet:
        return core::error::kCddInvalidVerResolPoliNotSet;
    case TDD::kWinExePropertyPolicy:
        return checkWinExeOptions(tool, findings);
    case TDD::kOutputParsePropertyPolicy:
        return checkParseOutOptions(tool, findings);
    case TDD::kApplyAllPolicy:
        return checkApplyAllOptions(tool, findings);
    default:
        return invalid("Invalid CDD. Invalid (unsupported) policy specified", __LINE__, findings);
    }
}

// The include and define switches may be one string or an array of them.
[[nodiscard]] ErrorCode verifyStringOrArray(const Json::Value& tool, const char* key)
{
    // The string form is tried first; if it fails, the caller sees the array check's code. Both
    // forms require the member to exist.
    if (core::error::succeeded(TDDValidator::verifyElement(tool, key, Json::stringValue, TDDValidator::kMustExist)))
        return core::error::kSuccess;
    return TDDValidator::verifyElement(tool, key, Json::arrayValue, TDDValidator::kMustExist);
}

[[nodiscard]] ErrorCode checkRoleMembers(const Json::Value& tool, TDD::ToolRoles role,
                                       TDDValidator::VerificationFlags optional)
{
    // Describes one member check. For entries with stringOrArray set, type and flags are not read,
    // because verifyStringOrArray always requires the member.
    struct Check {
        const char* key;
        Json::ValueType type;
        TDDValidator::VerificationFlags flags;
        bool stringOrArray;
    };
    const TDDValidator::VerificationFlags required = TDDValidator::kMustExist;
    // Runs the checks in list order and returns the first failing code. These codes come from
    // verifyElement, so nothing is logged or collected for them.
    const auto firstFailure = [&tool](std::initializer_list<Check> checks) {
        for (const Check& check : checks) {
            const ErrorCode code = check.stringOrArray
                                       ? verifyStringOrArray(tool, check.key)
                                       : TDDValidator::verifyElement(tool, check.key, check.type, check.flags);
            if (!core::error::succeeded(code))
                return code;
        }
        return core::error::kSuccess;
    };
    // In strict validation optional is kMustBeAbsent, so a compiler must not carry a link switch
    // or library extensions. In lenient validation optional is 0, which skips those members
    // entirely, including their type.
    if (role == TDD::kCompiler)
        return firstFailure({{keys::kSwitchPrefix, Json::arrayValue, required, false},
                             {keys::kIncludeSwitch, Json::stringValue, required, true},
                             {keys::kDefineSwitch, Json::stringValue, required, true},
                             {keys::kSourceExtension, Json::arrayValue, required, false},
                             {keys::kLinkSwitch, Json::stringValue, optional, false},
                             {keys::kLibraryExtensions, Json::arrayValue, optional, false}});
    if (role == TDD::kLinker)
        return firstFailure({{keys::kLinkSwitch, Json::stringValue, required, false},
                             {keys::kLibraryExtensions, Json::arrayValue, required, false}});
    // Version control, CI, build automation and IDE tools share this check; validate never sends
    // kNoRole or kInvalidRole here.
    return firstFailure({{keys::kSwitchPrefix, Json::arrayValue, optional, false}});
}

bool isValidSkipList(const Json::Value& list)
{
    // An empty array passes, but a present null fails because it is not an array.
    if (!list.isArray())
        return false;
    for (const Json::Value& element : list)
        if (!element.isString())
            return false;
    return true;
}

} // namespace

ErrorCode TDDValidator::verifyElement(const Json::Value& object, const char* key, Json::ValueType type,
                                      VerificationFlags flags)
{
    // No flags means no check at all, not even of type; lenient validation passes 0 here for its
    // optional members.
    if (flags == 0)
        return core::error::kSuccess;
    // Contradictory flags are logged but not collected into any findings text.
    if ((flags & kMustExist) && (flags & kMustBeAbsent)) {
        report(Poco::format("Invalid set of flags in element verification. Element: %s", std::string(key)), __LINE__,
               nullptr);
        return core::error::kLogicalError;
    }
    const bool present = TDD::hasMember(object, key);
    // Absence is judged by presence alone; the type is not examined.
    if (flags & kMustBeAbsent)
        return present ? core::error::kInconsistentStateError : core::error::kSuccess;
    if ((flags & kMustExist) && !present)
        return core::error::kInconsistentStateError;
    const Json::Value& member = TDD::memberOf(object, key);
    // The type must match exactly. So even without kMustExist, a missing member is read as null
    // and fails unless type is nullValue, which means kMustNotBeEmpty alone still requires the
    // member.
    if (member.type() != type)
        return core::error::kInconsistentStateError;
    if ((flags & kMustNotBeEmpty) && isEmptyValue(member))
        return core::error::kInconsistentStateError;
    return core::error::kSuccess;
}

ErrorCode TDDValidator::validateCddVersionResol(const Json::Value& tool)
{
    // Unlike validate, which skips tools that have no policy member, this returns
    // kCddInvalidVerResolPoliNotSet for a missing one.
    return checkVersionResolution(tool, nullptr);
}

ErrorCode TDDValidator::validateCddToolRole(const Json::Value& tool)
{
    // Only kInvalidRole fails here; an empty role text decodes to kNoRole and passes, and a
    // missing member has already been logged once by decodeToolRole.
    if (TDD::decodeToolRole(tool) == TDD::kInvalidRole)
        return invalid("Invalid CDD. Unsupported tool role specified.", __LINE__, nullptr);
    return core::error::kSuccess;
}

ErrorCode TDDValidator::validate(const Json::Value& document, std::string& errorText, bool lenient)
{
    const VerificationFlags optional = lenient ? 0 : kMustBeAbsent;
    // A non-object document, or a tools member that is missing, not an array or empty, fails here
    // with no text added.
    ErrorCode code = verifyElement(document, keys::kTools, Json::arrayValue, kMustNotBeEmpty);
    if (!core::error::succeeded(code))
        return code;

    std::set<std::string> namesSeen;
    for (const Json::Value& tool : TDD::memberOf(document, keys::kTools)) {
        // The name must be present and a string, which is what makes the asString below valid.
        code = verifyElement(tool, keys::kToolName, Json::stringValue, kMustNotBeEmpty);
        if (!core::error::succeeded(code))
            return code;
        const std::string name = TDD::memberOf(tool, keys::kToolName).asString();
        // The role must be a string member, so decodeToolRole below cannot throw from textOf.
        code = verifyElement(tool, keys::kToolRole, Json::stringValue, kMustExist);
        if (!core::error::succeeded(code))
            return code;

        const TDD::ToolRoles role = TDD::decodeToolRole(tool);
        if (role == TDD::kInvalidRole)
            return invalid(Poco::format("Invalid role for tool: %s", name), __LINE__, &errorText);
        if (role == TDD::kNoRole)
            return invalid(Poco::format("Role not set for tool: %s", name), __LINE__, &errorText);

        code = checkRoleMembers(tool, role, optional);
        if (!core::error::succeeded(code))
            return code;

        if (TDD::hasMember(tool, keys::kSwitchesSkipList) &&
            !isValidSkipList(TDD::memberOf(tool, keys::kSwitchesSkipList)))
            return invalid(Poco::format("Invalid skip list switch definition; tool: %s", name), __LINE__, &errorText);

        // Only a present policy member is checked. Its inner reason, if any, is collected before
        // this outer one, and the code returned is kInvalidCDD rather than the inner code. For
        // example, with errorText empty and the WinExe options missing for tool cc, errorText
        // becomes "Invalid CDD. Options for version resolution policy are not set; Invalid version
        // resolution definition; tool: cc".
        if (TDD::hasMember(tool, keys::kVersionResolutionPolicy) &&
            !core::error::succeeded(checkVersionResolution(tool, &errorText)))
            return invalid(Poco::format("Invalid version resolution definition; tool: %s", name), __LINE__,
                           &errorText);

        // Uniqueness is checked last, so a tool's name is recorded only after it passes its other
        // checks. Names compare exactly, so a second tool named gcc fails here.
        if (!namesSeen.insert(name).second)
            return invalid(Poco::format("Invalid CDD. There is non-unique tools names in the CDD: '%s'; please, "
                                        "verify that each CDD tool definition has unique too name; attribute : %s",
                                        name, std::string(keys::kToolName)),
                           __LINE__, &errorText);
    }
    return core::error::kSuccess;
}

} // namespace kestrin
} // namespace tarvo
