/*
 * Runs a configured status command in a project's directory and reports the source-control system
 * as found when the command ran to its end and its exit code and output meet the expectations that
 * are set. discoverSsc first checks whether the launcher may act for the project's owner, then
 * calls executeCommandLine. That method splits the command into words and hands them to the
 * ICommandLineHelper, which must be set before any run. On a match, getVersion runs the version
 * command the same way. Settings live in the base class's config values, and two mutable sets
 * keep, for the discoverer's lifetime, the commands that were stopped and the refusal reasons
 * already logged.
 */
#include "discovery/CommandLineBasedDiscoverer.h"

#include "LogRecord.h"
#include "ProgramLauncher.h"
#include "discovery/ICommandLineHelper.h"

#include <Poco/Logger.h>

#include <iterator>
#include <sstream>
#include <stdexcept>

namespace tarvo {
namespace kestrin {

// The source path this file's log records carry.
const char* const kLogSourcePath = "foundation/kslib/src/discovery/CommandLineBasedDiscoverer";

namespace {

// Records go to the source-control stage's logger, under that name.
Poco::Logger& discovererLogger()
{
    return Poco::Logger::get("SourceControlDiscoverStage");
}

} // namespace

error::ErrorCode CommandLineBasedDiscoverer::discoverSsc(const ProjectInfo& project,
                                                         std::list<SscDiscoverResult>& results) const
{
    if (!mayRunFor(project))
        return kSourceControlNotFound;
    // first holds the exit code, or the stopped marker; second holds the command's output.
    const std::pair<int, std::string> status =
        executeCommandLine(getCommandLine(), project.projectDirectory, &project.owner);
    if (ICommandLineHelper::endedBySignal(status.first))
        return kSourceControlNotFound;
    // An expected code that cannot be read lets any exit code pass. An unset or empty expected
    // text lets any output pass. A set text must equal the whole output exactly, so an output of
    // "ok\n" fails against an expected "ok".
    const bool codeRight = !returnCodeMatters() || status.first == getExpectedReturnCode();
    const bool textRight = !textResultMatters() || status.second == getExpectedTextResult();
    if (!codeRight || !textRight)
        return kSourceControlNotFound;
    // Asked before appending, so that a failing version command adds nothing.
    const std::string version = getVersion(project);
    results.emplace_back(getSourceControlName(), version);
    return core::error::kSuccess;
}

std::string CommandLineBasedDiscoverer::getCommandLine() const
{
    return getConfigValue(kCommandLineKey).toString();
}

void CommandLineBasedDiscoverer::setCommandLine(const std::string& commandLine)
{
    setConfigValue(kCommandLineKey, ConfigValue(commandLine));
}

int CommandLineBasedDiscoverer::getExpectedReturnCode() const
{
    return getConfigValue(kExpectedReturnCodeKey).toInt();
}

void CommandLineBasedDiscoverer::setExpectedReturnCode(int code)
{
    setConfigValue(kExpectedReturnCodeKey, ConfigValue(code));
}

std::string CommandLineBasedDiscoverer::getExpectedTextResult() const
{
    return getConfigValue(kExpectedReturnTextKey).toString();
}

void CommandLineBasedDiscoverer::setExpectedReturnText(const std::string& text)
{
    setConfigValue(kExpectedReturnTextKey, ConfigValue(text));
}

std::string CommandLineBasedDiscoverer::getVersionCommandLine() const
{
    return getConfigValue(kGetVersionCommandKey).toString();
}

void CommandLineBasedDiscoverer::setVersionCommandLine(const std::string& commandLine)
{
    setConfigValue(kGetVersionCommandKey, ConfigValue(commandLine));
}

const ICommandLineHelper& CommandLineBasedDiscoverer::getCommandLineHelper() const
{
    if (!_commandLineHelper)
        throw std::logic_error("[CommandLineBasedDiscoverer]: Commandline helper is not initialised");
    return *_commandLineHelper;
}

void CommandLineBasedDiscoverer::setCommandLineHelper(const ICommandLineHelper* helper)
{
    _commandLineHelper = helper;
}

bool CommandLineBasedDiscoverer::returnCodeMatters() const
{
    // Only whether the setting can be read counts: an expected code of 0 still makes the exit code
    // matter.
    try {
        (void)getExpectedReturnCode();
        return true;
    } catch (const std::logic_error&) {
        return false;
    }
}

bool CommandLineBasedDiscoverer::textResultMatters() const
{
    try {
        // An empty expected text counts the same as none.
        return !getExpectedTextResult().empty();
    } catch (const std::logic_error&) {
        return false;
    }
}

std::vector<std::string> CommandLineBasedDiscoverer::splitCommandLine(const std::string& commandLine) const
{
    std::istringstream words(commandLine);
    // For example, "  svn  info -q " gives {"svn","info","-q"}, while a quoted path with spaces in
    // it is split into several words.
    return std::vector<std::string>(std::istream_iterator<std::string>(words), std::istream_iterator<std::string>());
}

std::pair<int, std::string> CommandLineBasedDiscoverer::executeCommandLine(const std::string& commandLine,
                                                                           const std::string& directory,
                                                                           const ProcessCredentials* actingFor) const
{
    const ICommandLineHelper& helper = getCommandLineHelper();
    std::vector<std::string> words = splitCommandLine(commandLine);
    // Checked before the stopped set, so an empty command throws every time.
    if (words.empty())
        throw std::logic_error("[CommandLineBasedDiscoverer]: Commandline is empty");
    // Keyed by the whole command text: the same program with other arguments is still run.
    if (_stoppedCommands.count(commandLine) != 0)
        return {ICommandLineHelper::kEndedBySignal, std::string()};
    // A copy, since the erase on the next line removes the element it came from.
    const std::string program = words.front();
    words.erase(words.begin());
    std::pair<int, std::string> answer = helper.executeCommandline(program, words, directory, actingFor);
    if (ICommandLineHelper::endedBySignal(answer.first)) {
        // Added before the warning, so the warning appears once for each command text.
        _stoppedCommands.insert(commandLine);
        KS_LOG_WARNING(discovererLogger(),
                       "'%s' in %s was stopped at its time limit or ended by a signal; it is not run again", commandLine,
                       directory);
    }
    return answer;
}

std::string CommandLineBasedDiscoverer::getVersion(const ProjectInfo& project) const
{
    const std::string command = getVersionCommandLine();
    if (command.empty())
        return SscDiscoverResult::kNoVersion;
    const std::pair<int, std::string> answer = executeCommandLine(command, project.projectDirectory, &project.owner);
    // Any code other than 0 gives kNoVersion; a 0 passes the output on untrimmed, trailing newline
    // included.
    return answer.first == 0 ? answer.second : SscDiscoverResult::kNoVersion;
}

bool CommandLineBasedDiscoverer::mayRunFor(const ProjectInfo& project) const
{
    // An empty reason means the run is allowed.
    const std::string refusal = whyNotStartedFor(project.owner);
    if (refusal.empty())
        return true;
    // Once per reason: a build of thousands of groups would repeat it for each.
    if (_refusalsLogged.insert(refusal).second) {
        KS_LOG_WARNING(discovererLogger(), "'%s' is not run for the build in %s (the marker folders still count): %s",
                       getCommandLine(), project.projectDirectory, refusal);
    }
    return false;
}

} // namespace kestrin
} // namespace tarvo
