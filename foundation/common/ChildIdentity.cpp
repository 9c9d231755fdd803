/*
 * Raw system-call wrappers for a forked child, kept free of libc wrappers. takeChildIds sets the
 * groups, then the gid, then the uid, reads every id back and checks the capability sets, using
 * groupsAre and noCapabilityLeft as its probes. Groups and gid come before the uid because, once a
 * non-root uid is taken, the privilege to change them is gone. closeOnExecFrom and closeRange each
 * try close_range first and fall back to a loop bounded by RLIMIT_NOFILE, or by 1 << 20 (1048576)
 * when that limit is infinite. Failures come back as errno values through lastError.
 */
#include "ChildIdentity.h"

#include "Descriptor.h"

#include <cerrno>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tarvo {
namespace kestrin {

namespace {

// On 32-bit x86 and ARM the plain numbers are the 16-bit calls, which would
// cut uid 65536 down to 0.
#ifdef SYS_setresuid32
constexpr long kSetGroups = SYS_setgroups32;
constexpr long kSetResGid = SYS_setresgid32;
constexpr long kSetResUid = SYS_setresuid32;
constexpr long kGetGroups = SYS_getgroups32;
constexpr long kGetResGid = SYS_getresgid32;
constexpr long kGetResUid = SYS_getresuid32;
#else
// Where no 32-bit variants exist, the plain numbers already carry full-width ids.
constexpr long kSetGroups = SYS_setgroups;
constexpr long kSetResGid = SYS_setresgid;
constexpr long kSetResUid = SYS_setresuid;
constexpr long kGetGroups = SYS_getgroups;
constexpr long kGetResGid = SYS_getresgid;
constexpr long kGetResUid = SYS_getresuid;
#endif

// Falls back to EPERM when a failing call left errno at 0, so a failure never reads as success;
// takeChildIds clears errno first to make this test meaningful.
int lastError()
{
    return errno != 0 ? errno : EPERM;
}

// The first call, with size 0, only asks for the count, and a count other than groupCount fails at
// once. The entries are then compared in order: a caller passing {20, 10} while the kernel holds
// {10, 20} fails even though the counts match.
bool groupsAre(const ChildIds& ids)
{
    const long count = ::syscall(kGetGroups, 0, nullptr);
    if (count < 0 || static_cast<std::size_t>(count) != ids.groupCount)
        return false;
    if (count == 0)
        return true;
    // A null readBack with a nonzero count reads as a mismatch, so takeChildIds then calls
    // setgroups instead of skipping it.
    if (!ids.readBack || ::syscall(kGetGroups, count, ids.readBack) != count)
        return false;
    for (long i = 0; i < count; ++i)
        if (ids.readBack[i] != ids.groups[i])
            return false;
    return true;
}

// A version 3 header with pid 0 reads the calling thread's sets, held as two 32-bit words each.
// Any bit in effective, permitted or inheritable fails the check, and a failing capget also counts
// as capabilities left.
bool noCapabilityLeft()
{
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    header.pid = 0;
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    for (const auto& word : data)
        if (word.effective != 0 || word.permitted != 0 || word.inheritable != 0)
            return false;
    return true;
}

} // namespace

int takeChildIds(const ChildIds& ids) noexcept
{
    // Cleared so that lastError can tell a call that set errno from one that did not.
    errno = 0;
    // Groups already held need no privilege to keep: a process of the
    // reporter's own ids starts so without root.
    if ((!groupsAre(ids) && ::syscall(kSetGroups, ids.groupCount, ids.groups) != 0) ||
        ::syscall(kSetResGid, ids.gid, ids.gid, ids.gid) != 0 ||
        ::syscall(kSetResUid, ids.uid, ids.uid, ids.uid) != 0)
        return lastError();

    // Read back after the set calls return 0, so a change that took only in part still ends in
    // EPERM below.
    uid_t realUid = 0;
    uid_t effectiveUid = 0;
    uid_t savedUid = 0;
    gid_t realGid = 0;
    gid_t effectiveGid = 0;
    gid_t savedGid = 0;
    if (::syscall(kGetResUid, &realUid, &effectiveUid, &savedUid) != 0 ||
        ::syscall(kGetResGid, &realGid, &effectiveGid, &savedGid) != 0)
        return lastError();
    if (realUid != ids.uid || effectiveUid != ids.uid || savedUid != ids.uid || realGid != ids.gid ||
        effectiveGid != ids.gid || savedGid != ids.gid || !groupsAre(ids))
        return EPERM;
    // Root is exempt because uid 0 keeps its capabilities after setting all three uids to 0.
    if (ids.uid != 0 && !noCapabilityLeft())
        return EPERM;
    return 0;
}

int closeOnExecFrom(int first) noexcept
{
#ifdef SYS_close_range
    // CLOSE_RANGE_CLOEXEC (Linux 5.11); older kernels answer EINVAL or ENOSYS.
    constexpr unsigned kCloseRangeCloexec = 1U << 2;
    // ~0U as the last number covers every descriptor; on any failure the loop below does the same
    // work.
    if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0U, kCloseRangeCloexec) == 0)
        return 0;
#endif
    rlimit limit{};
    if (::syscall(SYS_getrlimit, RLIMIT_NOFILE, &limit) != 0)
        return lastError();
    // Bounds the scan to the soft limit, or 1048576 numbers when there is none.
    const rlim_t end = limit.rlim_cur == RLIM_INFINITY ? 1U << 20 : limit.rlim_cur;
    for (rlim_t fd = static_cast<rlim_t>(first); fd < end; ++fd) {
        // Unused numbers make F_GETFD fail and are skipped, and the result of F_SETFD is not
        // checked.
        const long flags = ::syscall(SYS_fcntl, static_cast<int>(fd), F_GETFD);
        if (flags >= 0)
            ::syscall(SYS_fcntl, static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
    return 0;
}

int closeRange(int first, int last) noexcept
{
    // An empty range succeeds without any system call.
    if (first > last)
        return 0;
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, static_cast<unsigned>(first), static_cast<unsigned>(last), 0U) == 0)
        return 0;
#endif
    rlimit limit{};
    if (::syscall(SYS_getrlimit, RLIMIT_NOFILE, &limit) != 0)
        return lastError();
    const rlim_t end = limit.rlim_cur == RLIM_INFINITY ? 1U << 20 : limit.rlim_cur;
    // Example: first 3, last 10 and a soft limit of 8 close 3 through 7 only.
    for (rlim_t fd = static_cast<rlim_t>(first); fd <= static_cast<rlim_t>(last) && fd < end; ++fd)
        Descriptor(static_cast<int>(fd)).reset();
    return 0;
}

int leaveSession() noexcept
{
    // setsid fails only for a process-group leader, and a freshly forked child is never one.
    return ::syscall(SYS_setsid) < 0 ? lastError() : 0;
}

} // namespace kestrin
} // namespace tarvo
