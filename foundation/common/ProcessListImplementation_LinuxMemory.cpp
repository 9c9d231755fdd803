// The command line and the environment of a Linux process: reads of its
// memory, each made on a reader of its user's within a bound (see
// ProcessMemoryReader.h), so that a process that keeps its memory locked
// costs only what it would have shown.
#include "ProcessListImplementation_Linux.h"

#include "LogRecord.h"

#include <Poco/Logger.h>

#include <algorithm>
#include <cstring>

namespace tarvo {
namespace kestrin {

namespace {

const char* const kLogSourcePath = "foundation/common/ProcessListImplementation_LinuxMemory";

Poco::Logger& logger()
{
    return Poco::Logger::get("ProcessListLinux");
}

} // namespace

uid_t LinuxProcessList::walkedRealUid(pid_t pid)
{
    if (!_walkedRealUidRead) {
        ProcessCredentials ids;
        _walkedRealUid = readCredentials(pid, ids) ? ids.realUid : kUnknownUid;
        _walkedRealUidRead = true;
    }
    return _walkedRealUid;
}

procmemory::Reading LinuxProcessList::readMemoryFile(pid_t pid, Descriptor file, std::size_t limit,
                                                     const char* what)
{
    const procmemory::Subject subject{walkedRealUid(pid), pid, _walkedEntry ? _walkedEntry->name : std::string(),
                                      what};
    return procmemory::readFile(subject, std::move(file), limit);
}

ProcFsProcessList::ReadResult LinuxProcessList::readCommandLine(pid_t pid, std::vector<std::string>& args)
{
    Descriptor file(openProcessFile(pid, "cmdline"));
    if (!file)
        return ReadResult::kFailed;
    // One byte more than is kept tells a line that goes on. A line that
    // could not be read in time is not waited for again: the record goes on
    // without it.
    const procmemory::Reading read = readMemoryFile(pid, std::move(file), kMaxCommandLineBytes + 1, "command line");
    if (read.outcome != procmemory::Outcome::kRead)
        return ReadResult::kFailed;
    const std::string& content = read.bytes;

    if (content.empty()) {
        // Zombies and kernel threads have no arguments; any other process
        // reads empty only while it is between two program images.
        char buffer[kStatRecordBufferSize];
        ProcStatRecord record;
        if (!readStat(pid, buffer, record))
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
        KS_LOG_ERROR(logger(), "Arguments count for process %?d exceeds maximum count of arguments; skipping", pid);
        return ReadResult::kFailed;
    }
    args.insert(args.end(), parts.begin(), parts.end());
    return ReadResult::kRead;
}

bool LinuxProcessList::readEnvironment(pid_t pid, procfs::EnvironmentStrings& env)
{
    // Another user's environment needs privileges: the open fails, unlogged.
    Descriptor fd(openProcessFile(pid, "environ"));
    if (!fd)
        return false;
    // One read takes all the scan may examine; its growing re-reads from the
    // start are answered from this copy.
    const procmemory::Reading read =
        readMemoryFile(pid, std::move(fd), procfs::kEnvironmentBufferSize, "environment");
    if (read.outcome == procmemory::Outcome::kLate || read.outcome == procmemory::Outcome::kRefused)
        return false;
    const bool got = read.outcome == procmemory::Outcome::kRead;
    const std::string& block = read.bytes;
    return procfs::scanEnvironmentBlock(
        [&block, got](char* buffer, std::size_t size) -> ssize_t {
            if (!got)
                return -1;
            const std::size_t count = std::min(size, block.size());
            std::memcpy(buffer, block.data(), count);
            return static_cast<ssize_t>(count);
        },
        env, logger(), kLogSourcePath, true);
}

} // namespace kestrin
} // namespace tarvo
