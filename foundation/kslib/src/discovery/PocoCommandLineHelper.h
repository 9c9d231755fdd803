// Runs a program found on the reporter's own search path, bounded by the
// foundation's one-second wait, with git's optional locks off.
#pragma once

#include "discovery/ICommandLineHelper.h"

namespace tarvo {
namespace kestrin {

class PocoCommandLineHelper : public ICommandLineHelper {
public:
    [[nodiscard]] bool isAbsolutePath(const std::string& path) const;
    // An absolute program comes back unchanged; a bare name is searched on
    // our PATH and answered absolute, also when the PATH entry was relative.
    // Throws std::logic_error without a PATH and std::runtime_error when the
    // program is not found.
    [[nodiscard]] std::string getAbsolutePath(const std::string& program) const;

    // Throws what getAbsolutePath throws, std::runtime_error when the
    // directory cannot be entered or the program cannot be started (not
    // executable, a directory, a bad interpreter line: no tool there either),
    // and the launcher's other Poco exceptions. An empty directory runs the
    // program in ours.
    [[nodiscard]] std::pair<int, std::string>
    executeCommandline(const std::string& program, const std::vector<std::string>& arguments,
                       const std::string& directory, const ProcessCredentials* actingFor = nullptr) const override;
};

} // namespace kestrin
} // namespace tarvo
