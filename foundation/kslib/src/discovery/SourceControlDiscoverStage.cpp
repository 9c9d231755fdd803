#include "discovery/SourceControlDiscoverStage.h"

#include "ErrorCode.h"
#include "TDD.h"
#include "discovery/SourceControlDiscoverer.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include <stdexcept>

namespace tarvo {
namespace kestrin {

namespace {

Poco::Logger& stageLogger()
{
    return Poco::Logger::get("SourceControlDiscoverStage");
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

std::list<SscDiscoverResult> SourceControlDiscoverStage::discoverSourceControl(const Json::Value& entry) const
{
    const ProjectInfo project{TDD::textOf(TDD::memberOf(entry, kProjectDirectory))};
    std::list<SscDiscoverResult> results;
    Poco::Logger& log = stageLogger();
    for (const auto& discoverer : _discoverers) {
        try {
            (void)discoverer->discoverSsc(project, results);
        } catch (const std::logic_error&) {
        } catch (const std::runtime_error&) {
        } catch (const Poco::SystemException& exception) {
            poco_error_f2(log, "SYSTEM EXCEPTION IN SourceControlDiscoverStage::discoverSourceControl(): %s; last error: %s",
                          exception.displayText(), core::error::lastErrorStr());
        } catch (const std::exception& exception) {
            poco_error_f1(log, "EXCEPTION IN SourceControlDiscoverStage::discoverSourceControl(); %s",
                          std::string(exception.what()));
        } catch (...) {
            poco_error(log, "EXCEPTION IN SourceControlDiscoverStage. No details");
        }
    }
    results.unique();
    return results;
}

std::list<SscDiscoverResult> SourceControlDiscoverStage::discoverSourceControls(const std::vector<Json::Value>& entries) const
{
    std::list<SscDiscoverResult> results;
    for (const Json::Value& entry : entries)
        results.splice(results.end(), discoverSourceControl(entry));
    results.unique();
    return results;
}

} // namespace kestrin
} // namespace tarvo
