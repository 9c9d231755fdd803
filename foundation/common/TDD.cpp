#include "TDD.h"

#include "LogRecord.h"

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
        throw std::runtime_error("Type is not convertible to string");
    }
}

std::string encodeToolRole(ToolRoles role)
{
    switch (role) {
    case kCompiler:
        return "Compiler";
    case kLinker:
        return "Linker";
    case kVersionControlSystem:
        return "Version Control System";
    case kContinuousIntegration:
        return "Continuous Integration";
    case kBuildAutomationSystem:
        return "Build Automation System";
    case kIntegratedDevelopmentEnvironment:
        return "Integrated Development Environment";
    default:
        return "Unknown";
    }
}

ToolRoles decodeToolRole(const std::string& text)
{
    if (text.empty())
        return kNoRole;
    if (equalsIgnoringCase(text, "Compiler"))
        return kCompiler;
    if (equalsIgnoringCase(text, "Linker"))
        return kLinker;
    if (equalsIgnoringCase(text, "Version Control System") || equalsIgnoringCase(text, "VCS"))
        return kVersionControlSystem;
    if (equalsIgnoringCase(text, "Build Automation System") || equalsIgnoringCase(text, "BAS"))
        return kBuildAutomationSystem;
    if (equalsIgnoringCase(text, "Continuous Integration") || equalsIgnoringCase(text, "CI"))
        return kContinuousIntegration;
    if (equalsIgnoringCase(text, "Integrated Development Environment") || equalsIgnoringCase(text, "IDE"))
        return kIntegratedDevelopmentEnvironment;
    return kInvalidRole;
}

ToolRoles decodeToolRole(const Json::Value& tool)
{
    if (!hasMember(tool, "toolRole")) {
        logRecord(Poco::Logger::get("TDD"), kLogSourcePath, __LINE__, Poco::Message::PRIO_ERROR, "Missing tool role");
        return kInvalidRole;
    }
    return decodeToolRole(textOf(memberOf(tool, "toolRole")));
}

VersionResolutionPolicy decodeVerResolvePolicy(const Json::Value& tool)
{
    if (!hasMember(tool, "versionResolutionPolicy"))
        return kPolicyNotSet;
    const std::string text = textOf(memberOf(tool, "versionResolutionPolicy"));
    if (text.empty())
        return kPolicyNotSet;
    if (equalsIgnoringCase(text, "winExePropertyPolicy"))
        return kWinExePropertyPolicy;
    if (equalsIgnoringCase(text, "outputParsePropertyPolicy"))
        return kOutputParsePropertyPolicy;
    if (equalsIgnoringCase(text, "applyAllPolicy"))
        return kApplyAllPolicy;
    if (equalsIgnoringCase(text, "nonePolicy"))
        return kNonePolicy;
    return kInvalidPolicy;
}

} // namespace TDD
} // namespace kestrin
} // namespace tarvo
