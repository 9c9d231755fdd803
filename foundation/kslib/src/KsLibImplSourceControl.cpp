// Source-control systems under which the build's compilers worked: the
// built-in discoverers run on every compiler group's directory, and what they
// find becomes the version-control role (kRoleVcs) of the found tools.
#include "KsLibImpl.h"

#include "ExceptionLogger.h"
#include "KsLibImplInternals.h"
#include "TDD.h"
#include "WorkingDocumentKeys.h"
#include "discovery/SourceControlDiscoverStage.h"
#include "discovery/SourceControlsDiscoverersProperties.h"

namespace tarvo {
namespace kestrin {

using namespace constants;

namespace {

// Tried in this order on each directory.
Json::Value builtInSourceControlConfigurations()
{
    using Properties = SourceControlsDiscoverersProperties;
    Json::Value configurations(Json::arrayValue);
    for (const Json::Value& configuration : {Properties::svnConfig(), Properties::gitConfig(), Properties::cvsConfig(),
                                             Properties::clearCaseConfig(), Properties::perforceConfig()})
        configurations.append(configuration);
    return configurations;
}

} // namespace

error::ErrorCode KsLibImpl::discoverSourceControlsStage()
{
    SourceControlDiscoverStage stage;
    stage.init(builtInSourceControlConfigurations());

    std::vector<ProjectInfo> projects;
    for (const Json::Value& group : getCompilersToolsGroupsCollectionNode()) {
        const std::string directory = TDD::textOf(TDD::memberOf(group, kCurDir));
        // Probing would examine the reporter's own directory, not the build's.
        if (directory.empty())
            continue;
        // The commands run there for the group's processes, with their ids.
        projects.push_back(ProjectInfo{directory, detail::credentialsOfProcesses(TDD::memberOf(group, kEnvBlockId))});
    }

    const char* const function = "tarvo::error::ErrorCode tarvo::kestrin::KsLibImpl::discoverSourceControlsStage()";
    Json::Value systems(Json::objectValue);
    guarded(logCaught(detail::implLogger(), function), [&] {
        for (const SscDiscoverResult& result : stage.discoverSourceControls(projects)) {
            Json::Value& system = systems[result.getSourceControlName()];
            // A version a command answered outweighs a marker folder found
            // from another directory, which knows none.
            if (system.isMember(kToolVersion) && result.getVersion() == SscDiscoverResult::kNoVersion)
                continue;
            system[kEntryName] = result.getSourceControlName();
            system[kToolVersion] = result.getVersion();
        }
    });
    getFinalToolsCollectionRootNode()[kRoleVcs] = systems;
    return core::error::kSuccess;
}

} // namespace kestrin
} // namespace tarvo
