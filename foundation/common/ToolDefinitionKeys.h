// Names of the tool-definition document's members and the texts its role and
// policy members take, each spelt here once for every layer. Each group says
// who reads it; the analysis also uses the role names as node names of the
// working document (WorkingDocumentKeys.h).
#pragma once

namespace tarvo {
namespace kestrin {
namespace TDD {
namespace keys {

// Top level. The validator and the traits parsing read "tools", the traits
// parsing "Defaults"; the analysis keeps the whole document in its working
// document, starts from "tools" and reads its settings from "Configuration".
constexpr const char* kTools = "tools";
constexpr const char* kDefaults = "Defaults";
constexpr const char* kConfiguration = "Configuration";

// Members of "Defaults". The traits parsing reads the prefixes for the
// default expander; nothing reads the other two (the default expander always
// decodes as ASCII).
constexpr const char* kDefaultRspPrefixesArray = "defaultRSPPrefixesArray";
constexpr const char* kDefaultRspEncoding = "defaultRSPEncoding";
constexpr const char* kDefaultSourceExtensions = "defaultSourceExtensions";

// Members of "Configuration": the analysis reads them when it is initialised.
constexpr const char* kMonitorRate = "monitorRate";
constexpr const char* kMonitorStopTimeout = "monitorStopTimeout";
constexpr const char* kEventGeneratorStopTimeout = "eventGeneratorStopTimeout";

// Members of a tool: the validator, the traits and the analysis read the
// name and the role; the analysis names each tool's copy and each matched
// entry by the name.
constexpr const char* kToolName = "name";
constexpr const char* kToolRole = "toolRole";

// Matchers of a tool: the traits read them, and the first one present decides.
constexpr const char* kNamesArrayMatcher = "NamesArrayMatcher";
constexpr const char* kPatternMatcher = "PatternMatcher";
constexpr const char* kRegExpMatcher = "RegExpMatcher";
constexpr const char* kFunctionMatcher = "FunctionMatcher";

// Response-file expansion of a tool: the traits read them.
constexpr const char* kRspEncoding = "RSPEncoding";
constexpr const char* kRspPrefixesArray = "rspPrefixesArray";
constexpr const char* kRspRegExpArray = "rspRegExpArray";

// Command-line vocabulary of a tool: the validator checks them by role; the
// traits parsing reads all but the linker's two into a compiler's sets.
constexpr const char* kSwitchPrefix = "switchPrefix";
constexpr const char* kIncludeSwitch = "includeSwitch";
constexpr const char* kDefineSwitch = "defineSwitch";
constexpr const char* kSourceExtension = "sourceExtension";
constexpr const char* kSwitchesSkipList = "switchesSkipList";
constexpr const char* kEnvIncludeSwitch = "envIncludeSwitch";
constexpr const char* kLinkSwitch = "linkSwitch";
constexpr const char* kLibraryExtensions = "libraryExtensions";

// Executable names never reported: the traits parsing reads them.
constexpr const char* kSkipExeListArray = "skipExeListArray";

// Version resolution of a tool: the validator checks them all; the analysis
// reads the policy and the output-parsing options when it probes a tool.
constexpr const char* kVersionResolutionPolicy = "versionResolutionPolicy";
constexpr const char* kVersionWinExePropertyOptions = "versionWinExePropertyOptions";
constexpr const char* kPropertiesArray = "propertiesArray";
constexpr const char* kVersionParseOutOptions = "versionParseOutOptions";
constexpr const char* kVersionTextCmdSwitch = "versionTextCmdSwitch";
constexpr const char* kVersionRecognitionRegexp = "versionRecognitionRegexp";

// The executable properties "propertiesArray" may name: the validator
// accepts no others.
constexpr const char* kExeProperties[] = {"FileVersion",  "FileDescription", "CompanyName",   "Comments",
                                          "ProductName",  "InternalName",    "ProductVersion", "SpecialBuild",
                                          "PrivateBuild", "OriginalFilename"};

// Texts of "versionResolutionPolicy", in any case: decodeVerResolvePolicy reads them.
constexpr const char* kPolicyWinExeProperty = "winExePropertyPolicy";
constexpr const char* kPolicyOutputParseProperty = "outputParsePropertyPolicy";
constexpr const char* kPolicyApplyAll = "applyAllPolicy";
constexpr const char* kPolicyNone = "nonePolicy";

// Role names, in role order: decodeToolRole reads them (in any case, or the
// short forms below) from "toolRole", encodeToolRole writes them into each
// matched entry, and the analysis names its role nodes by them.
constexpr const char* kRoleCompiler = "Compiler";
constexpr const char* kRoleLinker = "Linker";
constexpr const char* kRoleVcs = "Version Control System";
constexpr const char* kRoleCi = "Continuous Integration";
constexpr const char* kRoleBas = "Build Automation System";
constexpr const char* kRoleIde = "Integrated Development Environment";
// Short forms decodeToolRole also takes.
constexpr const char* kRoleVcsShort = "VCS";
constexpr const char* kRoleCiShort = "CI";
constexpr const char* kRoleBasShort = "BAS";
constexpr const char* kRoleIdeShort = "IDE";
// What encodeToolRole writes for no role or an invalid one.
constexpr const char* kRoleUnknown = "Unknown";

} // namespace keys
} // namespace TDD
} // namespace kestrin
} // namespace tarvo
