#include "discovery/CommandLineBasedDiscoverer.h"

#include "discovery/ICommandLineHelper.h"

#include <iterator>
#include <sstream>
#include <stdexcept>

namespace tarvo {
namespace kestrin {

error::ErrorCode CommandLineBasedDiscoverer::discoverSsc(const ProjectInfo& project,
                                                         std::list<SscDiscoverResult>& results) const
{
    const std::pair<int, std::string> status = executeCommandLine(getCommandLine(), project.projectDirectory);
    if (ICommandLineHelper::endedBySignal(status.first))
        return kSourceControlNotFound;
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
        return !getExpectedTextResult().empty();
    } catch (const std::logic_error&) {
        return false;
    }
}

std::vector<std::string> CommandLineBasedDiscoverer::splitCommandLine(const std::string& commandLine) const
{
    std::istringstream words(commandLine);
    return std::vector<std::string>(std::istream_iterator<std::string>(words), std::istream_iterator<std::string>());
}

std::pair<int, std::string> CommandLineBasedDiscoverer::executeCommandLine(const std::string& commandLine,
                                                                           const std::string& directory) const
{
    const ICommandLineHelper& helper = getCommandLineHelper();
    std::vector<std::string> words = splitCommandLine(commandLine);
    if (words.empty())
        throw std::logic_error("[CommandLineBasedDiscoverer]: Commandline is empty");
    const std::string program = words.front();
    words.erase(words.begin());
    return helper.executeCommandline(program, words, directory);
}

std::string CommandLineBasedDiscoverer::getVersion(const ProjectInfo& project) const
{
    const std::string command = getVersionCommandLine();
    if (command.empty())
        return SscDiscoverResult::kNoVersion;
    const std::pair<int, std::string> answer = executeCommandLine(command, project.projectDirectory);
    return answer.first == 0 ? answer.second : SscDiscoverResult::kNoVersion;
}

} // namespace kestrin
} // namespace tarvo
