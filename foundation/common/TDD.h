// Vocabulary of the tool-definition document: tool roles and version
// policies as values and texts, and the reading rules its JSON values follow.
#pragma once

#include <json/value.h>

#include <string>

namespace tarvo {
namespace kestrin {
namespace TDD {

enum ToolRoles {
    kNoRole = 0, // the role text is empty
    kCompiler = 1,
    kLinker = 2,
    kVersionControlSystem = 3,
    kContinuousIntegration = 4,
    kBuildAutomationSystem = 5,
    kIntegratedDevelopmentEnvironment = 6,
    kInvalidRole = 7 // a text that names no role, or no role member at all
};

// A plain number, not a set of bits.
enum VersionResolutionPolicy {
    kNonePolicy = 0,
    kWinExePropertyPolicy = 1,
    kOutputParsePropertyPolicy = 2,
    kApplyAllPolicy = 3,
    kPolicyNotSet = 4,
    kInvalidPolicy = 8
};

std::string encodeToolRole(ToolRoles role);
ToolRoles decodeToolRole(const std::string& text);
ToolRoles decodeToolRole(const Json::Value& tool);
VersionResolutionPolicy decodeVerResolvePolicy(const Json::Value& tool);

// Member lookup that treats every non-object (null, arrays, scalars) as an
// object without members; the JSON library throws for some of them.
bool hasMember(const Json::Value& object, const char* key);
const Json::Value& memberOf(const Json::Value& object, const char* key);

// A value read as text: a string is its text, null the empty text, a boolean
// "true" or "false"; anything else throws std::runtime_error
// "Type is not convertible to string" (numbers are not silently formatted).
std::string textOf(const Json::Value& value);

} // namespace TDD
} // namespace kestrin
} // namespace tarvo
