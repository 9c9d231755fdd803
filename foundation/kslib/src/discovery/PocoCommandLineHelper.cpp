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
                                                                      const std::string& directory,
                                                                      const ProcessCredentials* actingFor) const
{
    const std::string path = getAbsolutePath(program);
    std::string output;
    int exitCode = 0;
    try {
        // The commands only look: git must not take the index lock, which a
        // git stopped at the deadline would leave in the user's repository.
        exitCode = runBounded(path, arguments, {{"GIT_OPTIONAL_LOCKS", "0"}}, directory, output,
                              ProcessWaitTimer::kTimeoutMs, actingFor);
    } catch (const Poco::PathNotFoundException&) {
        // Like a folder that cannot be listed: nothing to find there.
        throw std::runtime_error("[PocoCommandLineHelper]: Directory cannot be entered - " + directory);
    } catch (const Poco::FileException& exception) {
        // A name on the search path that cannot be started is no tool either.
        throw std::runtime_error("[PocoCommandLineHelper]: Tool cannot be started - " + exception.displayText());
    }
    return {exitCode, output};
}

} // namespace kestrin
} // namespace tarvo
