// Reads of another process's /proc files, which that process can hold up as
// long as it likes: its memory (cmdline, environ) behind its memory lock,
// and, while it is stuck in execve, even its stat, its links and the open of
// its environ. The kernel's wait there can only be killed. So a process's
// whole read is the unit bounded: it is made on a reader of a ReaderPool
// (see ReaderPool.h), each call of it that may wait goes through `call`, and
// the pool gives the reader up once the read has kept it asleep in the
// kernel past the bound, without a moment on a processor in between (not
// while it runs or waits for one). A reader given up never comes back from
// that call: it parks, and another takes the pool's next read. It must hold
// no lock that another thread waits for while it reads.
//
// A held or slow read is charged to the account of the process it was for:
// its real uid, or the user who owns the subordinate range the uid lies in.
// Only an account that spent its share is refused further whole reads (its
// processes are then read by their status, which never waits); no account's
// spending costs another's reads.
#pragma once

#include "Descriptor.h"
#include "ProcessInformation.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

namespace tarvo {
namespace kestrin {
namespace procread {

using Clock = std::chrono::steady_clock;

// One process's whole read: far beyond what a read nothing holds up takes,
// even on a loaded host.
constexpr std::chrono::milliseconds kProcessBound{250};
// An account's share of reads given up, each a reader left behind for good:
// the reporter's own user's, and any other's, so that an account holding
// one is refused further whole reads (its processes are read by their
// status only) and the readers left behind stay one per account.
constexpr unsigned kGivenUpOwn = 8;
constexpr unsigned kGivenUpPerAccount = 1;
// Readers left behind by all accounts together, past which every account
// but the reporter's own user's is refused: a backstop for a host where
// that many users' processes hold their reads.
constexpr unsigned kGivenUpInAll = 32;
// What waiting on one account's reads may cost in a run (reads answered
// within 20 ms aside), the reporter's own user's aside.
constexpr std::chrono::milliseconds kWaitPerAccount{2000};

// Whose read it is, as far as known yet: named in the log and the notice.
struct Subject {
    pid_t pid = 0;
    uid_t realUid = kUnknownUid;
    std::string name;
};

// What one reader thread is doing, shared by it and the pool that watches it.
class ReadingThread {
public:
    ReadingThread();
    ReadingThread(const ReadingThread&) = delete;
    ReadingThread& operator=(const ReadingThread&) = delete;

    // On the reading thread, once: from now on its calls go through this.
    static void bind(const std::shared_ptr<ReadingThread>& reads);

    // On the bound thread: a process's read begins (its bound fixed now),
    // is known to be of `realUid` and `name`, and ends.
    void begin(int procRootFd, pid_t pid);
    void identify(uid_t realUid, const std::string& name);
    // A wait bounded on its own (a process's response files) took this long:
    // the bound moves on by as much.
    void extend(std::chrono::nanoseconds waited);
    void end();

    // Any thread. When the read under way would be given up, or when to
    // look again: never before a short while from now.
    [[nodiscard]] Clock::time_point nextLook() const;
    // Gives the thread up when the read under way has kept it asleep in the
    // kernel past the bound: true then, and for good; the account is
    // charged and told. One thread looks at a reader.
    [[nodiscard]] bool giveUpIfHeld();
    // Whether the read under way waits on a bound of its own (a process's
    // response files): its reader is busy but no more held than that bound.
    bool waitsElsewhere() const { return _elsewhere.load(std::memory_order_relaxed); }
    // After a give-up: whose read held it.
    const Subject& heldSubject() const { return _subject; }

private:
    friend class CallScope;
    friend class BoundedElsewhere;
    static constexpr std::int64_t kIdle = 0;
    static constexpr std::int64_t kGivenUp = -1;

