// Finds a system by a status command run in the directory, judged by its
// exit code (and, where set, its output); a found system is then asked for
// its version by a second command.
#pragma once

#include "discovery/SourceControlDiscoverer.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tarvo {
namespace kestrin {

class ICommandLineHelper;

class CommandLineBasedDiscoverer : public SourceControlDiscoverer {
public:
    static constexpr const char* kCommandLineKey = "CommandLine";
    static constexpr const char* kExpectedReturnCodeKey = "ExpectedReturnCode";
    static constexpr const char* kExpectedReturnTextKey = "ExpectedReturnText";
    static constexpr const char* kGetVersionCommandKey = "GetVersionCommand";

    // A status command killed at its deadline (or ended by any signal) never
    // counts as found, whatever is judged. Nothing runs for a project whose
    // owner the launcher may not act for (logged once per reason).
    [[nodiscard]] error::ErrorCode discoverSsc(const ProjectInfo& project,
                                               std::list<SscDiscoverResult>& results) const override;

    [[nodiscard]] std::string getCommandLine() const;
    void setCommandLine(const std::string& commandLine);
    [[nodiscard]] int getExpectedReturnCode() const;
    void setExpectedReturnCode(int code);
    [[nodiscard]] std::string getExpectedTextResult() const;
    void setExpectedReturnText(const std::string& text);
    [[nodiscard]] std::string getVersionCommandLine() const;
    void setVersionCommandLine(const std::string& commandLine);

    // Throws std::logic_error while none is set.
    [[nodiscard]] const ICommandLineHelper& getCommandLineHelper() const;
    void setCommandLineHelper(const ICommandLineHelper* helper);

    [[nodiscard]] bool returnCodeMatters() const;
    [[nodiscard]] bool textResultMatters() const;
    // Words separated by white space; no quoting, no escapes.
    [[nodiscard]] std::vector<std::string> splitCommandLine(const std::string& commandLine) const;
    // The first word is the program, run for actingFor (see
    // ICommandLineHelper). A command that once had to be stopped (or ended
    // by a signal) is not run again by this discoverer: it answers as
    // stopped at once. Throws std::logic_error for a command line without
    // words.
    [[nodiscard]] std::pair<int, std::string> executeCommandLine(const std::string& commandLine,
                                                                 const std::string& directory,
                                                                 const ProcessCredentials* actingFor = nullptr) const;
    // The version command's whole output when it answers 0, else "N/A".
    [[nodiscard]] std::string getVersion(const ProjectInfo& project) const;

private:
    [[nodiscard]] bool mayRunFor(const ProjectInfo& project) const;

    const ICommandLineHelper* _commandLineHelper = nullptr;
    // A discoverer lives for one stage run: a command that hangs (a server
    // that does not answer) costs its bound once, not in every directory.
    mutable std::set<std::string> _stoppedCommands;
    mutable std::set<std::string> _refusalsLogged;
};

} // namespace kestrin
} // namespace tarvo
