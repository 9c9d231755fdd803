// What a child forked to act for another process does before it acts: take
// that process's ids for good, leave our session and terminal, keep none of
// our descriptors. A program with threads may make only async-signal-safe
// calls between fork and exec, so these use raw system calls alone, allocate
// nothing, and answer an errno instead of throwing.
#pragma once

#include <cstddef>

#include <sys/types.h>

namespace tarvo {
namespace kestrin {

// The ids a child takes. groups must be sorted ascending (as the kernel keeps
// them), so that what is read back can be compared entry by entry.
struct ChildIds {
    uid_t uid = 0;
    gid_t gid = 0;
    const gid_t* groups = nullptr;
    std::size_t groupCount = 0;
    // Room for groupCount entries, where the groups are read back: the child
    // may not allocate.
    gid_t* readBack = nullptr;
};

// Sets the supplementary groups, then real, effective and saved group and
// user ids, with the calls that carry full-width ids on every architecture,
// and proves the result: the ids and groups read back must be exactly those
// asked for and, for any user but root, no capability may remain; groups
// already held are kept without a call that needs privilege. 0, or the
// errno of the failing step (EPERM when what was read back differs). Changes
// only the calling thread: call it in a forked child only.
int takeChildIds(const ChildIds& ids) noexcept;

// Makes every descriptor from first up close at exec (the kernel's
// close_range where it exists, otherwise one by one). 0 or an errno.
int closeOnExecFrom(int first) noexcept;

// Closes every descriptor from first to last, both included (the kernel's
// close_range where it exists, otherwise one by one below the limit); none
// when first > last. 0 or an errno.
int closeRange(int first, int last) noexcept;

// A session of its own, without a controlling terminal: nothing the child
// starts can open /dev/tty or push input into our terminal. 0 or an errno.
int leaveSession() noexcept;

} // namespace kestrin
} // namespace tarvo
