#include "ProcessName_Linux.h"

#include "Descriptor.h"
#include "ProcessReads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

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

// An argument where it lies in what was read, and its length.
using Argument = std::pair<const char*, std::size_t>;

// The first arguments, each whole: one that fills the read may go on beyond
// it, and a last one that a process rewrote may end without its NUL.
std::vector<Argument> leadingArguments(const std::string& bytes, std::size_t count)
{
    std::vector<Argument> arguments;
    const char* const end = bytes.data() + bytes.size();
    for (const char* at = bytes.data(); at < end && arguments.size() < count;) {
        const void* nul = std::memchr(at, '\0', static_cast<std::size_t>(end - at));
        if (!nul) {
            if (bytes.size() < kMaxLeadingArgumentsRead)
                arguments.emplace_back(at, static_cast<std::size_t>(end - at));
            break;
        }
        const char* const argumentEnd = static_cast<const char*>(nul);
        arguments.emplace_back(at, static_cast<std::size_t>(argumentEnd - at));
        at = argumentEnd + 1;
    }
    return arguments;
}

bool readLeadingArguments(int dirFd, std::string& bytes)
{
    const Descriptor fd(procread::call([&] { return ::openat(dirFd, "cmdline", O_RDONLY | O_CLOEXEC); }));
    if (!fd)
        return false;
    if (!procread::readOpenFile(fd.get(), kMaxLeadingArgumentsRead, bytes))
        return false;
    return !bytes.empty();
}

bool completesFromExecutable(int dirFd, const std::string& cut, std::string& name)
{
    char target[PATH_MAX];
    const ssize_t length = procread::call([&] { return ::readlinkat(dirFd, "exe", target, sizeof(target)); });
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
        procread::call([&] { return ::openat(rootFd, dirName, O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    struct stat opened {};
    if (!dir || ::fstat(dir.get(), &opened) != 0 || opened.st_ino != inode)
        return;
    const std::string cut = name;
    std::string bytes;
    std::vector<Argument> arguments;
    if (readLeadingArguments(dir.get(), bytes))
        arguments = leadingArguments(bytes, 3);
    if (!arguments.empty() && completes(cut, arguments[0].first, arguments[0].second, name))
        return;
    if (completesFromExecutable(dir.get(), cut, name))
        return;
    // The kernel names a script run through `#!` by the script, which
    // follows its interpreter and that one's argument, if any.
    for (std::size_t i = 1; i < arguments.size(); ++i)
        if (completes(cut, arguments[i].first, arguments[i].second, name))
            return;
}

} // namespace procname
} // namespace kestrin
} // namespace tarvo
