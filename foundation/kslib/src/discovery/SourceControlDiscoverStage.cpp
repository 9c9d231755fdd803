/*
 * Builds discoverers from configurations, runs them over one directory, and sorts their failures
 * into silent and logged ones. Over many directories it sets one deadline on the factory's command
 * runner, then reuses an answer for any directory whose working copy and ids were already asked.
 * init must come first, because a stage with no discoverers finds nothing.
 */
#include "discovery/SourceControlDiscoverStage.h"

#include "ErrorCode.h"
#include "ExceptionLogger.h"
#include "LogRecord.h"
#include "TDD.h"
#include "discovery/SourceControlDiscoverer.h"
#include "discovery/WorkingCopyLocator.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include <map>
#include <stdexcept>

namespace tarvo {
namespace kestrin {

// The source path this file's log records carry.
const char* const kLogSourcePath = "foundation/kslib/src/SourceControlDiscoverStage";

namespace {

Poco::Logger& stageLogger()
{
    return Poco::Logger::get("SourceControlDiscoverStage");
}

// A logic or runtime error is a discoverer's way of finding nothing; anything
// else is logged. Either way the other discoverers still run.
void discovererFailed(std::exception* caught)
{
    Poco::Logger& log = stageLogger();
    // A logic or runtime error is how a discoverer reports finding nothing, so it is dropped
    // without a log record.
    if (dynamic_cast<std::logic_error*>(caught) || dynamic_cast<std::runtime_error*>(caught))
        return;
    // A system error also carries the last error text.
    if (auto* system = dynamic_cast<Poco::SystemException*>(caught))
        KS_LOG_ERROR(log, "SYSTEM EXCEPTION IN SourceControlDiscoverStage::discoverSourceControl(): %s; last error: %s",
                     system->displayText(), core::error::lastErrorStr());
    else if (caught)
        KS_LOG_ERROR(log, "EXCEPTION IN SourceControlDiscoverStage::discoverSourceControl(); %s",
                     std::string(caught->what()));
    else
        KS_LOG_ERROR(log, "EXCEPTION IN SourceControlDiscoverStage. No details");
}

} // namespace

SourceControlDiscoverStage::SourceControlDiscoverStage(std::chrono::milliseconds bound)
    : _bound(bound)
{
}

void SourceControlDiscoverStage::init(const Json::Value& configurations)
{
    if (!configurations.isArray())
        return;
    for (const Json::Value& configuration : configurations) {
        try {
            // Only the factory's std::logic_error, for an unknown type, is swallowed here; any
            // other exception leaves init, and the discoverers added before it are kept.
            _discoverers.push_back(_factory.createSscDiscoverer(configuration));
        } catch (const std::logic_error&) {
        }
    }
}

std::list<SscDiscoverResult> SourceControlDiscoverStage::discoverSourceControl(const ProjectInfo& project) const
{
    std::list<SscDiscoverResult> results;
    for (const auto& discoverer : _discoverers) {
        // The list says what was found; the answer adds nothing to it.
        guarded(discovererFailed, [&] { (void)discoverer->discoverSsc(project, results); });
    }
    // Only adjacent duplicates are removed, so the same result from two discoverers that are not
    // next to each other is kept twice.
    results.unique();
    return results;
}

std::string SourceControlDiscoverStage::answerKey(const ProjectInfo& project) const
{
    if (project.projectDirectory.empty())
        return std::string();
    const FileIdentity root = _factory.workingCopies().locate(project.projectDirectory).root;
    // root is unknown when no marker was found, or when the found marker could not be examined;
    // such a directory gets no key and is asked every time.
    if (!root.known)
        return std::string();
    // For example, "2049:131 " followed by the owner's key: the same working copy asked for other
    // ids gets its own answer.
    return std::to_string(root.device) + ':' + std::to_string(root.inode) + ' ' + project.owner.key();
}

std::list<SscDiscoverResult> SourceControlDiscoverStage::discoverSourceControls(const std::vector<ProjectInfo>& projects)
{
    using Clock = PocoCommandLineHelper::Clock;
    // One deadline for all projects, set before the first is asked.
    const Clock::time_point deadline = Clock::now() + _bound;
    _factory.setCommandDeadline(deadline);
    std::map<std::string, std::list<SscDiscoverResult>> answered;
    std::list<SscDiscoverResult> results;
    bool overLogged = false;
    for (std::size_t index = 0; index < projects.size(); ++index) {
        const ProjectInfo& project = projects[index];
        // The warning is written once; later projects are still asked, because commands refuse to
        // start after the deadline but folder-based discoverers still answer.
        if (!overLogged && Clock::now() >= deadline) {
            overLogged = true;
            KS_LOG_WARNING(stageLogger(),
                           "The source-control stage reached its bound of %d ms: no command runs for the %z groups "
                           "left, from %s on; their marker folders still count",
                           static_cast<int>(_bound.count()), projects.size() - index, project.projectDirectory);
        }
        const std::string key = answerKey(project);
        const auto known = key.empty() ? answered.end() : answered.find(key);
        if (known != answered.end()) {
            // The cached list is copied, not spliced, because the map must keep it for later
            // projects.
            results.insert(results.end(), known->second.begin(), known->second.end());
            continue;
        }
        std::list<SscDiscoverResult> found = discoverSourceControl(project);
        // The copy is stored before splice empties found.
        if (!key.empty())
            answered[key] = found;
        results.splice(results.end(), found);
    }
    // Cached answers repeated for later projects are removed here only when they end up adjacent.
    results.unique();
    return results;
}

} // namespace kestrin
} // namespace tarvo
