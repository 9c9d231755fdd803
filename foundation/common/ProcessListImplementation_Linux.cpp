#include "ProcessListImplementation_Linux.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace tarvo {
namespace kestrin {

namespace {

const char* const kSourceFile = "foundation/common/ProcessListImplementation_Linux";
// The kernel's per-task flag of its own threads.
const unsigned int kKernelThreadFlag = 0x00200000;

Poco::Logger& logger()
{
    return Poco::Logger::get("ProcessListLinux");
}

struct StatRecord {
    std::string name;
    char state = '?';
    int ppid = 0;
    unsigned int flags = 0;
};

// The name may hold blanks and parentheses itself: it is everything between
// the first "(" and the last ")".
bool parseStat(const std::string& text, StatRecord& record)
{
    const std::size_t open = text.find('(');
    const std::size_t close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return false;
    record.name = text.substr(open + 1, close - open - 1);
    return std::sscanf(text.c_str() + close + 1, " %c %d %*d %*d %*d %*d %u", &record.state, &record.ppid,
                       &record.flags) == 3;
}

// One read takes the whole stat record (well below 1 KiB): a snapshot reads
// it for every process, so the walk saves the read that would find its end.
bool readStat(const std::string& path, StatRecord& record)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[2048];
    const ssize_t length = ::read(fd, buffer, sizeof(buffer) - 1);
    const int savedErrno = errno;
    ::close(fd);
    errno = savedErrno;
    if (length <= 0)
        return false;
    if (!parseStat(std::string(buffer, static_cast<std::size_t>(length)), record)) {
        errno = EINVAL;
        return false;
    }
    return true;
}

ProcFsProcessList::ReadResult failure()
{
    return procfs::processVanished(errno) ? ProcFsProcessList::ReadResult::kNotNow
                                          : ProcFsProcessList::ReadResult::kFailed;
}

} // namespace

LinuxProcessList::LinuxProcessList(std::shared_ptr<ProcessTraitsInfo> traitsInfo, std::string procRoot)
    : ProcFsProcessList(std::move(traitsInfo), std::move(procRoot), logger(), kSourceFile)
{
}

std::string LinuxProcessList::processPath(pid_t pid, const char* file) const
{
    return _procRoot + "/" + std::to_string(pid) + "/" + file;
}

ProcFsProcessList::ReadResult LinuxProcessList::readProcessEntry(pid_t pid, ProcessEntry& entry)
{
    StatRecord record;
    if (!readStat(processPath(pid, "stat"), record))
        return failure();
    entry.name = record.name;
    entry.pid = static_cast<std::int32_t>(pid);
    entry.ppid = record.ppid;
    return ReadResult::kRead;
}

ProcFsProcessList::ReadResult LinuxProcessList::readCommandLine(pid_t pid, std::vector<std::string>& args)
{
    std::string content;
    if (!procfs::readWholeFile(processPath(pid, "cmdline"), content))
        return ReadResult::kFailed;

    if (content.empty()) {
        // Zombies and kernel threads have no arguments; any other process
        // reads empty only while it is between two program images.
        StatRecord record;
        if (!readStat(processPath(pid, "stat"), record))
            return ReadResult::kNotNow;
        const bool settled = record.state == 'Z' || record.state == 'X' || (record.flags & kKernelThreadFlag) != 0;
        return settled ? ReadResult::kRead : ReadResult::kNotNow;
    }

    // Every argument ends in a NUL; a process that rewrote its arguments may
    // leave the last one unterminated.
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i < content.size(); ++i) {
        if (content[i] == '\0') {
            parts.emplace_back(content, start, i - start);
            start = i + 1;
        }
    }
    if (start < content.size())
        parts.emplace_back(content, start);

    if (parts.size() > procfs::kMaxArguments) {
        procfs::log(logger(), kSourceFile, __LINE__, Poco::Message::PRIO_ERROR,
                    "Arguments count for process %?d exceeds maximum count of arguments; skipping", pid);
        return ReadResult::kFailed;
    }
    args.insert(args.end(), parts.begin(), parts.end());
    return ReadResult::kRead;
}

bool LinuxProcessList::readEnvironment(pid_t pid, procfs::EnvironmentStrings& env)
{
    // Another user's environment needs privileges: the open fails, unlogged.
    const int fd = ::open(processPath(pid, "environ").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool read = procfs::scanEnvironmentBlock(
        [fd](char* buffer, std::size_t size) { return ::pread(fd, buffer, size, 0); }, env, logger(), kSourceFile,
        true);
    ::close(fd);
    return read;
}

} // namespace kestrin
} // namespace tarvo
