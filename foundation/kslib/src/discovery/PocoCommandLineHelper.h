// Runs a program found on the reporter's own search path through the
// foundation's launcher, bounded by one second and by what is left of the
// stage's time, with git's optional locks off. Run as root, it runs only in
// a working copy that root alone can have made, entered through the folder
// that was judged (its name must lead to the folder judged once entered),
// and with git's own ownership rule restored.
#pragma once

#include "ProgramLauncher.h"
#include "discovery/ICommandLineHelper.h"

#include <chrono>
#include <memory>
#include <set>

namespace tarvo {
namespace kestrin {

class WorkingCopyLocator;

class PocoCommandLineHelper : public ICommandLineHelper {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr long kCommandBoundMs = 1000;

    // Without a locator, one of its own that knows no marker: a root run
    // then needs every folder from "/" down root's alone, a sticky one too.
    explicit PocoCommandLineHelper(std::shared_ptr<const WorkingCopyLocator> workingCopies = nullptr);
    ~PocoCommandLineHelper() override;

    [[nodiscard]] bool isAbsolutePath(const std::string& path) const;
    // An absolute program comes back unchanged; a bare name is searched on
    // our PATH and answered absolute, also when the PATH entry was relative.
    // Throws std::logic_error without a PATH and std::runtime_error when the
    // program is not found.
    [[nodiscard]] std::string getAbsolutePath(const std::string& program) const;

    // After it no program starts; one that runs is stopped at it.
    void setDeadline(Clock::time_point deadline);

    // Throws what getAbsolutePath throws, std::runtime_error when the
    // directory cannot be entered, the program cannot be started (not
    // executable, a directory, a bad interpreter line: no tool there either),
    // it would run as root in a working copy that is not root's alone (logged
    // once per reason), or the deadline has passed; and the launcher's other
    // Poco exceptions. An empty directory is the launcher's choice: ours when
    // running for ourselves.
    [[nodiscard]] std::pair<int, std::string>
    executeCommandline(const std::string& program, const std::vector<std::string>& arguments,
                       const std::string& directory, const ProcessCredentials* actingFor = nullptr) const override;

private:
    // The folder as judged, or throws why not.
    [[nodiscard]] FileIdentity folderRootMayEnter(const std::string& program, const std::string& directory) const;

    std::shared_ptr<const WorkingCopyLocator> _workingCopies;
    Clock::time_point _deadline = Clock::time_point::max();
    mutable std::set<std::string> _refusalsLogged;
};

} // namespace kestrin
} // namespace tarvo
