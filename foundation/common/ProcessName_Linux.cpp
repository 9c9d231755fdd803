#include "ProcessName_Linux.h"

#include "Descriptor.h"
#include "ProcessReads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cerrno>
#include <cstring>

namespace tarvo {
namespace kestrin {
namespace procname {

namespace {

const char kRemovedMark[] = " (deleted)";

// The base name of the `length` bytes of `path` when `cut` begins it. What
// is longer than a file's name can be names no program.
bool completes(const std::string& cut, const char* path, std::size_t length, std::string& name)
{
    const void* slash = ::memrchr(path, '/', length);
    const char* base = slash ? static_cast<const char*>(slash) + 1 : path;
    const std::size_t baseLength = length - static_cast<std::size_t>(base - path);
    if (baseLength < cut.size() || baseLength > NAME_MAX || std::memcmp(base, cut.data(), cut.size()) != 0)
        return false;
    name.assign(base, baseLength);
    return true;
}

bool completesFromFirstArgument(int dirFd, const std::string& cut, std::string& name)
{
    const Descriptor fd(procread::call("cmdline", [&] { return ::openat(dirFd, "cmdline", O_RDONLY | O_CLOEXEC); }));
    if (!fd)
        return false;
    char buffer[kMaxFirstArgumentRead];
    std::size_t length = 0;
    while (length < sizeof(buffer)) {
        const ssize_t got =
            procread::call("cmdline", [&] { return ::read(fd.get(), buffer + length, sizeof(buffer) - length); });
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;
        length += static_cast<std::size_t>(got);
    }
    if (length == 0)
        return false;
    const void* end = std::memchr(buffer, '\0', length);
    // A first argument that fills the read may go on beyond it; a last one
    // that a process rewrote may end without its NUL.
    if (!end && length == kMaxFirstArgumentRead)
        return false;
    return completes(cut, buffer, end ? static_cast<std::size_t>(static_cast<const char*>(end) - buffer) : length,
                     name);
}

bool completesFromExecutable(int dirFd, const std::string& cut, std::string& name)
{
    char target[PATH_MAX];
    const ssize_t length = procread::call("exe", [&] { return ::readlinkat(dirFd, "exe", target, sizeof(target)); });
    if (length <= 0 || static_cast<std::size_t>(length) == sizeof(target))
        return false;
    std::size_t used = static_cast<std::size_t>(length);
    // The kernel's mark of a program whose file was removed since it started.
    const std::size_t markLength = sizeof(kRemovedMark) - 1;
    if (used > markLength && std::memcmp(target + used - markLength, kRemovedMark, markLength) == 0)
        used -= markLength;
    return completes(cut, target, used, name);
}

} // namespace

bool shownAs(const std::string& name, const char* shown, std::size_t shownLength)
{
    if (name.size() == shownLength)
        return std::memcmp(name.data(), shown, shownLength) == 0;
    return shownLength == kKernelNameLength && name.size() > shownLength &&
           std::memcmp(name.data(), shown, shownLength) == 0;
}

void completeName(int rootFd, pid_t pid, ino_t inode, std::string& name)
{
    if (name.size() != kKernelNameLength)
        return;
    char dirName[16];
    std::snprintf(dirName, sizeof(dirName), "%d", static_cast<int>(pid));
    // A process that took over the pid since its name was read has a
    // directory of its own.
    const Descriptor dir(
        procread::call("folder", [&] { return ::openat(rootFd, dirName, O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    struct stat opened {};
    if (!dir || ::fstat(dir.get(), &opened) != 0 || opened.st_ino != inode)
        return;
    const std::string cut = name;
    if (!completesFromFirstArgument(dir.get(), cut, name))
        completesFromExecutable(dir.get(), cut, name);
}

} // namespace procname
} // namespace kestrin
} // namespace tarvo
