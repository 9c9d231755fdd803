// IDEs recognised from the project file the user named; each one found
// becomes a found tool of the IDE role.
#include "KsLibImpl.h"

#include "CutNotices.h"
#include "ExceptionLogger.h"
#include "KsLibImplInternals.h"
#include "OpenerProcess.h"
#include "WorkingDocumentKeys.h"
#include "discovery/IdeDiscoverersFactory.h"

#include <Poco/Format.h>

#include <unistd.h>

namespace tarvo {
namespace kestrin {

using namespace constants;
namespace codes = core::error;

namespace {

// Stores each result as an object keyed by the IDE's name. A later result with the same name
// replaces the earlier one, whether it came from this discoverer or an earlier one. Always returns
// success.
error::ErrorCode processIdeDiscoveryResults(const std::vector<IdeDiscoveringResult>& results, Json::Value& node)
{
    for (const IdeDiscoveringResult& result : results) {
        Json::Value entry(Json::objectValue);
        entry[kEntryName] = result._name;
        entry[kToolVersion] = result._version;
        node[result._name] = entry;
    }
    return codes::kSuccess;
}

} // namespace

// Fails with an inconsistent-state error if the project section or its project file is missing.
// Otherwise it runs the discoverers in order, within the reading turn of the effective user.
error::ErrorCode KsLibImpl::ideDiscoveringStage()
{
    Poco::Logger& log = detail::implLogger();
    if (!_workingJson.isMember(kProjectInfoSection)) {
        KS_LOG_ERROR(log, "Section '%s' does not exist in json, inconsistent internal container state",
                     std::string(kProjectInfoSection));
        return codes::kInconsistentStateError;
    }
    const Json::Value& projectInfo = _workingJson[kProjectInfoSection];
    if (!projectInfo.isObject() || !projectInfo.isMember(kProjectFile)) {
        KS_LOG_ERROR(log,
                     "Json section '%s' expected to have member '%s', but it does not. Inconsistent internal "
                     "container state",
                     std::string(kProjectInfoSection), std::string(kProjectFile));
        return codes::kInconsistentStateError;
    }
    const std::string projectFile = projectInfo[kProjectFile].asString();

    // Only processIdeDiscoveryResults assigns this, and it always succeeds, so once the checks
    // above pass the stage returns success.
    error::ErrorCode answer = codes::kSuccess;
    // Counts the discoverers not yet run, so the log shows how many a reached bound skipped.
    std::size_t left = _ideDiscoverersFactory->discoverers().size();
    // The project is the reporter's own user's to read, in that user's turn.
    const uid_t reader = ::geteuid();
    // The turn is computed for the effective uid alone, with that uid as the only reader.
    const ReadingTurn given = readingTurnOf(reader, {reader});
    const auto began = _readingClock();
    const OpenerProcess::WaitLimit limit(std::chrono::steady_clock::now() + given.time, given.bytes);
    for (const auto& discoverer : _ideDiscoverersFactory->discoverers()) {
        // Checked before each discoverer. A turn that grants zero bytes stops the loop before the
        // first one, with left equal to the full count. Each reader of the project is then given a
        // notice.
        if (_readingClock() - began >= given.time || given.bytes == 0) {
            logReadingBoundReached("Integrated development environment discovering", left, "discoverers");
            for (uid_t projectReader : readersOfProject())
                CutNotices::record(projectReader, readingShareCap(), "the IDE's project file was not read");
            break;
        }
        // Decremented only for discoverers that actually run.
        --left;
        // A discoverer that threw is logged and passed over.
        const auto raised = [&](std::exception* caught) {
            if (caught)
                KS_LOG_ERROR(log, "IDE discoverer '%s' raised (or didn't handle) std. exception: %s",
                             discoverer->name(), std::string(caught->what()));
            else
                KS_LOG_ERROR(log, "IDE discoverer '%s' raised (or didn't handle) exception", discoverer->name());
            return false;
        };
        std::vector<IdeDiscoveringResult> results;
        error::ErrorCode result = codes::kSuccess;
        // guarded returns the body's true, or raised's false if it threw, and a false passes over
        // this discoverer.
        if (!guarded(raised, [&] {
                result = discoverer->discover(projectFile, results);
                return true;
            }))
            continue;
        // kNotFound is quiet, other failures are logged, and a success with no results only gets a
        // warning.
        if (codes::succeeded(result)) {
            if (results.empty()) {
                KS_LOG_WARNING(log, "Discoverer '%s' reported success but resulting dataset is empty",
                               discoverer->name());
            } else {
                answer = processIdeDiscoveryResults(results, getFinalIdeToolsCollectionNode());
            }
        } else if (result != codes::kNotFound) {
            KS_LOG_ERROR(log, "IDE discoverer could not process; error code returned: %s", codes::errorName(result));
        }
    }
    // Charged even when the loop broke early, with the time actually spent and the bytes the limit
    // recorded.
    chargeReading(reader, given, _readingClock() - began, limit.bytesTaken());
    return answer;
}

} // namespace kestrin
} // namespace tarvo
