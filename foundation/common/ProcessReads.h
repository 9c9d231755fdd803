// Reads of another process's /proc files, which that process can hold up as
// long as it likes: its memory (cmdline, environ) behind its memory lock,
// and, while it is stuck in execve, even its stat, its links and the open of
// its environ. The kernel's wait there can only be killed. So a process's
// whole read is the unit bounded: it is made on a thread that can be replaced
// (a ReadingThread), each call of it that may wait goes through `call`, and
// whoever waits for that thread gives it up once the read has held it past
// the bound while it sleeps in the kernel (not while it waits for a
// processor). A thread given up never comes back from that call: it parks,
// and another goes on from the next process. It must hold no lock that
// another thread waits for while it reads.
//
// What may be given up, and waited for, in a run is capped in all, whatever
// number of uids the processes take (subordinate uids cost nothing): the
// reporter's own user's share apart, so that others never cost it its own
// capture; every other user's together, each at most a part of it. A process
// of a user whose share is spent is read by its status only, which never
// waits. The user is told once for each.
#pragma once

#include "ProcessInformation.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <sys/types.h>

namespace tarvo {
namespace kestrin {
namespace procread {

using Clock = std::chrono::steady_clock;

// One process's whole read: far beyond what a read nothing holds up takes,
// even on a loaded host.
constexpr std::chrono::milliseconds kProcessBound{250};
// Reads that may be given up in a run, each a thread left behind: the
// reporter's own user's share, and that of every other user together, of
// which one uid may take kGivenUpPerUser.
constexpr unsigned kGivenUpOwn = 8;
constexpr unsigned kGivenUpOthers = 8;
constexpr unsigned kGivenUpPerUser = 2;
// What waiting on other users' reads may cost in a run (reads answered
// within 20 ms aside): one uid's share, and all of theirs together.
constexpr std::chrono::milliseconds kWaitPerUser{2000};
constexpr std::chrono::milliseconds kWaitOthers{5000};

// Whose read it is, as far as known yet: named in the log and the notice.
struct Subject {
    pid_t pid = 0;
    uid_t realUid = kUnknownUid;
    std::string name;
};

// What one thread that reads processes is doing, shared by it and whoever
// waits for it.
class ReadingThread {
public:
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
    // Gives the thread up when the read under way has held it past the bound
    // while it sleeps in the kernel: true then, and for good; the user is
    // told and its share charged.
    [[nodiscard]] bool giveUpIfHeld();
    // After a give-up: whose read held it.
    const Subject& heldSubject() const { return _subject; }

private:
    friend class CallScope;
    static constexpr std::int64_t kIdle = 0;
    static constexpr std::int64_t kGivenUp = -1;

    // The read's deadline (steady clock, ns, even), odd while the thread is
    // in a call, or kIdle or kGivenUp. What follows is written by the
    // reading thread before it enters a call, and read by another only once
    // it gave the thread up.
    std::atomic<std::int64_t> _until{kIdle};
    int _tid = 0;
    int _procRootFd = -1;
    Clock::time_point _since;
    // What the read's calls took: what waiting on it cost, its own work aside.
    Clock::duration _inCalls{};
    Subject _subject;
};

// Makes a call that may wait on the process being read: the calling thread
// may be given up meanwhile, and then never returns from it. Outside a
// process's read (or on a thread of no ReadingThread) only runs it.
class CallScope {
public:
    explicit CallScope(const char* what);
    ~CallScope();
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    ReadingThread* _reads;
    std::int64_t _deadline = 0;
    Clock::time_point _start;
};

template <typename Blocking>
auto call(const char* what, Blocking&& blocking) -> decltype(blocking())
{
    const CallScope scope(what);
    return blocking();
}

// Appends at most `limit` bytes of the open /proc file `fd` to `bytes`, each
// read a call that may wait (`what` names it); false with errno set when a
// read fails.
[[nodiscard]] bool readOpenFile(int fd, const char* what, std::size_t limit, std::string& bytes);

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
    BoundedElsewhere() : _start(Clock::now()) {}
    ~BoundedElsewhere();
    BoundedElsewhere(const BoundedElsewhere&) = delete;
    BoundedElsewhere& operator=(const BoundedElsewhere&) = delete;

private:
    const Clock::time_point _start;
};

// Whether some user's share is spent, so that a process's user must be known
// before the process is read.
[[nodiscard]] bool sharesSpent();
// Whether a process of this user may be read in full; when not, the user is
// told once, naming the first such process. A test's own subjects are never
// refused for what other processes of the host spent.
[[nodiscard]] bool mayRead(const Subject& subject, int procRootFd = -1);
// Whether this very process (pid and /proc folder) held a read given up in
// this run: it is not read again.
[[nodiscard]] bool heldBefore(pid_t pid, ino_t folder);
void rememberHeld(pid_t pid, ino_t folder);

// A run begins: every share is whole again. Threads given up stay.
void newRun();
// Threads given up in this program so far, every run's: each may still sleep
// in a call that nothing can stop.
[[nodiscard]] unsigned threadsGivenUp();

// Tests only: runs within each call before it is made; it may block,
// standing in for a process that holds our read. Empty: none.
void setBeforeCallForTests(std::function<void(const Subject&, const char* what)> hook);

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
// Whether the thread of that id (of this process) sleeps in the kernel,
// rather than running or waiting for a processor.
[[nodiscard]] bool sleepsInKernel(int tid);
[[nodiscard]] int ownThreadId();

} // namespace procread
} // namespace kestrin
} // namespace tarvo
