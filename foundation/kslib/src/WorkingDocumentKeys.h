// Names of the working document's sections and of the members of its process
// entries, groups and found-tool entries, shared by the stages and the
// report generators. Each says who writes it and who reads it; the JSON
// report is the whole document, so it also shows every key still there.
// The tool definitions' own names, roles included, are in ToolDefinitionKeys.h.
#pragma once

#include "ToolDefinitionKeys.h"

namespace tarvo {
namespace kestrin {
namespace constants {

// Top-level sections; the pipeline table removes those it names as consumed.
// initialize writes the loaded definitions; it reads the traits and the settings from them,
// the first stage (createTDDExtendedCollection) their tools.
constexpr const char* kTddSection = "CDD";
// The first stage and matching (a copy per derived entry) write it; version resolution reads it.
constexpr const char* kTddExtendedSection = "CDDExt";
// KSlib::setQuestionnaire writes it; the report reads it.
constexpr const char* kQuestionnaireSection = "Questionnaire";
// KSlib::setProjectFile writes it; IDE discovery reads it.
constexpr const char* kProjectInfoSection = "Project Info";
// KSlib::resolveSystemInformation writes it; the report reads it.
constexpr const char* kSystemInfoSection = "SystemInfo";
// serializeGrabbedProcesses writes it; matching reads (and consumes) it.
constexpr const char* kGrabbedProcessesSection = "GrabbedProcessesCollection";
// Matching writes it; sorting by role reads (and consumes) it.
constexpr const char* kMatchedProcessesSection = "MatchedProcessesCollection";
// Matching writes it; the unmatched grouping reads (and consumes) it.
constexpr const char* kUnmatchedProcessesSection = "UnmatchedProcessesCollection";
// Sorting by role writes it; the matched grouping reads (and consumes) it.
constexpr const char* kMatchedToolsSection = "MatchedToolsCollection";
// The matched grouping writes it, the compiler-group stages add to it; the final-node and closing
// stages read it.
constexpr const char* kGroupedToolsSection = "GroupedMatchedToolsCollection";
// The unmatched grouping writes it; the report reads it.
constexpr const char* kUnmatchedToolsSection = "Unmatched Tools";
// The final-node stage makes it, later stages fill it; compilersDetected and the report read it.
constexpr const char* kFoundToolsSection = "Found Tools";

// Member of "Project Info": setProjectFile writes it, IDE discovery reads it.
constexpr const char* kProjectFile = "Project File";

// Members of "Questionnaire": KSlib::setQuestionnaire writes them all; the
// report reads them and prints each name as its label.
constexpr const char* kCompanyName = "Company Name";
constexpr const char* kCompanyLocation = "Company Location";
constexpr const char* kCountry = "Country";
constexpr const char* kContactName = "Contact Name";
constexpr const char* kContactEmail = "Contact Email";
constexpr const char* kVirtualMachine = "Virtual Machine";
constexpr const char* kHostId = "Host ID";

// Members of "SystemInfo": KSlib::resolveSystemInformation writes them all;
// the report reads them.
constexpr const char* kOsType = "OsType";
constexpr const char* kOsArch = "OsArch";
constexpr const char* kOsVersion = "OsVersion";

// Role nodes, by the long role names, in role order: sorting by role writes
// them under "MatchedToolsCollection", the matched grouping under
// "GroupedMatchedToolsCollection", the final-node, IDE and source-control
// stages under "Found Tools"; the stage after each reads them, the report
// the last.
using TDD::keys::kRoleCompiler;
using TDD::keys::kRoleLinker;
using TDD::keys::kRoleVcs;
using TDD::keys::kRoleCi;
using TDD::keys::kRoleBas;
using TDD::keys::kRoleIde;

// Process entries, groups and found-tool entries.
// serializeGrabbedProcesses writes "exeName", "exePath", "curDir",
// "cmdLineExpanded" and "envBlockID" (not "cmdLine") into each grabbed
// process, matching reads them, and the groupings fold like entries by them.
// The final-node stage copies it; version resolution and the report read it.
constexpr const char* kExeName = "exeName";
// The final-node stage copies it; version resolution reads it.
constexpr const char* kExePath = "exePath";
// Include resolution and source-control discovery read it from the compiler groups.
constexpr const char* kCurDir = "curDir";
// The matched grouping folds it into "CmdLinesCollection"; the report reads the unmatched ones.
constexpr const char* kCmdLineExpanded = "cmdLineExpanded";
// No stage writes it; the matched grouping would fold it like "cmdLineExpanded".
constexpr const char* kCmdLine = "cmdLine";
// The final-node stage gathers it; environment includes and version resolution read it.
constexpr const char* kEnvBlockId = "envBlockID";
// serializeGrabbedProcesses writes it, true, into a process whose read was
// given up, and into no other; matching reads and consumes it.
constexpr const char* kReadCut = "readCut";
// Matching writes it, the groupings and every later stage read it; the final-node, IDE,
// source-control and closing stages write it into found tools; the report reads it.
// Spelt as a tool's name in the definitions, which matching copies into it.
constexpr const char* kEntryName = TDD::keys::kToolName;
// Matching writes it, spelt as a tool's role in the definitions; sorting by
// role and the matched grouping read it.
constexpr const char* kToolRole = TDD::keys::kToolRole;
// Its older name, which the text of sorting by role's assertion carries.
constexpr const char* CddToolDefRole = kToolRole;
// The matched grouping writes it from "cmdLineExpanded"; command-line examination reads it.
constexpr const char* kCmdLinesCollection = "CmdLinesCollection";
// Command-line examination writes it; collectGroupedInfo reads it.
constexpr const char* kToolOptionsCollection = "ToolOptionsCollection";
// Command-line examination writes it; include resolution reads it.
constexpr const char* kCompilationUnitsCollection = "CompilationUnitsCollection";
// Command-line examination writes it, environment includes add to it; include resolution reads it.
constexpr const char* kIncludeDirectoriesCollection = "IncludeDirectoriesCollection";
// Command-line examination writes it; no stage reads it.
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
// The final-node stage writes it; the report reads it.
constexpr const char* kReportToolNameCaption = "reportToolNameCaption";
// The final-node stage makes it empty, collectGroupedInfo fills it; the report reads it.
constexpr const char* kToolsOptionsCollections = "ToolsOptionsCollections";
// The final-node stage makes it empty, version resolution fills it; the report reads it.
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