    // The read's deadline (steady clock, ns, even), odd while the thread is
    // in a call, or kIdle or kGivenUp. What follows is written by the
    // reading thread before it enters a call, and read by another only once
    // it gave the thread up.
    std::atomic<std::int64_t> _until{kIdle};
    // Calls entered so far: tells one long call from two.
    std::atomic<std::uint64_t> _calls{0};
    std::atomic<bool> _elsewhere{false};
    // The thread's own records, opened by itself through /proc/thread-self,
    // which names it in any PID namespace.
    Descriptor _stat;
    Descriptor _schedstat;
    int _procRootFd = -1;
    Clock::time_point _since;
    // What the read's calls took: what waiting on it cost, its own work aside.
    Clock::duration _inCalls{};
    Subject _subject;
    // The watcher's last look at a thread asleep in a call past its bound.
    std::uint64_t _seenCall = 0;
    std::uint64_t _seenRunTime = 0;
    Clock::time_point _seenAt;
};

// Makes a call that may wait on the process being read: the calling thread
// may be given up meanwhile, and then never returns from it. Outside a
// process's read (or on a thread of no ReadingThread) only runs it.
class CallScope {
public:
    CallScope();
    ~CallScope();
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    ReadingThread* _reads;
    std::int64_t _deadline = 0;
    Clock::time_point _start;
};

template <typename Blocking>
auto call(Blocking&& blocking) -> decltype(blocking())
{
    const CallScope scope;
    return blocking();
}

// Appends at most `limit` bytes of the open /proc file `fd` to `bytes`, each
// read a call that may wait; false with errno set when a read fails.
[[nodiscard]] bool readOpenFile(int fd, std::size_t limit, std::string& bytes);

// The reading thread's read of one process, begun and ended by scope.
class ProcessRead {
public:
    ProcessRead(int procRootFd, pid_t pid);
    ~ProcessRead();
    ProcessRead(const ProcessRead&) = delete;
    ProcessRead& operator=(const ProcessRead&) = delete;
};
// Tells the calling thread's read whose process it is.
void identify(uid_t realUid, const std::string& name);
// A wait within the calling thread's read that is bounded on its own, and
// so does not count against the process's bound.
class BoundedElsewhere {
public:
    BoundedElsewhere();
    ~BoundedElsewhere();
    BoundedElsewhere(const BoundedElsewhere&) = delete;
    BoundedElsewhere& operator=(const BoundedElsewhere&) = delete;

private:
    const Clock::time_point _start;
};

// Whether some account is refused, so that a process's user must be known
// before the process is read in full.
[[nodiscard]] bool sharesSpent();
// Whether a process of this user may be read in full; when not, its account
// is counted in the notice of the share it spent. A test's own subjects are
// never refused for what other processes of the host spent.
[[nodiscard]] bool mayRead(const Subject& subject, int procRootFd = -1);
// Whether this very process (pid and /proc folder) held a read given up in
// this run: it is not read again.
[[nodiscard]] bool heldBefore(pid_t pid, ino_t folder);
void rememberHeld(pid_t pid, ino_t folder);

// The account a uid's reads are charged to: the user who owns the
// subordinate range it lies in, or the uid itself.
struct SubordinateRange {
    uid_t first;
    uid_t count;
    uid_t owner;
};
[[nodiscard]] uid_t accountOf(uid_t uid);

// A run begins: every share is whole again, and the subordinate ranges are
// read (the platform's). Threads given up stay.
void newRun();
// Tests only: a run with these ranges.
void newRun(std::vector<SubordinateRange> ranges);
// Threads given up in this program so far, every run's: each may still sleep
// in a call that nothing can stop.
[[nodiscard]] unsigned threadsGivenUp();

// The platform's. What a process's status record tells, which answers
// however stuck the process is; false when it cannot be read.
struct StatusRecord {
    std::string name;
    pid_t ppid = 0;
    uid_t realUid = kUnknownUid;
};
[[nodiscard]] bool readStatus(int procRootFd, pid_t pid, StatusRecord& status);
// Whether the process descends from this one (by the status records).
[[nodiscard]] bool descendsFromThisProcess(int procRootFd, pid_t pid);
// The calling thread's own stat and schedstat records, opened through
// /proc/thread-self.
void openOwnRecords(Descriptor& stat, Descriptor& schedstat);
// From those records: whether the thread sleeps in the kernel (rather than
// runs or waits for a processor), and the nanoseconds it ran so far.
[[nodiscard]] bool sleepsInKernel(int statFd, int schedstatFd, std::uint64_t& runTime);
// Puts the calling thread, and none it starts, in the lowest real-time
// class where the reporter may, so that it runs ahead of the build's work.
void runAheadOfTheBuild();
// The subordinate uid ranges of the host's users.
[[nodiscard]] std::vector<SubordinateRange> readSubordinateRanges();

} // namespace procread
} // namespace kestrin
} // namespace tarvo
