// The Linux side of the bounded process reads: a process's status record,
// which the kernel writes without the locks an exec or a memory read holds,
// and the state of one of our own threads.
#include "ProcessReads.h"

#include "Descriptor.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tarvo {
namespace kestrin {
namespace procread {

namespace {

// Enough for every line up to the ids.
constexpr std::size_t kStatusHead = 2048;
// Further up than any test's processes descend.
constexpr int kMostGenerations = 64;

// The rest of the line `key` (e.g. "PPid:"), or null.
const char* lineValue(const std::string& status, const char* key)
{
    const std::string wanted = std::string("\n") + key;
    const std::size_t at = status.compare(0, wanted.size() - 1, key) == 0 ? 0 : status.find(wanted);
    if (at == std::string::npos)
        return nullptr;
    return status.c_str() + at + (at == 0 ? wanted.size() - 1 : wanted.size());
}

// The kernel writes a name's white space and backslash as C escapes.
std::string unescapedName(const char* value)
{
    static const char kEscaped[] = "ntrvf\\";
    static const char kMeant[] = "\n\t\r\v\f\\";
    if (*value == '\t')
        ++value;
    std::string name;
    for (const char* c = value; *c != '\0' && *c != '\n'; ++c) {
        const char* escape = *c == '\\' && c[1] != '\0' ? std::strchr(kEscaped, c[1]) : nullptr;
        if (escape) {
            name += kMeant[escape - kEscaped];
            ++c;
        } else {
            name += *c;
        }
    }
    return name;
}

} // namespace

bool readStatus(int procRootFd, pid_t pid, StatusRecord& status)
{
    char path[32];
    std::snprintf(path, sizeof(path), "%d/status", static_cast<int>(pid));
    const std::string absolute = "/proc/" + std::string(path);
    const Descriptor fd(procRootFd < 0 ? ::open(absolute.c_str(), O_RDONLY | O_CLOEXEC)
                                       : ::openat(procRootFd, path, O_RDONLY | O_CLOEXEC));
    if (!fd)
        return false;
    char buffer[kStatusHead];
    const ssize_t length = ::read(fd.get(), buffer, sizeof(buffer) - 1);
    if (length <= 0)
        return false;
    const std::string text(buffer, static_cast<std::size_t>(length));
    const char* name = lineValue(text, "Name:");
    const char* ppid = lineValue(text, "PPid:");
    const char* uid = lineValue(text, "Uid:");
    if (!name || !ppid || !uid)
        return false;
    status.name = unescapedName(name);
    status.ppid = static_cast<pid_t>(std::strtol(ppid, nullptr, 10));
    status.realUid = static_cast<uid_t>(std::strtoul(uid, nullptr, 10));
    return true;
}

bool descendsFromThisProcess(int procRootFd, pid_t pid)
{
    const pid_t self = ::getpid();
    for (int generation = 0; generation < kMostGenerations && pid > 1; ++generation) {
        if (pid == self)
            return true;
        StatusRecord status;
        if (!readStatus(procRootFd, pid, status))
            return false;
        pid = status.ppid;
    }
    return pid == self;
}

bool sleepsInKernel(int tid)
{
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/self/task/%d/stat", tid);
    const Descriptor fd(::open(path, O_RDONLY | O_CLOEXEC));
    char buffer[512];
    const ssize_t length = fd ? ::read(fd.get(), buffer, sizeof(buffer) - 1) : -1;
    if (length <= 0)
        return false;
    buffer[length] = '\0';
    // The state follows the name, which may hold any byte but ends at the
    // record's last parenthesis.
    const char* close = std::strrchr(buffer, ')');
    if (!close || close[1] != ' ')
        return false;
    return close[2] == 'S' || close[2] == 'D';
}

int ownThreadId()
{
    return static_cast<int>(::syscall(SYS_gettid));
}

} // namespace procread
} // namespace kestrin
} // namespace tarvo
