// The resource limits a process runs with, as read when it was captured, and
// those a program run on its behalf is given: the process's own, so that a
// probe run by root gets no more descriptors or processes than the user who
// ran the build.
#pragma once

#include <array>
#include <string>

#include <sys/resource.h>

namespace tarvo {
namespace kestrin {

// Every limit the kernel keeps, indexed by its RLIMIT_ number.
constexpr int kResourceCount = RLIM_NLIMITS;

struct ResourceLimits {
    // False until every limit was read.
    bool known = false;
    std::array<rlimit, kResourceCount> values{};
};

// Reads the text of /proc/<pid>/limits; known only when every limit is there.
[[nodiscard]] ResourceLimits parseProcLimits(const std::string& text);

[[nodiscard]] ResourceLimits ownResourceLimits();

// For a process whose limits are unknown: what the kernel gives a first
// process before any login raises it (1024 descriptors, at most 4096, an 8 MiB
// stack, no core file, 8 MiB locked, no raised priority, no bound on time,
// size or address space), but only 512 processes and pending signals, where
// the kernel's own default grows with the host's memory. Never ours: as root
// we may hold far more.
[[nodiscard]] ResourceLimits modestResourceLimits();

// Whether this process may raise a hard limit: it holds CAP_SYS_RESOURCE in
// its effective set. Root often does not (a container, a capability-bounded
// service).
[[nodiscard]] bool mayRaiseHardLimits();

// What a program run for a process is set to before it takes that process's
// ids, and the limits that had to be lowered to get there.
struct PlannedLimits {
    ResourceLimits limits;
    // The kernel's names of the limits lowered, "Max open files, ..."; empty
    // when none was.
    std::string lowered;
};

// The process's `limits`, or the modest ones when they are unknown; without
// the right to raise a hard limit (mayRaise false), none above ours, so that
// a limit we cannot give lowers the program's instead of refusing it.
[[nodiscard]] PlannedLimits limitsForProgram(const ResourceLimits& limits, bool mayRaise);

// Sets every limit of the calling process; async-signal-safe, for a forked
// child. A limit the kernel still refuses (a descriptor count above its
// fs.nr_open, say) is lowered to what the process may set instead. 0, or the
// errno of the first limit that not even lowering would set.
int applyResourceLimits(const ResourceLimits& limits) noexcept;

} // namespace kestrin
} // namespace tarvo
