// Library discovery: every library discoverer looks at each compiler group's
// includes and the accepted findings are stored in the group; the closing
// stage gathers them per tool into "Found Tools", with the names and
// versions of the other roles' groups.
#include "KsLibImpl.h"

#include "ExceptionLogger.h"
#include "KsLibImplInternals.h"
#include "LibInfo.h"
#include "WorkingDocumentKeys.h"
#include "discovery/LibDiscoverersFactory.h"

#include <Poco/Format.h>

#include <map>
#include <set>

namespace tarvo {
namespace kestrin {

using namespace constants;
namespace codes = core::error;

namespace {

// Whole percentages, cut toward zero: 0.29 is stored as 28.
int percentOf(double confidence)
{
    return static_cast<int>(confidence * 100);
}

const double kLeastVersionConfidence = 0.001;

error::ErrorCode processLibDiscoveryResults(const std::vector<LibraryDiscoveringResult>& results, Json::Value& target)
{
    for (const LibraryDiscoveringResult& result : results) {
        // Written so that a NaN fails too: it has no percentage.
        if (!(result._usageConfidence >= 0.0 && result._usageConfidence <= 1.0)) {
            KS_LOG_WARNING(detail::implLogger(),
                           "Result for target library '%s' has invalid confidence level (violation of contract)",
                           result._library);
            continue;
        }
        Json::Value& finding = target.append(Json::Value(Json::objectValue));
        finding[kLibUsageConfidence] = percentOf(result._usageConfidence);
        finding[kLibrary] = result._library;
        finding[kLibUsageComment] = result._usageComment;
        finding[kLibVersionComment] = result._versionComment;
        if (result._versionConfidence >= kLeastVersionConfidence) {
            finding[kLibVersion] = result._version;
            finding[kLibVersionConfidence] = percentOf(result._versionConfidence);
        } else {
            finding[kLibVersion] = "NA";
            finding[kLibVersionConfidence] = 0;
        }
    }
    return codes::kSuccess;
}

} // namespace

error::ErrorCode KsLibImpl::librariesDiscoveringStage()
{
    Poco::Logger& log = detail::implLogger();
    readGroupsInTurn("Discovering libraries", readersOfProject(), [&](Json::Value& group) {
        Json::Value& discovered = group[kDiscoveredLibsCollection] = Json::Value(Json::arrayValue);
        const std::vector<std::string> fullPaths = detail::jsonArrayToPlainVector(group[kFullPathIncludesCollection]);
        const std::vector<std::string> written = detail::jsonArrayToPlainVector(group[kOriginalIncludesCollection]);
        const ProcessCredentials reader = detail::credentialsOfProcesses(group[kEnvBlockId]);

        for (const auto& discoverer : _libDiscoverersFactory->discoverers()) {
            // A discoverer that threw is logged and its results dropped.
            const auto raised = [&](std::exception* caught) {
                if (caught)
                    KS_LOG_ERROR(log, "Lib discoverer '%s' raised (or didn't handle) std. exception: %s",
                                 discoverer->name(), std::string(caught->what()));
                else
                    KS_LOG_ERROR(log, "Lib discoverer '%s' raised (or didn't handle) exception", discoverer->name());
                return false;
            };
            std::vector<LibraryDiscoveringResult> results;
            error::ErrorCode answer = codes::kSuccess;
            if (!guarded(raised, [&] {
                    answer = discoverer->discoverLibrary(written, fullPaths, reader, results);
                    return true;
                }))
                continue;

            if (answer == codes::kNotFound)
                continue;
            if (!codes::succeeded(answer)) {
                KS_LOG_ERROR(log, "Library discoverer failed to discover; error code returned: %s",
                             codes::errorName(answer));
            } else if (results.empty()) {
                KS_LOG_WARNING(log, "Discoverer '%s' return that something were found but result dataset is empty",
                               discoverer->name());
            } else {
                // Always 0: a result it refuses is logged and skipped on its own.
                (void)processLibDiscoveryResults(results, discovered);
            }
        }
    });
    return codes::kSuccess;
}

error::ErrorCode KsLibImpl::collectGroupsLibs()
{
    const Json::Value& grouped = getGroupedToolsCollectionRootNode();
    for (auto roleGroups = grouped.begin(); roleGroups != grouped.end(); ++roleGroups) {
        const TDD::ToolRoles role = TDD::decodeToolRole(roleGroups.name());
        if (role != TDD::kCompiler) {
            Json::Value& roleNode = getFinalToolsCollectionRootNode()[TDD::encodeToolRole(role)];
            for (const Json::Value& group : *roleGroups) {
                const std::string name = group[kEntryName].asString();
                Json::Value& entry = roleNode[name];
                entry[kEntryName] = name;
                entry[kToolVersion] = group.isMember(kToolVersion) ? group[kToolVersion].asString() : "N/A";
            }
            continue;
        }

        // Groups of one tool in several working directories share its name.
        std::map<std::string, std::set<LibInfo>> findingsByTool;
        for (const Json::Value& group : *roleGroups) {
            std::set<LibInfo>& findings = findingsByTool[group[kEntryName].asString()];
            const Json::Value& discovered = group[kDiscoveredLibsCollection];
            if (!discovered.isArray())
                continue;
            for (const Json::Value& finding : discovered) {
                LibInfo info;
                info.version = finding[kLibVersion].asString();
                info.versionComment = finding[kLibVersionComment].asString();
                info.usageComment = finding[kLibUsageComment].asString();
                info.libraryName = finding[kLibrary].asString();
                info.usageConfidence = finding[kLibUsageConfidence].asInt();
                info.versionConfidence = finding[kLibVersionConfidence].asInt();
                findings.insert(info);
            }
        }
        for (const auto& toolFindings : findingsByTool) {
            if (toolFindings.second.empty())
                continue;
            Json::Value& libraries = getFinalCompilerToolsCollectionNode()[toolFindings.first][kDiscoveredLibs];
            for (const LibInfo& info : toolFindings.second) {
                Json::Value& library = libraries.append(Json::Value(Json::objectValue));
                library[kLibrary] = info.libraryName;
                library[kLibVersion] = info.version;
                library[kLibVersionConfidence] = info.versionConfidence;
                library[kLibUsageConfidence] = info.usageConfidence;
            }
        }
    }
    return codes::kSuccess;
}

} // namespace kestrin
} // namespace tarvo
