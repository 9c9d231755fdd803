/*
 * Builds per-resource soft and hard limits, indexed by RLIMIT number, from /proc limits text or
 * from getrlimit, with fixed values for when neither is known. limitsForProgram clamps a plan to
 * this process's hard limits unless CAP_SYS_RESOURCE is effective, and records the names of the
 * limits it lowered. applyResourceLimits sets each limit and, when that fails, retries within the
 * held hard limit.
 */
#include "ResourceLimits.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tarvo {
namespace kestrin {

namespace {

// The kernel's names, in RLIMIT_ order; each line of /proc/<pid>/limits
// starts with one, then the soft and the hard limit.
constexpr const char* kNames[] = {"Max cpu time",       "Max file size",        "Max data size",
                                  "Max stack size",     "Max core file size",   "Max resident set",
                                  "Max processes",      "Max open files",       "Max locked memory",
                                  "Max address space",  "Max file locks",       "Max pending signals",
                                  "Max msgqueue size",  "Max nice priority",    "Max realtime priority",
                                  "Max realtime timeout"};
// Names are looked up by resource number, so parsing and the list of lowered limits depend on this
// order matching RLIMIT_ numbering.
static_assert(sizeof kNames / sizeof kNames[0] == kResourceCount, "one name per limit");

constexpr rlim_t kMiB = 1024 * 1024;

// The C library's own type for a resource's number, where it has one.
#ifdef __GLIBC__
using Resource = __rlimit_resource_t;
#else
using Resource = int;
#endif

// One value at text[position], "unlimited" or a decimal; moves past it.
bool readValue(const std::string& text, std::size_t& position, rlim_t& value)
{
    // Skips the padding between columns.
    position = text.find_first_not_of(' ', position);
    if (position == std::string::npos)
        return false;
    static const std::string unlimited = "unlimited";
    if (text.compare(position, unlimited.size(), unlimited) == 0) {
        value = RLIM_INFINITY;
        position += unlimited.size();
        return true;
    }
    // Anything other than "unlimited" or a digit fails the value.
    if (text[position] < '0' || text[position] > '9')
        return false;
    const char* start = text.c_str() + position;
    char* end = nullptr;
    // strtoull stops at the first non-digit. Example: in "  8388608  unlimited  bytes" the first
    // call reads 8388608; the next skips the spaces and reads unlimited.
    value = static_cast<rlim_t>(std::strtoull(start, &end, 10));
    position += static_cast<std::size_t>(end - start);
    return true;
}

} // namespace

ResourceLimits parseProcLimits(const std::string& text)
{
    ResourceLimits limits;
    bool found[kResourceCount] = {};
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line(text, start, end - start);
        start = end + 1;
        for (int resource = 0; resource < kResourceCount; ++resource) {
            const std::string name = kNames[resource];
            // The line must begin with the name followed by a space; the header line matches no
            // name and is skipped.
            if (line.compare(0, name.size(), name) != 0 || line.size() <= name.size() || line[name.size()] != ' ')
                continue;
            std::size_t position = name.size();
            rlimit& value = limits.values[static_cast<std::size_t>(resource)];
            // Needs both the soft and the hard value. The first matching name ends the search for
            // this line.
            found[resource] = readValue(line, position, value.rlim_cur) && readValue(line, position, value.rlim_max);
            break;
        }
    }
    // Known only when all kResourceCount lines were read; values already read stay in place even
    // when it is false.
    limits.known = std::all_of(found, found + kResourceCount, [](bool each) { return each; });
    return limits;
}

ResourceLimits ownResourceLimits()
{
    ResourceLimits limits;
    // A failed getrlimit marks the whole set unknown; the other values are still filled.
    limits.known = true;
    for (int resource = 0; resource < kResourceCount; ++resource)
        if (::getrlimit(static_cast<Resource>(resource), &limits.values[static_cast<std::size_t>(resource)]) != 0)
            limits.known = false;
    return limits;
}

ResourceLimits modestResourceLimits()
{
    ResourceLimits limits;
    limits.known = true;
    for (rlimit& value : limits.values)
        value = {RLIM_INFINITY, RLIM_INFINITY};
    limits.values[RLIMIT_STACK] = {8 * kMiB, RLIM_INFINITY};
    limits.values[RLIMIT_CORE] = {0, RLIM_INFINITY};
    limits.values[RLIMIT_NPROC] = {512, 512};
    limits.values[RLIMIT_NOFILE] = {1024, 4096};
    limits.values[RLIMIT_MEMLOCK] = {8 * kMiB, 8 * kMiB};
    limits.values[RLIMIT_SIGPENDING] = {512, 512};
    limits.values[RLIMIT_MSGQUEUE] = {800 * 1024, 800 * 1024};
    limits.values[RLIMIT_NICE] = {0, 0};
    limits.values[RLIMIT_RTPRIO] = {0, 0};
    return limits;
}

bool mayRaiseHardLimits()
{
    // Capability version 3 for pid 0, the calling thread; a failed capget counts as no right to
    // raise.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    return (data[CAP_TO_INDEX(CAP_SYS_RESOURCE)].effective & CAP_TO_MASK(CAP_SYS_RESOURCE)) != 0;
}

PlannedLimits limitsForProgram(const ResourceLimits& limits, bool mayRaise)
{
    // Unknown limits are replaced by the modest ones. With the right to raise, the plan is
    // returned unclamped and lowered stays empty.
    PlannedLimits planned{limits.known ? limits : modestResourceLimits(), ""};
    if (mayRaise)
        return planned;
    const ResourceLimits ours = ownResourceLimits();
    for (std::size_t resource = 0; resource < planned.limits.values.size(); ++resource) {
        rlimit& value = planned.limits.values[resource];
        // RLIM_INFINITY is the largest value: min() keeps the order.
        const rlimit wanted = value;
        // Example: planned open files {1024, 4096}, own hard limit 2048: the result is {1024,
        // 2048}, and "Max open files" is added to lowered.
        value.rlim_max = std::min(value.rlim_max, ours.values[resource].rlim_max);
        value.rlim_cur = std::min(value.rlim_cur, value.rlim_max);
        if (value.rlim_max != wanted.rlim_max || value.rlim_cur != wanted.rlim_cur)
            planned.lowered += (planned.lowered.empty() ? "" : ", ") + std::string(kNames[resource]);
    }
    return planned;
}

int applyResourceLimits(const ResourceLimits& limits) noexcept
{
    for (int resource = 0; resource < kResourceCount; ++resource) {
        const rlimit& wanted = limits.values[static_cast<std::size_t>(resource)];
        // If setting a limit fails, it is retried clamped to the hard limit held. The first errno
        // that cannot be fixed stops the loop, and limits set before that stay in effect.
        if (::setrlimit(static_cast<Resource>(resource), &wanted) == 0)
            continue;
        // Lowering is always allowed: no higher than the hard limit we hold.
        rlimit held{};
        if (::getrlimit(static_cast<Resource>(resource), &held) != 0)
            return errno;
        // Example: wanted {4096, 8192}, held hard limit 2048: 2048 is the most allowed, so {2048,
        // 2048} is set.
        const rlim_t most = std::min(wanted.rlim_max, held.rlim_max);
        const rlimit lowered{std::min(wanted.rlim_cur, most), most};
        if (::setrlimit(static_cast<Resource>(resource), &lowered) != 0)
            return errno;
    }
    return 0;
}

} // namespace kestrin
} // namespace tarvo
