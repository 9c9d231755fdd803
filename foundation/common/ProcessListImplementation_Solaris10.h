// The Solaris 10 process list: psinfo records, argument vectors and
// environments read from the process address spaces ("as"), and the
// path/cwd and path/a.out links, read with plain POSIX file calls.
#pragma once

#include "ProcFsProcessList.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvo {
namespace kestrin {
namespace solaris {

// The data model of the reading program. It fixes the psinfo layout the
// kernel presents and whose address spaces can be read: a 32-bit reader sees
// only 32-bit processes' arguments and environment.
enum class ReaderModel { kIlp32 = 1, kLp64 = 2 };

const ReaderModel kBuildReaderModel = sizeof(void*) == 8 ? ReaderModel::kLp64 : ReaderModel::kIlp32;

// Data models a psinfo record names for its process.
const std::uint8_t kModelIlp32 = 1;
const std::uint8_t kModelLp64 = 2;

// Where the readers read and as which build. Nothing but code changes it:
// the programs always read "/proc" in their own model.
struct ProcFsSource {
    std::string root = "/proc";
    ReaderModel model = kBuildReaderModel;
};

// The fields of a psinfo record that the list uses, decoded from the
// big-endian record.
struct PsInfo {
    std::int32_t pr_ppid = 0;
    std::uint32_t pr_uid = 0;
    std::uint32_t pr_euid = 0;
    std::uint32_t pr_gid = 0;
    std::uint32_t pr_egid = 0;
    char pr_fname[17] = {};
    std::int32_t pr_argc = 0;
    std::uint64_t pr_argv = 0;
    std::uint64_t pr_envp = 0;
    std::uint8_t pr_dmodel = 0;
    // pr_start, its seconds and nanoseconds after the epoch as nanoseconds.
    std::uint64_t startTime = 0;
};

// Size of a psinfo record as a reader of the model reads it.
std::size_t psinfoSize(ReaderModel model);

std::string getProcRoot(pid_t pid, const ProcFsSource& source = ProcFsSource());
bool getProcessAddressSpace(pid_t pid, int* asfd, PsInfo* pinf, const ProcFsSource& source = ProcFsSource());
bool readProcessCmdLine(pid_t pid, std::vector<std::string>& args, const ProcFsSource& source = ProcFsSource());
bool readProcessEnvironment(pid_t pid, procfs::EnvironmentStrings& env, const ProcFsSource& source = ProcFsSource());
bool readEnv(int asfd, std::uint64_t envpAddress, std::size_t pointerSize, procfs::EnvironmentStrings& env);

class Solaris10ProcessList : public ProcFsProcessList {
public:
    explicit Solaris10ProcessList(std::shared_ptr<ProcessTraitsInfo> traitsInfo,
                                  ProcFsSource source = ProcFsSource());

protected:
    ReadResult readProcessEntry(pid_t pid, ProcessEntry& entry) override;
    const char* workingDirLink() const override { return "path/cwd"; }
    const char* exePathLink() const override { return "path/a.out"; }
    ReadResult readCommandLine(pid_t pid, std::vector<std::string>& args) override;
    bool readEnvironment(pid_t pid, procfs::EnvironmentStrings& env) override;
    // The record carries no supplementary groups: a file only they admit
    // stays unread.
    bool readCredentials(pid_t pid, ProcessCredentials& credentials) override;
    ProcessLineage readLineage(pid_t pid, const ProcessEntry& entry) override;

private:
    const ProcFsSource _source;
    // What the identity read of the process being read found.
    std::uint64_t _readStartTime = 0;
};

} // namespace solaris
} // namespace kestrin
} // namespace tarvo

bool readNativeProcInfo(pid_t pid, tarvo::kestrin::solaris::PsInfo* info,
                        const tarvo::kestrin::solaris::ProcFsSource& source = tarvo::kestrin::solaris::ProcFsSource());
