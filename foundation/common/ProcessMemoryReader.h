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
#pragma once

#include "Descriptor.h"

#include <chrono>
#include <cstddef>
#include <functional>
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

// Reads at most `limit` bytes of the /proc file just opened, on a reader of
// the subject's user.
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
