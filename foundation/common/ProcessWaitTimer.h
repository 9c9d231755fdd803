// The process that waits for a child program within its bound and ends it
// and everything it started. The launcher forks it with our ids; it starts
// the program's child (limits, ids, folder, the one file opened and judged),
// asks every process of the program once to end at the bound, kills them a
// grace later, and reports in one write. As root the program runs below an
// init of ours in a PID namespace of its own, which the kernel empties when
// that init ends; otherwise the guardian sweeps every orphan the program
// left. All run after a fork in a program with threads: async-signal-safe
// calls only, everything planned beforehand.
#pragma once

#include "ChildIdentity.h"
#include "ProgramLauncher.h"
#include "ResourceLimits.h"

namespace tarvo {
namespace kestrin {

class ProcessWaitTimer {
public:
    // After the stop, how long the guardian goes on killing and reaping what
    // the program left: one in uninterruptible sleep dies only when it wakes.
    static constexpr long kSweepBoundMs = 1000;

    // Where starting stopped; kStarted: the program ran (or was stopped at
    // the bound before it could).
    enum class Step : int {
        kStarted = 0,
        kPrepare,
        kLimits,
        kTakeIds,
        kEnterDirectory,
        kOpen,
        kNotSameFile,
        kUntrusted,
        kExec,
        kGuardian
    };

    // What the guardian tells the launcher at its end; one write, far below
    // PIPE_BUF. error is an errno, or an OpenedProgramTrust for kUntrusted.
    struct GuardianReport {
        Step step;
        int error;
        int waitStatus;
        int stopped;
    };

    struct ChildPlan {
        const char* path;
        char* const* argv;
        char* const* envp;
        const char* directory; // null: stays in ours
        int folder;            // -1: entered by directory's name
        FileIdentity folderIs; // when known, what the name must lead to
        bool rootWhenFolderRefused;
        bool takeIds;
        ChildIds ids;
        FileIdentity sameFileAs;
        // The program held open, executed instead of opening path; -1: none.
        int pinned;
        bool judgeForRoot;
        long timeoutMs;
        // The program's standard input, its output (also its errors) and the
        // pipe the report goes to; the launcher holds the other ends.
        int input;
        int output;
        int status;
        // Tests only: the child stops itself (SIGSTOP) once it has its ids.
        bool stopBeforeExec;
        // Set before the ids are taken; null: the program keeps ours.
        const ResourceLimits* limits;
        // A PID namespace of its own (needs root), with a /proc of its own
        // where the kernel allows; where it refuses the namespace, the
        // guardian sweeps instead.
        bool ownPidNamespace;
    };

    // The monotonic clock, in milliseconds, that both sides bound waits by.
    [[nodiscard]] static long long nowMs() noexcept;

    // Run in the launcher's fresh fork, never returns: bounds the program of
    // the plan, ends all it started, writes its GuardianReport to
    // plan.status and exits. A subreaper, so that no process of the
    // program's tree can leave it by being orphaned.
    [[noreturn]] static void runGuardian(const ChildPlan& plan) noexcept;

    ProcessWaitTimer() = delete;
};

} // namespace kestrin
} // namespace tarvo
