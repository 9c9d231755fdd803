// Library discovery: every library discoverer looks at each compiler group's
// includes and the accepted findings are stored in the group; the closing
// stage gathers them per tool into "Found Tools", one finding per library
// (its newest version), with the names and versions of the other roles'
// groups.
#include "KsLibImpl.h"

#include "ExceptionLogger.h"
#include "KsLibImplInternals.h"
#include "LibInfo.h"
#include "WorkingDocumentKeys.h"
#include "discovery/LibDiscoverersFactory.h"
#include "discovery/LibraryDiscoveryPlugin_STL.h"

#include <Poco/Format.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <vector>

namespace tarvo {
namespace kestrin {

using namespace constants;
namespace codes = core::error;

namespace {

// Whole percentages, cut toward zero: 0.29 is stored as 28.
int percentOf(double confidence)
{
    // Confidence in [0, 1] gives 0 to 100, and the cast drops the fraction.
    return static_cast<int>(confidence * 100);
}

// A version below this confidence is stored as "NA" with version confidence 0.
const double kLeastVersionConfidence = 0.001;

// The numbers of a version text in order: "1_74_0" and "v3" compare by them.
std::vector<unsigned long> versionNumbers(const std::string& version)
{
    // Each run of digits becomes one number and any other character separates runs. "1_74_0" gives
    // {1, 74, 0}, and a text with no digits gives an empty list.
    std::vector<unsigned long> numbers;
    for (std::string::size_type i = 0; i < version.size();) {
        if (!std::isdigit(static_cast<unsigned char>(version[i]))) {
            ++i;
            continue;
        }
        unsigned long number = 0;
        for (; i < version.size() && std::isdigit(static_cast<unsigned char>(version[i])); ++i)
            number = number < 100000000UL ? number * 10 + static_cast<unsigned long>(version[i] - '0') : number;
        numbers.push_back(number);
    }
    return numbers;
}

// Whether finding names a newer version of its library than kept; the
// standard library's revisions are no numbers to compare ("C++98/C++03").
bool newerVersion(const LibInfo& finding, const LibInfo& kept)
{
    // For the standard library, revision levels decide the order. Only equal levels fall through
    // to confidence.
    if (finding.libraryName == LibraryDiscoveryPlugin_STL::kLibrary) {
        const int level = LibraryDiscoveryPlugin_STL::revisionLevel(finding.version);
        const int keptLevel = LibraryDiscoveryPlugin_STL::revisionLevel(kept.version);
        if (level != keptLevel)
            return level > keptLevel;
    } else {
        const std::vector<unsigned long> numbers = versionNumbers(finding.version);
        const std::vector<unsigned long> keptNumbers = versionNumbers(kept.version);
        // The vectors compare lexicographically: {1, 74, 0} beats {1, 9} because 74 > 9, and {1,
        // 74} loses to {1, 74, 0} as its shorter prefix.
        if (numbers != keptNumbers)
            return numbers > keptNumbers;
    }
    // Equal versions are ordered by version confidence, and a tie keeps the finding already held.
    return finding.versionConfidence > kept.versionConfidence;
}

// A tool's groups each found the library: one entry, of the newest version,
// as sure of the use as the surest group.
void mergeFinding(std::map<std::string, LibInfo>& findings, const LibInfo& finding)
{
    // emplace inserts only when the library name is new, so the first finding is kept as it is.
    const auto placed = findings.emplace(finding.libraryName, finding);
    if (placed.second)
        return;
    LibInfo& kept = placed.first->second;
    // The highest usage is taken before any replacement so that it survives one. For example, kept
    // 1.70 with usage 90 and a finding of 1.74 with usage 40 leave 1.74 with usage 90.
    const int usage = std::max(kept.usageConfidence, finding.usageConfidence);
    if (newerVersion(finding, kept))
        kept = finding;
    kept.usageConfidence = usage;
}

// Appends one object per result whose usage confidence lies in [0, 1], with both confidences as
// percentages.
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
        // append returns a reference to the new element, which is then filled in place.
        Json::Value& finding = target.append(Json::Value(Json::objectValue));
        finding[kLibUsageConfidence] = percentOf(result._usageConfidence);
        finding[kLibrary] = result._library;
        finding[kLibUsageComment] = result._usageComment;
        finding[kLibVersionComment] = result._versionComment;
        // Below the threshold, the reported version text is replaced by "NA".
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

// Runs every library discoverer on each group's written and resolved includes, in the reading turn
// of the project's readers. Failures are logged, and the stage always returns success.
error::ErrorCode KsLibImpl::librariesDiscoveringStage()
{
    Poco::Logger& log = detail::implLogger();
    readGroupsInTurn("Discovering libraries", readersOfProject(), [&](Json::Value& group) {
        // Reset first, so running the stage again does not pile up earlier findings.
        Json::Value& discovered = group[kDiscoveredLibsCollection] = Json::Value(Json::arrayValue);
        const std::vector<std::string> fullPaths = detail::jsonArrayToPlainVector(group[kFullPathIncludesCollection]);
        const std::vector<std::string> written = detail::jsonArrayToPlainVector(group[kOriginalIncludesCollection]);
        // Discoverers get the rights the group's processes shared. Mixed or unknown ids give
        // credentials that admit nothing.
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

            // kNotFound means the library is not used and is passed over without a log.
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

// Builds the final tool nodes from the grouped tools. Non-compiler roles get a name and version
// per tool, and compiler tools get their merged library findings.
error::ErrorCode KsLibImpl::collectGroupsLibs()
{
    const Json::Value& grouped = getGroupedToolsCollectionRootNode();
    for (auto roleGroups = grouped.begin(); roleGroups != grouped.end(); ++roleGroups) {
        const TDD::ToolRoles role = TDD::decodeToolRole(roleGroups.name());
        // Groups with the same name write to the same entry, so the last group's version stands.
        if (role != TDD::kCompiler) {
            Json::Value& roleNode = getFinalToolsCollectionRootNode()[TDD::encodeToolRole(role)];
            for (const Json::Value& group : *roleGroups) {
                const std::string name = group[kEntryName].asString();
                Json::Value& entry = roleNode[name];
                entry[kEntryName] = name;
                // A group without a version is stored as "N/A".
                entry[kToolVersion] = group.isMember(kToolVersion) ? group[kToolVersion].asString() : "N/A";
            }
            continue;
        }

        // Groups of one tool in several working directories share its name.
        std::map<std::string, std::map<std::string, LibInfo>> findingsByTool;
        for (const Json::Value& group : *roleGroups) {
            // Creates an empty map even for a group with no discovered array, and the check at the
            // output loop skips such tools.
            std::map<std::string, LibInfo>& findings = findingsByTool[group[kEntryName].asString()];
            const Json::Value& discovered = group[kDiscoveredLibsCollection];
            if (!discovered.isArray())
                continue;
            for (const Json::Value& finding : discovered) {
                LibInfo info;
                info.version = finding[kLibVersion].asString();
                info.versionComment = finding[kLibVersionComment].asString();
                info.usageComment = finding[kLibUsageComment].asString();
                info.libraryName = finding[kLibrary].asString();
                // Read back as the whole percentages that processLibDiscoveryResults stored.
                info.usageConfidence = finding[kLibUsageConfidence].asInt();
                info.versionConfidence = finding[kLibVersionConfidence].asInt();
                mergeFinding(findings, info);
            }
        }
        for (const auto& toolFindings : findingsByTool) {
            if (toolFindings.second.empty())
                continue;
            // Libraries are appended in library-name order because they come from a std::map.
            Json::Value& libraries = getFinalCompilerToolsCollectionNode()[toolFindings.first][kDiscoveredLibs];
            for (const auto& named : toolFindings.second) {
                const LibInfo& info = named.second;
                Json::Value& library = libraries.append(Json::Value(Json::objectValue));
                library[kLibrary] = info.libraryName;
                library[kLibVersion] = info.version;
                library[kLibVersionConfidence] = info.versionConfidence;
                library[kLibUsageConfidence] = info.usageConfidence;
            }
        }
    }
    // Always success: groups or findings with missing members are read as empty or zero values.
    return codes::kSuccess;
}

} // namespace kestrin
} // namespace tarvo
