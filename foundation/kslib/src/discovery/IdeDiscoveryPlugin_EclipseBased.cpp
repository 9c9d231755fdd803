#include "discovery/IdeDiscoveryPlugin_EclipseBased.h"

#include "ExceptionLogger.h"
#include "LogRecord.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>

#include <algorithm>

namespace tarvo {
namespace kestrin {

// The source path this file's log records carry.
const char* const kLogSourcePath = "foundation/kslib/src/discovery/IdeDiscoveryPlugin_EclipseBased";

namespace {

const char* const kProjectFileName = ".project";
const char* const kCProjectFileName = ".cproject";

Poco::Logger& eclipseLogger()
{
    return Poco::Logger::get("IDE_eclipse");
}

bool listed(const std::vector<std::string>& names, const char* name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

IdeDiscoverer_EclipseBased::IdeDiscoverer_EclipseBased() : IdeDiscoveryPlugin("Eclipse-based IDE discoverer") {}

IdeDiscoverer_EclipseBased::~IdeDiscoverer_EclipseBased() = default;

error::ErrorCode IdeDiscoverer_EclipseBased::discover(const std::string& projectFile,
                                                      std::vector<IdeDiscoveringResult>& results)
{
    if (projectFile.empty())
        return core::error::kNotFound;
    const std::string baseName = getBaseName(projectFile);
    if (baseName != kProjectFileName && baseName != kCProjectFileName)
        return core::error::kNotFound;
    const std::vector<std::string> names = ls(projectFile);
    if (!listed(names, kProjectFileName) || !listed(names, kCProjectFileName))
        return core::error::kNotFound;
    results.push_back(IdeDiscoveringResult{"N/A", "Generic Eclipse based IDE"});
    return core::error::kSuccess;
}

std::string getBaseName(const std::string& path)
{
    const auto raised = [](std::exception*) {
        KS_LOG_WARNING(eclipseLogger(), "An exception occurred while trying to get file name from path");
        return std::string();
    };
    return guarded(raised, [&] {
        const Poco::File entry(path);
        if (entry.exists() && !entry.isDirectory())
            return Poco::Path(path, Poco::Path::PATH_NATIVE).getFileName();
        return std::string();
    });
}

std::vector<std::string> ls(std::string path)
{
    std::vector<std::string> names;
    try {
        if (!Poco::File(path).isDirectory()) {
            path = Poco::Path(path, Poco::Path::PATH_NATIVE).parent().toString();
            // A bare file name lies in the current directory.
            if (path.empty())
                path = ".";
        }
        for (Poco::DirectoryIterator it(path), end; it != end; ++it) {
            if (!it->isDirectory())
                names.push_back(it.name());
        }
    } catch (std::exception& e) { // POCO's exceptions among them
        logExceptionInfo(e, eclipseLogger(), "std::vector<std::basic_string<char> > tarvo::kestrin::ls(std::string)");
    }
    return names;
}

} // namespace kestrin
} // namespace tarvo
