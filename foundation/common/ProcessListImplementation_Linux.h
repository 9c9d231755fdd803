// The Linux process list: names and parents from /proc/PID/stat, the cwd and
// exe links, the argument vector from cmdline and the environment from
// environ, walked and collected like every /proc list.
#pragma once

#include "ProcFsProcessList.h"

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarvo {
namespace kestrin {

class LinuxProcessList : public ProcFsProcessList {
public:
    // Only code chooses another root or limit; the programs always read
    // "/proc" and keep at most a quarter of their descriptors, 1024 at most,
    // for stat records between snapshots.
    explicit LinuxProcessList(std::shared_ptr<ProcessTraitsInfo> traitsInfo, std::string procRoot = "/proc",
                              std::size_t keptStatLimit = defaultKeptStatLimit());
    ~LinuxProcessList() override;

    static std::size_t defaultKeptStatLimit();
    std::size_t keptStatCount() const { return _keptStats.size(); }

protected:
    [[nodiscard]] error::ErrorCode doFinalize() override;
    ReadResult readProcessEntry(pid_t pid, ProcessEntry& entry) override;
    const char* workingDirLink() const override { return "cwd"; }
    const char* exePathLink() const override { return "exe"; }
    ReadResult readCommandLine(pid_t pid, std::vector<std::string>& args) override;
    bool readEnvironment(pid_t pid, procfs::EnvironmentStrings& env) override;
    bool keptProgramImage(pid_t pid, const ProcessInformation& record) override;
    bool readCredentials(pid_t pid, ProcessCredentials& credentials) override;
    void walkFinished() override;

private:
    struct KeptStat {
        int fd;
        ino_t inode;
        unsigned int walk;
    };

    // Reads the stat record of the process being walked into `buffer`;
    // answers the byte count, or -1 with errno set.
    ssize_t readStatRecord(pid_t pid, char* buffer, std::size_t size);
    int openProcessFile(pid_t pid, const char* file) const;
    void dropKeptStats();

    // Every snapshot reads every process's stat record; keeping the record
    // open saves resolving its path and opening it again, which costs more
    // than the read.
    std::unordered_map<pid_t, KeptStat> _keptStats;
    // What the identity read of the process being walked found, to be
    // compared once its attributes are read.
    std::string _walkedName;
    unsigned long long _walkedStartTime = 0;
    std::size_t _keptStatLimit;
    unsigned int _walkNumber = 0;
};

} // namespace kestrin
} // namespace tarvo
