// The Linux side of the bounded process reads: a process's status record,
// which the kernel writes without the locks an exec or a memory read holds,
// the state of one of our own threads, and the host's subordinate uids.
#include "ProcessReads.h"

#include "Descriptor.h"

#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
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

void openOwnRecords(Descriptor& stat, Descriptor& schedstat)
{
    stat.reset(::open("/proc/thread-self/stat", O_RDONLY | O_CLOEXEC));
    schedstat.reset(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC));
}

bool sleepsInKernel(int statFd, int schedstatFd, std::uint64_t& runTime)
{
    char buffer[512];
    const ssize_t length = statFd >= 0 ? ::pread(statFd, buffer, sizeof(buffer) - 1, 0) : -1;
    if (length <= 0)
        return false;
    buffer[length] = '\0';
    // The state follows the name, which may hold any byte but ends at the
    // record's last parenthesis.
    const char* close = std::strrchr(buffer, ')');
    if (!close || close[1] != ' ' || (close[2] != 'S' && close[2] != 'D'))
        return false;
    // Without the scheduler's figures a thread seen asleep twice counts as
    // asleep all along.
    runTime = 0;
    const ssize_t figures = schedstatFd >= 0 ? ::pread(schedstatFd, buffer, sizeof(buffer) - 1, 0) : -1;
    if (figures > 0) {
        buffer[figures] = '\0';
        runTime = std::strtoull(buffer, nullptr, 10);
    }
    return true;
}

void runAheadOfTheBuild()
{
    sched_param lowestRealTime{};
    lowestRealTime.sched_priority = ::sched_get_priority_min(SCHED_RR);
    // Without the privilege the thread keeps its class; what it starts (an
    // opener for a user's response files) falls back to the ordinary one.
    ::sched_setscheduler(0, SCHED_RR | SCHED_RESET_ON_FORK, &lowestRealTime);
}

std::vector<SubordinateRange> readSubordinateRanges()
{
    // The host's own configuration, which no user writes.
    std::vector<SubordinateRange> ranges;
    std::FILE* file = std::fopen("/etc/subuid", "re");
    if (!file)
        return ranges;
    char line[512];
    while (std::fgets(line, sizeof(line), file)) {
        char* firstColon = std::strchr(line, ':');
        char* secondColon = firstColon ? std::strchr(firstColon + 1, ':') : nullptr;
        if (!secondColon || line[0] == '#')
            continue;
        *firstColon = '\0';
        char* end = nullptr;
        const unsigned long first = std::strtoul(firstColon + 1, &end, 10);
        const unsigned long count = std::strtoul(secondColon + 1, nullptr, 10);
        if (end != secondColon || count == 0)
            continue;
        uid_t owner = 0;
        const unsigned long numeric = std::strtoul(line, &end, 10);
        if (*line != '\0' && *end == '\0') {
            owner = static_cast<uid_t>(numeric);
        } else {
            passwd entry{};
            passwd* found = nullptr;
            char names[4096];
            if (::getpwnam_r(line, &entry, names, sizeof(names), &found) != 0 || !found)
                continue;
            owner = found->pw_uid;
        }
        ranges.push_back(SubordinateRange{static_cast<uid_t>(first), static_cast<uid_t>(count), owner});
    }
    std::fclose(file);
    return ranges;
}

} // namespace procread
} // namespace kestrin
} // namespace tarvo
