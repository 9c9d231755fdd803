// The Linux process list: names and parents from /proc/PID/stat, the cwd and
// exe links, the argument vector from cmdline and the environment from
// environ, walked and collected like every /proc list.
#pragma once

#include "ProcFsProcessList.h"

#include <string>
#include <vector>

namespace tarvo {
namespace kestrin {

class LinuxProcessList : public ProcFsProcessList {
public:
    // Only code chooses another root; the programs always read "/proc".
    explicit LinuxProcessList(std::shared_ptr<ProcessTraitsInfo> traitsInfo, std::string procRoot = "/proc");

protected:
    ReadResult readProcessEntry(pid_t pid, ProcessEntry& entry) override;
    const char* workingDirLink() const override { return "cwd"; }
    const char* exePathLink() const override { return "exe"; }
    ReadResult readCommandLine(pid_t pid, std::vector<std::string>& args) override;
    bool readEnvironment(pid_t pid, procfs::EnvironmentStrings& env) override;

private:
    std::string processPath(pid_t pid, const char* file) const;
};

} // namespace kestrin
} // namespace tarvo
