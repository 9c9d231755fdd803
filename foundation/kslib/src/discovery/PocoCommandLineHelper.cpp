#include "discovery/PocoCommandLineHelper.h"

#include "ProcessWaitTimer.h"

#include <Poco/Environment.h>
#include <Poco/Exception.h>
#include <Poco/Path.h>

#include <stdexcept>

namespace tarvo {
namespace kestrin {

bool PocoCommandLineHelper::isAbsolutePath(const std::string& path) const
{
    return Poco::Path(path).isAbsolute();
}

std::string PocoCommandLineHelper::getAbsolutePath(const std::string& program) const
{
    const std::string notFound = "[PocoCommandLineHelper]: Tool was not found in path - " + program;
    try {
        if (isAbsolutePath(program))
            return program;
        if (!Poco::Environment::has("PATH"))
            throw std::logic_error("[PocoCommandLineHelper]: This system doesn't support PATH");
        const std::string searchPath = Poco::Environment::get("PATH");
        Poco::Path found;
        if (searchPath.empty() || !Poco::Path::find(searchPath, program, found))
            throw std::runtime_error(notFound);
        // The program starts in the examined directory: a relative PATH entry
        // must keep meaning our directory, not let the build tree choose.
        return found.absolute().toString();
    } catch (const Poco::Exception& exception) {
        throw std::runtime_error(std::string("[PocoCommandLineHelper]: POCO exception occurred - ") + exception.what());
    }
}

std::pair<int, std::string> PocoCommandLineHelper::executeCommandline(const std::string& program,
                                                                      const std::vector<std::string>& arguments,
                                                                      const std::string& directory) const
{
    const std::string path = getAbsolutePath(program);
    std::string output;
    int exitCode = 0;
    try {
        exitCode = runBounded(path, arguments, {}, directory, output);
    } catch (const Poco::PathNotFoundException&) {
        // Like a folder that cannot be listed: nothing to find there.
        throw std::runtime_error("[PocoCommandLineHelper]: Directory cannot be entered - " + directory);
    }
    return {exitCode, output};
}

} // namespace kestrin
} // namespace tarvo
