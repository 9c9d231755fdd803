/*
 * Reads tool-definition JSON tolerantly and maps role and policy texts to their enum values and
 * back. hasMember and memberOf let callers probe any value without checking its type first, textOf
 * turns a member into text, and the decoders build on those three. Role and policy texts are
 * matched without regard to case, through Poco::icompare.
 */
#include "TDD.h"

#include "LogRecord.h"
#include "ToolDefinitionKeys.h"

#include <Poco/Logger.h>
#include <Poco/String.h>

#include <stdexcept>

namespace tarvo {
namespace kestrin {
namespace TDD {

namespace {

const char* const kLogSourcePath = "foundation/common/TDD";

bool equalsIgnoringCase(const std::string& text, const char* word)
{
    return Poco::icompare(text, std::string(word)) == 0;
}

} // namespace

bool hasMember(const Json::Value& object, const char* key)
{
    return object.isObject() && object.isMember(key);
}

const Json::Value& memberOf(const Json::Value& object, const char* key)
{
    // This shared null is returned for every non-object, and callers get it only by const
    // reference.
    static const Json::Value kNull;
    if (!object.isObject())
        return kNull;
    return object[key];
}

std::string textOf(const Json::Value& value)
{
    switch (value.type()) {
    case Json::nullValue:
        return std::string();
    case Json::stringValue:
        return value.asString();
    case Json::booleanValue:
        return value.asBool() ? "true" : "false";
    default:
        // Numbers, arrays and objects reach here, and the decoders below do not catch the
        // exception.
        throw std::runtime_error("Type is not convertible to string");
    }
}

std::string encodeToolRole(ToolRoles role)
{
    switch (role) {
    case kCompiler:
        return keys::kRoleCompiler;
    case kLinker:
        return keys::kRoleLinker;
    case kVersionControlSystem:
        return keys::kRoleVcs;
    case kContinuousIntegration:
        return keys::kRoleCi;
    case kBuildAutomationSystem:
        return keys::kRoleBas;
    case kIntegratedDevelopmentEnvironment:
        return keys::kRoleIde;
    // kNoRole and kInvalidRole both encode as the unknown-role text.
    default:
        return keys::kRoleUnknown;
    }
}

ToolRoles decodeToolRole(const std::string& text)
{
    // Empty text, including a null member read through textOf, means no role rather than an
    // invalid one.
    if (text.empty())
        return kNoRole;
    if (equalsIgnoringCase(text, keys::kRoleCompiler))
        return kCompiler;
    if (equalsIgnoringCase(text, keys::kRoleLinker))
        return kLinker;
    // Four roles also accept a short text, while compiler and linker each have only one.
    if (equalsIgnoringCase(text, keys::kRoleVcs) || equalsIgnoringCase(text, keys::kRoleVcsShort))
        return kVersionControlSystem;
    if (equalsIgnoringCase(text, keys::kRoleBas) || equalsIgnoringCase(text, keys::kRoleBasShort))
        return kBuildAutomationSystem;
    if (equalsIgnoringCase(text, keys::kRoleCi) || equalsIgnoringCase(text, keys::kRoleCiShort))
        return kContinuousIntegration;
    if (equalsIgnoringCase(text, keys::kRoleIde) || equalsIgnoringCase(text, keys::kRoleIdeShort))
        return kIntegratedDevelopmentEnvironment;
    return kInvalidRole;
}

ToolRoles decodeToolRole(const Json::Value& tool)
{
    // A missing member is logged and decodes as invalid, while a member that is present but null
    // decodes as kNoRole.
    if (!hasMember(tool, keys::kToolRole)) {
        logRecord(Poco::Logger::get("TDD"), kLogSourcePath, __LINE__, Poco::Message::PRIO_ERROR, "Missing tool role");
        return kInvalidRole;
    }
    return decodeToolRole(textOf(memberOf(tool, keys::kToolRole)));
}

VersionResolutionPolicy decodeVerResolvePolicy(const Json::Value& tool)
{
    // Absent, null and empty text all count as not set, and a text matching none of the four gives
    // kInvalidPolicy.
    if (!hasMember(tool, keys::kVersionResolutionPolicy))
        return kPolicyNotSet;
    const std::string text = textOf(memberOf(tool, keys::kVersionResolutionPolicy));
    if (text.empty())
        return kPolicyNotSet;
    if (equalsIgnoringCase(text, keys::kPolicyWinExeProperty))
        return kWinExePropertyPolicy;
    if (equalsIgnoringCase(text, keys::kPolicyOutputParseProperty))
        return kOutputParsePropertyPolicy;
    if (equalsIgnoringCase(text, keys::kPolicyApplyAll))
        return kApplyAllPolicy;
    if (equalsIgnoringCase(text, keys::kPolicyNone))
        return kNonePolicy;
    return kInvalidPolicy;
}

} // namespace TDD
} // namespace kestrin
} // namespace tarvo
