// Reads of another process's memory through /proc (its cmdline, its environ):
// the kernel takes that process's memory lock for them, which the process can
// keep from us as long as it likes (a page fault on a file whose server never
// answers, with a second thread queued to map), and the kernel's wait there
// can only be killed. So each read runs on a reader thread of the process's
// real uid and is waited for within a bound; a reader that never comes back
// is left behind with the descriptor it reads, and nothing joins it. It costs
// only its user: while one of a user's readers is left behind, that user's
// reads are waited for only briefly; while kStuckReadersPerUser are, or once
// the user's budget of waits is spent, that user's reads are refused. The
// user is told once for each.
//
// A thread that can be replaced reads in place instead (see InPlaceReads):
// on a busy host handing a read to another thread costs many times the read.
#pragma once

#include "Descriptor.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <sys/types.h>

namespace tarvo {
namespace kestrin {
namespace procmemory {

// Whose memory is read, and what of it: named in the log and the notice.
struct Subject {
    uid_t realUid;
    pid_t pid;
    std::string name;
    const char* what; // "command line", "environment"
};

enum class Outcome {
    kRead,
    kFailed,  // the read failed: error tells why
    kLate,    // no answer within the bound: the reader is left behind
    kRefused, // the user's share of readers or of waits is spent
};

struct Reading {
    Outcome outcome = Outcome::kFailed;
    int error = 0;
    std::string bytes;
};

// One read's wait: far beyond a read the lock does not hold up, even on a
// loaded host.
constexpr std::chrono::milliseconds kReadBound{250};
// The wait while one of the user's readers is left behind: its other
// processes are still read, but each that is stuck too costs little.
constexpr std::chrono::milliseconds kStuckUserReadBound{20};
// A user's readers left behind at once, a user's share (a thread each, for
// each scheduling class of the threads that ask): beyond them that user's
// reads are refused until one comes back.
constexpr unsigned kStuckReadersPerUser = 32;
// What waiting on one user's reads may cost in a run (reads answered within
// 20 ms aside); once spent, that user's reads are refused for the run.
constexpr std::chrono::milliseconds kWaitBudget{2000};

struct UserShare;

// The reads of a thread that another can replace: they are made in place,
// without a hand-over, while none of the user's reads is left behind. Whoever
// waits for the thread looks after it: once a read has held it past the
// bound, the thread is given up for good and replaced. It never comes back
// from that read, so it must hold no lock that another thread waits for
// while it reads. Its user is told as of a late read, and that user's reads
// are handed to readers for the rest of the run.
class InPlaceReads {
public:
    using Clock = std::chrono::steady_clock;

    // When the read under way would be given up; for one that began now
    // when none is under way.
    [[nodiscard]] Clock::time_point boundEnd() const;
    // Gives the thread up when its read has held it past the bound: true
    // then, and for good. Any thread may ask.
    [[nodiscard]] bool giveUpIfHeld();

private:
    friend Reading readFile(const Subject& subject, Descriptor file, std::size_t limit);
    [[nodiscard]] Reading read(const Subject& subject, const std::shared_ptr<UserShare>& user, Descriptor& file,
                               std::size_t limit);

    static constexpr std::int64_t kIdle = 0;
    static constexpr std::int64_t kGivenUp = -1;

    // When the read under way is given up (steady clock, ns), set as it
    // begins, or kIdle or kGivenUp. What follows is written by the reading
    // thread before it, and read by another only once it gave the thread up.
    std::atomic<std::int64_t> _until{kIdle};
    Clock::time_point _since;
    Subject _subject{};
    std::shared_ptr<UserShare> _user;
};

// From now on the calling thread's reads are made in place, looked after
// through `reads`.
void readInPlace(std::shared_ptr<InPlaceReads> reads);

// Reads at most `limit` bytes of the /proc file just opened, on a reader of
// the subject's user, or in place (see InPlaceReads).
[[nodiscard]] Reading readFile(const Subject& subject, Descriptor file, std::size_t limit);

// A run begins: the users' budgets are whole again. Readers left behind stay
// counted until they come back.
void newRun();

// Tests only: runs on the reader before each read; it may block, standing in
// for a process that keeps its memory locked. Empty: none.
void setBeforeReadForTests(std::function<void(const Subject&)> hook);

} // namespace procmemory
} // namespace kestrin
} // namespace tarvo
