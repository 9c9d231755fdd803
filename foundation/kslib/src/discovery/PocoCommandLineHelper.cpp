#include "discovery/PocoCommandLineHelper.h"

#include "LogRecord.h"
#include "ProgramLauncher.h"
#include "discovery/WorkingCopyLocator.h"

#include <Poco/Environment.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>

#include <algorithm>
#include <stdexcept>

#include <unistd.h>

namespace tarvo {
namespace kestrin {

// The source path this file's log records carry.
const char* const kLogSourcePath = "foundation/kslib/src/discovery/PocoCommandLineHelper";

namespace {

Poco::Logger& helperLogger()
{
    return Poco::Logger::get("SourceControlDiscoverStage");
}

bool runsAsRoot(const ProcessCredentials* actingFor)
{
    return ::geteuid() == 0 && (!actingFor || (actingFor->known && actingFor->realUid == 0));
}

std::map<std::string, std::string> environmentFor(bool asRoot)
{
    // The commands only look: git must not take the index lock, which a git
    // stopped at the bound would leave in the user's repository.
    std::map<std::string, std::string> environment{{"GIT_OPTIONAL_LOCKS", "0"}};
    if (asRoot) {
        // An empty safe.directory empties the list, whatever root's own
        // configuration holds, and settings from the environment outrank
        // every file: git's rule that root trusts only root's repositories
        // holds again. Empty sudo ids are ignored by git, so it cannot take
        // the user who ran sudo for the owner either. Our launcher sets
        // variables over ours; it cannot remove them.
        environment.insert({{"GIT_CONFIG_COUNT", "1"},
                            {"GIT_CONFIG_KEY_0", "safe.directory"},
                            {"GIT_CONFIG_VALUE_0", ""},
                            {"SUDO_UID", ""},
                            {"SUDO_GID", ""},
                            {"SUDO_USER", ""}});
    }
    return environment;
}

std::string wordsOf(const std::string& program, const std::vector<std::string>& arguments)
{
    std::string words = Poco::Path(program).getFileName();
    for (const std::string& argument : arguments)
        words += " " + argument;
    return words;
}

} // namespace

PocoCommandLineHelper::PocoCommandLineHelper(std::shared_ptr<const WorkingCopyLocator> workingCopies)
    : _workingCopies(workingCopies ? std::move(workingCopies) : std::make_shared<WorkingCopyLocator>())
{
}

PocoCommandLineHelper::~PocoCommandLineHelper() = default;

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

void PocoCommandLineHelper::setDeadline(Clock::time_point deadline)
{
    _deadline = deadline;
}

FileIdentity PocoCommandLineHelper::folderRootMayEnter(const std::string& program, const std::string& directory) const
{
    // A repository another user controls can make its tool run programs of
    // theirs (git's hooks and monitors): as root that would be theirs to use.
    WorkingCopyLocator::WorkingCopy workingCopy = _workingCopies->locate(directory);
    if (!workingCopy.exists)
        throw std::runtime_error("[PocoCommandLineHelper]: Directory cannot be entered - " + directory);
    const std::string& why = workingCopy.whyNotRootsOwn;
    if (why.empty())
        return workingCopy.folder;
    // Once per reason: a build of thousands of groups would repeat it for each.
    if (_refusalsLogged.insert(why).second)
        KS_LOG_WARNING(helperLogger(), "'%s' is not run as root in %s (the marker folders still count): %s", program,
                       directory, why);
    throw std::runtime_error("[PocoCommandLineHelper]: Not run as root in a working copy root does not own - " +
                             directory);
}

std::pair<int, std::string> PocoCommandLineHelper::executeCommandline(const std::string& program,
                                                                      const std::vector<std::string>& arguments,
                                                                      const std::string& directory,
                                                                      const ProcessCredentials* actingFor) const
{
    const std::string path = getAbsolutePath(program);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(_deadline - Clock::now()).count();
    if (left <= 0)
        throw std::runtime_error("[PocoCommandLineHelper]: No time is left to run - " + wordsOf(path, arguments));
    const bool asRoot = runsAsRoot(actingFor);
    // Entered as judged: by its name the folder may be another by now.
    const FileIdentity judged = asRoot && !directory.empty() ? folderRootMayEnter(wordsOf(path, arguments), directory)
                                                             : FileIdentity();

    LaunchRequest request;
    request.program = path;
    request.arguments = arguments;
    request.environment = environmentFor(asRoot);
    request.workingDirectory = directory;
    request.workingFolderIs = judged;
    request.actingFor = actingFor;
    request.timeoutMs = std::min<long long>(ownBoundMs(kCommandBoundMs), left);
    LaunchOutcome outcome;
    try {
        outcome = runProgram(request);
    } catch (const Poco::PathNotFoundException&) {
        // Like a folder that cannot be listed: nothing to find there.
        throw std::runtime_error("[PocoCommandLineHelper]: Directory cannot be entered - " + directory);
    } catch (const Poco::FileException& exception) {
        // A name on the search path that cannot be started is no tool either.
        throw std::runtime_error("[PocoCommandLineHelper]: Tool cannot be started - " + exception.displayText());
    }
    // Whatever code a child stopped at its bound left, it is no answer.
    if (outcome.stopped && !endedBySignal(outcome.exitCode))
        outcome.exitCode = kEndedBySignal;
    return {outcome.exitCode, outcome.output};
}

} // namespace kestrin
} // namespace tarvo
