// The processing pipeline: the stages in their fixed order, each announced in
// the log, judged, followed by the removal of the section it consumed and a
// milestone. A new stage is one line in the table plus its member function.
#include "KsLibImpl.h"

#include "JsonExt.h"
#include "KsLibImplInternals.h"
#include "RepeatedLogLines.h"
#include "WorkingDocumentKeys.h"

#include <Poco/Format.h>

namespace tarvo {
namespace kestrin {

using namespace constants;
namespace codes = core::error;

namespace {

// Adapts the stages that answer nothing; they cannot stop the run.
template <void (KsLibImpl::*stage)()>
[[nodiscard]] error::ErrorCode unjudged(KsLibImpl& impl)
{
    (impl.*stage)();
    return codes::kSuccess;
}

template <error::ErrorCode (KsLibImpl::*stage)()>
[[nodiscard]] error::ErrorCode judged(KsLibImpl& impl)
{
    return (impl.*stage)();
}

} // namespace

const std::vector<KsLibImpl::PipelineStage>& KsLibImpl::pipelineStages()
{
    // clang-format off
    static const std::vector<PipelineStage> kStages = {
        {"Creating Extended Tools Definition node",
         unjudged<&KsLibImpl::createTDDExtendedCollection>, false, false, nullptr, nullptr, nullptr},
        {"Serializing grabbed processes",
         judged<&KsLibImpl::serializeGrabbedProcesses>, true, true,
         "DATA PROCESSING: Failed to serializes grubbed processes; error: %s", nullptr, "Processes grabbed"},
        {"Matching grabbed processes with tools definitions",
         unjudged<&KsLibImpl::matchGrabbedProcessesWithToolsDefinitions>, true, false, nullptr,
         kGrabbedProcessesSection, "Matched grabbed with TDD"},
        {"Categorizing matched tools by their roles",
         unjudged<&KsLibImpl::categorizeMatchedProcessesByRoles>, true, false, nullptr,
         kMatchedProcessesSection, "Categorized by roles"},
        {"Collapsing to groups",
         judged<&KsLibImpl::makeMatchedToolsGroups>, true, true,
         "DATA PROCESSING: Failed to make groups for categorized matched tools; error: %s",
         kMatchedToolsSection, "Matched tools collapsed"},
        {"Collapsing group of unmatched tools",
         judged<&KsLibImpl::makeUnMatchedToolsGroups>, true, true,
         "DATA PROCESSING: Failed to make groups for categorized unmatched tools; error: %s",
         kUnmatchedProcessesSection, "Unmatched tools collapsed"},
        {"Creating final node",
         judged<&KsLibImpl::createActualBuildToolsCollectionStage>, true, true,
         "DATA PROCESSING: Failed to create compilers info node; error: %s", nullptr, "Final node created"},
        {"Discovering tools version",
         judged<&KsLibImpl::resolveToolsVersionsStage>, true, true,
         "DATA PROCESSING: Failed to discover version for tools; error: %s", nullptr, "Version discovered"},
        {"Examining command line",
         judged<&KsLibImpl::examineCommandLinesStage>, true, true,
         "DATA PROCESSING: Failed to examine command lines; error: %s", nullptr, "Command line examined"},
        {"Extracting information from environment blocks (includes, defines)",
         unjudged<&KsLibImpl::extractInformationFromEnvironment>, true, false, nullptr, nullptr,
         "Information from environment variables extracted"},
        {"Collecting groups information into final node",
         judged<&KsLibImpl::collectGroupedInfo>, true, true,
         "DATA PROCESSING: Failed to collect groups information; error: %s", nullptr, "Groups info collected"},
        {"Creating preprocessor includes",
         judged<&KsLibImpl::createPreprocessorIncludesCollection>, true, true,
         "Pipeline stage failed: CreatePreprocessorInclusion; error: %s", nullptr, "Preprocessor includes resolved"},
        {"Discovering libraries",
         judged<&KsLibImpl::librariesDiscoveringStage>, true, true,
         "Pipeline stage failed: LibraryDiscoveringStage; error: %s", nullptr, "Libraries discovered"},
        {"Integrated development environment discovering",
         judged<&KsLibImpl::ideDiscoveringStage>, false, true,
         "Pipeline stage failed: IdeDiscoveringStage; error: %s", nullptr, "IDEs discovered"},
        {"Source control systems discovering",
         judged<&KsLibImpl::discoverSourceControlsStage>, true, true,
         "Pipeline stage failed: Discover source control systems; error: %s", nullptr, "SCC discovered"},
        {"Libraries info discovering",
         judged<&KsLibImpl::collectGroupsLibs>, true, true,
         "Pipeline stage failed: CollectGroupsLibs; error: %s", nullptr, "Libinfo collected"},
    };
    // clang-format on
    return kStages;
}

error::ErrorCode KsLibImpl::processResult()
{
    Poco::Logger& log = detail::implLogger();
    // Without a monitor (before initialize, after finalize) there is no run
    // to process, and the stages would report a build without compilers.
    if (!_processMonitor) {
        KS_LOG_ERROR(log, "Processing needs an initialized library");
        return codes::kLogicalError;
    }

    // The derived entry names of an earlier run refer to copies in "CDDExt"
    // that its first stage drops again: start each run without them.
    _entryAliases.clear();
    _entryNamesByTool.clear();
    _readingAccounts.clear();

    const auto runStages = [&]() -> error::ErrorCode {
        for (const PipelineStage& stage : pipelineStages()) {
            KS_LOG_INFO(log, stage.startMessage);
            const error::ErrorCode result = stage.run(*this);
            if (stage.logDone) {
                KS_LOG_INFO(log, "Done");
            }
            if (stage.judged && !codes::succeeded(result)) {
                KS_LOG_ERROR(log, std::string(stage.errorMessage), codes::errorName(result));
                return result;
            }
            if (stage.removedSection)
                stripWorkingJsonSection(stage.removedSection);
            if (stage.milestone)
                core::jdump(_workingJson, stage.milestone, true);
        }
        KS_LOG_INFO(log, "All done");
        return codes::kSuccess;
    };
    const error::ErrorCode result = runStages();
    // The run's reading ends here, the monitor's and the stages': what was
    // said once and met again is counted now, whether the stages ended well
    // or not.
    RepeatedLogLines::logCounts();
    return result;
}

} // namespace kestrin
} // namespace tarvo
