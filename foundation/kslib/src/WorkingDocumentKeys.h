// Names of the working document's sections and of the members of its process
// entries, groups and found-tool entries, shared by the stages and the
// report generators.
#pragma once

namespace tarvo {
namespace kestrin {
namespace constants {

// Top-level sections.
constexpr const char* kTddSection = "CDD";
constexpr const char* kTddToolsNode = "tools";
constexpr const char* kConfigurationNode = "Configuration";
constexpr const char* kTddExtendedSection = "CDDExt";
constexpr const char* kQuestionnaireSection = "Questionnaire";
constexpr const char* kProjectInfoSection = "Project Info";
constexpr const char* kSystemInfoSection = "SystemInfo";
constexpr const char* kGrabbedProcessesSection = "GrabbedProcessesCollection";
constexpr const char* kMatchedProcessesSection = "MatchedProcessesCollection";
constexpr const char* kUnmatchedProcessesSection = "UnmatchedProcessesCollection";
constexpr const char* kMatchedToolsSection = "MatchedToolsCollection";
constexpr const char* kGroupedToolsSection = "GroupedMatchedToolsCollection";
constexpr const char* kUnmatchedToolsSection = "Unmatched Tools";
constexpr const char* kFoundToolsSection = "Found Tools";

// Member of "Project Info": setProjectFile writes it, IDE discovery reads it.
constexpr const char* kProjectFile = "Project File";

// Settings in "Configuration".
constexpr const char* kMonitorRate = "monitorRate";
constexpr const char* kMonitorStopTimeout = "monitorStopTimeout";
constexpr const char* kEventGeneratorStopTimeout = "eventGeneratorStopTimeout";

// Role nodes, by the long role names, in role order.
constexpr const char* kRoleCompiler = "Compiler";
constexpr const char* kRoleLinker = "Linker";
constexpr const char* kRoleVcs = "Version Control System";
constexpr const char* kRoleCi = "Continuous Integration";
constexpr const char* kRoleBas = "Build Automation System";
constexpr const char* kRoleIde = "Integrated Development Environment";

// Members of a tool definition that the stages read.
constexpr const char* CddToolDefName = "name";
constexpr const char* CddToolDefRole = "toolRole";

// Process entries and groups.
constexpr const char* kExeName = "exeName";
constexpr const char* kExePath = "exePath";
constexpr const char* kCurDir = "curDir";
constexpr const char* kCmdLineExpanded = "cmdLineExpanded";
constexpr const char* kCmdLine = "cmdLine";
constexpr const char* kEnvBlockId = "envBlockID";
constexpr const char* kEntryName = "name";
constexpr const char* kToolRole = "toolRole";
constexpr const char* kCmdLinesCollection = "CmdLinesCollection";
constexpr const char* kToolOptionsCollection = "ToolOptionsCollection";
constexpr const char* kCompilationUnitsCollection = "CompilationUnitsCollection";
constexpr const char* kIncludeDirectoriesCollection = "IncludeDirectoriesCollection";
constexpr const char* kCppDefinitionsCollection = "CppDefinitionsCollection";
// Include resolution writes both, library discovery reads them.
constexpr const char* kOriginalIncludesCollection = "OriginalIncludesCollection";
constexpr const char* kFullPathIncludesCollection = "FullPathIncludesCollection";
// Library discovery writes it, the closing stage (collectGroupsLibs) reads it.
constexpr const char* kDiscoveredLibsCollection = "DiscoveredLibsCollection";

// Members of one library finding: library discovery writes them all into
// "DiscoveredLibsCollection"; the closing stage reads them all and writes
// all but the comments into "DiscoveredLibs", which the report reads.
constexpr const char* kLibrary = "Library";
constexpr const char* kLibUsageComment = "UsageComment";
constexpr const char* kLibVersionComment = "VersionComment";
constexpr const char* kLibUsageConfidence = "Usage confidence";
constexpr const char* kLibVersion = "Version";
constexpr const char* kLibVersionConfidence = "Version confidence";

// Found-tool entries.
constexpr const char* kReportToolNameCaption = "reportToolNameCaption";
constexpr const char* kToolsOptionsCollections = "ToolsOptionsCollections";
constexpr const char* kVersionAttributesCollection = "VersionAttributesCollection";
// The final-node stage makes it empty, the closing stage fills it, the
// report reads it.
constexpr const char* kDiscoveredLibs = "DiscoveredLibs";
// IDE discovery, source-control discovery and the closing stage write it,
// the report reads it.
constexpr const char* kToolVersion = "Tool version";

} // namespace constants
} // namespace kestrin
} // namespace tarvo
