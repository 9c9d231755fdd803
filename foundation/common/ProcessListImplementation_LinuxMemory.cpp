// The command line and the environment of a Linux process: reads of its
// memory, which the process can hold up as long as it likes, so each is a
// call that may wait within the process's bounded read (see ProcessReads.h).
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

ProcFsProcessList::ReadResult LinuxProcessList::readCommandLine(pid_t pid, std::vector<std::string>& args)
{
    // One byte more than is kept tells a line that goes on.
    const Descriptor fd(openProcessFile(pid, "cmdline"));
    std::string content;
    if (!fd || !procread::readOpenFile(fd.get(), kMaxCommandLineBytes + 1, content))
        return ReadResult::kFailed;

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
    // One read takes all the scan may examine; its growing re-reads from the
    // start are answered from this copy.
    const Descriptor fd(openProcessFile(pid, "environ"));
    if (!fd)
        return false;
    std::string block;
    const bool got = procread::readOpenFile(fd.get(), procfs::kEnvironmentBufferSize, block);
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
