#include "discovery/SourceControlDiscoverStage.h"

#include "ErrorCode.h"
#include "ExceptionLogger.h"
#include "LogRecord.h"
#include "TDD.h"
#include "discovery/SourceControlDiscoverer.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>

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
    if (dynamic_cast<std::logic_error*>(caught) || dynamic_cast<std::runtime_error*>(caught))
        return;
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

void SourceControlDiscoverStage::init(const Json::Value& configurations)
{
    if (!configurations.isArray())
        return;
    for (const Json::Value& configuration : configurations) {
        try {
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
    results.unique();
    return results;
}

std::list<SscDiscoverResult> SourceControlDiscoverStage::discoverSourceControls(const std::vector<ProjectInfo>& projects) const
{
    std::list<SscDiscoverResult> results;
    for (const ProjectInfo& project : projects)
        results.splice(results.end(), discoverSourceControl(project));
    results.unique();
    return results;
}

} // namespace kestrin
} // namespace tarvo
