#include "ProcessWaitTimer.h"

#include "ChildIdentity.h"
#include "Descriptor.h"
#include "ExecutableTrust.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarvo {
namespace kestrin {

namespace {

using Step = ProcessWaitTimer::Step;
using ChildPlan = ProcessWaitTimer::ChildPlan;
using GuardianReport = ProcessWaitTimer::GuardianReport;

// What the child tells the guardian when it cannot exec. error is an errno,
// or an OpenedProgramTrust for kUntrusted.
struct ChildReport {
    Step step;
    int error;
};

// What the init of a namespace tells the guardian once the program ended:
// what its child reported, and its wait status, which only the init sees.
struct InitReport {
    ChildReport start;
    int waitStatus;
};

timespec spanUntil(long long momentMs) noexcept
{
    const long long left = std::max(0LL, momentMs - ProcessWaitTimer::nowMs());
    timespec span{};
    span.tv_sec = static_cast<time_t>(left / 1000);
    span.tv_nsec = static_cast<long>(left % 1000) * 1000000;
    return span;
}

void writeWhole(int fd, const void* data, std::size_t size) noexcept
{
    while (::write(fd, data, size) < 0 && errno == EINTR) {
    }
}

// Reads a report of size bytes from the non-blocking fd as far as it came.
void readReport(int fd, void* report, std::size_t size, std::size_t& got, bool& open) noexcept
{
    char* bytes = static_cast<char*>(report);
    while (open) {
        const ssize_t count = ::read(fd, bytes + got, size - got);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return; // nothing yet
        if (count == 0)
            open = false;
        got += static_cast<std::size_t>(count);
        if (got == size)
            open = false;
    }
}

// --- The child: async-signal-safe only. ---

// A fresh program expects default dispositions and no blocked signal; ours
// (an ignored SIGTERM, the guardian's blocked set) must not carry over.
int defaultSignals() noexcept
{
    struct sigaction action{};
    action.sa_handler = SIG_DFL;
    ::sigemptyset(&action.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal)
        if (signal != SIGKILL && signal != SIGSTOP)
            ::sigaction(signal, &action, nullptr); // the C library's reserved ones refuse; they stay as they are
    sigset_t none;
    ::sigemptyset(&none);
    return ::sigprocmask(SIG_SETMASK, &none, nullptr) == 0 ? 0 : errno;
}

// What was entered by name is compared once inside: no name can then lead
// anywhere else.
bool enteredTheFolderJudged(const ChildPlan& plan) noexcept
{
    struct stat entered {};
    if (!plan.folderIs.known || plan.folder >= 0)
        return true;
    if (::stat(".", &entered) != 0)
        return false;
    if (entered.st_dev == plan.folderIs.device && entered.st_ino == plan.folderIs.inode)
        return true;
    errno = ESTALE;
    return false;
}

bool enterDirectory(const ChildPlan& plan) noexcept
{
    if ((plan.folder >= 0 ? ::fchdir(plan.folder) == 0 : !plan.directory || ::chdir(plan.directory) == 0) &&
        enteredTheFolderJudged(plan))
        return true;
    const int error = errno;
    if (plan.rootWhenFolderRefused && ::chdir("/") == 0)
        return true;
    errno = error;
    return false;
}

// Opened with the ids the program runs with, so that the kernel judges the
// path for that user, and executed through the same descriptor, so that what
// runs is what was compared and judged. A pinned program is not opened
// again: held since its process ran it, its number names no other file.
ChildReport execute(const ChildPlan& plan) noexcept
{
    const bool pinned = plan.pinned >= 0;
    const int program = pinned ? plan.pinned : ::open(plan.path, O_PATH | O_CLOEXEC);
    if (program < 0)
        return {Step::kOpen, errno};
    if (plan.sameFileAs.known) {
        struct statx status {};
        if (::statx(program, "", AT_EMPTY_PATH, kFileIdentityStatxMask, &status) != 0)
            return {Step::kOpen, errno};
        const FileIdentity found = fileIdentityOf(status);
        if (pinned ? found != plan.sameFileAs : !found.provenSame(plan.sameFileAs))
            return {Step::kNotSameFile, 0};
    }
    if (plan.judgeForRoot) {
        const core::utils::OpenedProgramTrust trust = core::utils::judgeOpenedProgram(program);
        if (trust != core::utils::OpenedProgramTrust::kRootsAlone)
            return {Step::kUntrusted, static_cast<int>(trust)};
    }
    ::syscall(SYS_execveat, program, "", plan.argv, plan.envp, AT_EMPTY_PATH);
    // A script's interpreter reads it through /dev/fd/N: the kernel refuses
    // one whose descriptor closes at the exec. Only then is it kept open.
    if (errno == ENOENT && ::fcntl(program, F_SETFD, 0) == 0)
        ::syscall(SYS_execveat, program, "", plan.argv, plan.envp, AT_EMPTY_PATH);
    return {Step::kExec, errno};
}

[[noreturn]] void runChild(const ChildPlan& plan, int report) noexcept
{
    ChildReport failure{Step::kPrepare, 0};
    int error = leaveSession();
    if (error == 0)
        error = defaultSignals();
    if (error == 0 && (::dup2(plan.input, STDIN_FILENO) < 0 || ::dup2(plan.output, STDOUT_FILENO) < 0 ||
                       ::dup2(plan.output, STDERR_FILENO) < 0))
        error = errno;
    // None of our descriptors beyond the three may reach the program: one of
    // them could be what only we may read.
    if (error == 0)
        error = closeOnExecFrom(3);
    if (error != 0)
        failure.error = error;
    else if (plan.limits && (error = applyResourceLimits(*plan.limits)) != 0)
        failure = {Step::kLimits, error};
    else if (plan.takeIds && (error = takeChildIds(plan.ids)) != 0)
        failure = {Step::kTakeIds, error};
    else if (!enterDirectory(plan))
        failure = {Step::kEnterDirectory, errno};
    else if (plan.stopBeforeExec && ::raise(SIGSTOP) != 0)
        failure.error = errno;
    else
        failure = execute(plan);
    writeWhole(report, &failure, sizeof failure);
    ::_exit(127);
}

// --- The init of the program's namespace: async-signal-safe only. ---

void noteChild(int) {}

volatile sig_atomic_t askedToEnd = 0;

void noteAsked(int)
{
    askedToEnd = 1;
}

// A program reads its own processes in /proc (/proc/self, /proc/<its pid>):
// the host's /proc names them by the host's numbers, so /proc/<its pid> is
// another process there. A fresh /proc of the namespace goes in a mount
// namespace of the init's own, private from "/" down so that no mount
// reaches the host, and ends with the last of its processes; where the
// kernel refuses either step, the program sees the host's /proc as before.
void mountOwnProc() noexcept
{
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return;
    ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr);
}

// PID 1 of the program's own namespace: starts the program, reaps all that
// is orphaned to it, asks every process of the namespace once to end when
// the guardian asks it, and tells the guardian the program's wait status. Its
// end is the namespace's: the kernel kills what is left. As the first process
// of a namespace it gets no signal it has no handler for, but SIGKILL from
// the guardian.
[[noreturn]] void runInit(const ChildPlan& plan, int report) noexcept
{
    InitReport outcome{{Step::kGuardian, 0}, 0};
    mountOwnProc();
    struct sigaction action{};
    action.sa_handler = noteAsked;
    ::sigemptyset(&action.sa_mask);
    sigset_t waiting;
    ::sigfillset(&waiting);
    ::sigdelset(&waiting, SIGCHLD);
    ::sigdelset(&waiting, SIGTERM);
    int started[2];
    if (::sigaction(SIGTERM, &action, nullptr) != 0 || ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 ||
        ::pipe2(started, O_CLOEXEC | O_NONBLOCK) != 0) {
        outcome.start.error = errno;
        writeWhole(report, &outcome, sizeof outcome);
        ::_exit(0);
    }
    const Descriptor startedRead(started[0]);
    Descriptor startedWrite(started[1]);
    const pid_t program = ::fork();
    if (program == 0)
        runChild(plan, started[1]);
    const int forkError = errno;
    startedWrite.reset();
    // Only the program holds its pipes and the launcher's status pipe.
    for (const int fd : {plan.input, plan.output, plan.status})
        Descriptor(fd).reset();
    if (program < 0) {
        outcome.start.error = forkError;
        writeWhole(report, &outcome, sizeof outcome);
        ::_exit(0);
    }
    bool asked = false;
    for (bool ended = false; !ended;) {
        int status = 0;
        for (pid_t reaped; (reaped = ::waitpid(-1, &status, WNOHANG | __WALL)) > 0;)
            if (reaped == program) {
                outcome.waitStatus = status;
                ended = true;
            }
        if (!ended && askedToEnd && !asked) {
            asked = true;
            // Every process of the namespace but ours; a stopped one handles
            // it only once it runs again.
            ::kill(-1, SIGTERM);
            ::kill(-1, SIGCONT);
        }
        // Both signals stay blocked but here: none is missed.
        if (!ended)
            ::sigsuspend(&waiting);
    }
    outcome.start = {Step::kStarted, 0};
    std::size_t got = 0;
    bool open = true;
    readReport(startedRead.get(), &outcome.start, sizeof outcome.start, got, open);
    if (got != sizeof outcome.start)
        outcome.start = {Step::kStarted, 0};
    writeWhole(report, &outcome, sizeof outcome);
    ::_exit(0);
}

// --- The guardian: async-signal-safe only. ---

// The guardian lives as long as the program: the copies it has of our other
// descriptors (another launch's pipe) must not keep them open that long.
// Those of keep below 3 (-1: none) are left alone.
template <std::size_t count>
void keepOnly(int (&keep)[count]) noexcept
{
    std::sort(keep, keep + count);
    int from = 3;
    for (const int fd : keep) {
        if (fd < from)
            continue;
        closeRange(from, fd - 1);
        from = fd + 1;
    }
    closeRange(from, ~0U >> 1);
}

// Signals each child of the guardian, which is single-threaded, but those in
// the group skipGroup (when positive); answers how many it has, zombies
// included. Safe with pids: a child that is not reaped keeps its pid.
int signalOwnChildren(int signal, pid_t skipGroup = 0) noexcept
{
    const Descriptor list(::open("/proc/thread-self/children", O_RDONLY | O_CLOEXEC));
    if (!list)
        return 0;
    int count = 0;
    long pid = 0;
    bool inNumber = false;
    const auto signalOne = [&] {
        if (skipGroup <= 0 || ::getpgid(static_cast<pid_t>(pid)) != skipGroup)
            ::kill(static_cast<pid_t>(pid), signal);
        ++count;
        pid = 0;
        inNumber = false;
    };
    char buffer[512];
    for (;;) {
        const ssize_t got = ::read(list.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        for (ssize_t i = 0; i < got; ++i) {
            if (buffer[i] >= '0' && buffer[i] <= '9') {
                pid = pid * 10 + (buffer[i] - '0');
                inNumber = true;
            } else if (inNumber) {
                signalOne();
            }
        }
    }
    if (inNumber)
        signalOne();
    return count;
}

// At the bound each process of the program is asked once (SIGTERM), so that
// one that cleans up when asked cleans up once. Contained, the init asks the
// whole namespace. Otherwise the child leads its own session and group:
// while it is not reaped, that group's id can name nothing else; orphans the
// program left (reparented to the guardian) are reached as its children,
// but those still in that group, which were asked with it.
void askToEnd(pid_t child, bool contained) noexcept
{
    if (contained) {
        ::kill(child, SIGTERM);
        return;
    }
    // A stopped process handles SIGTERM only once it runs again.
    for (const int signal : {SIGTERM, SIGCONT}) {
        ::kill(-child, signal);
        signalOwnChildren(signal, child);
    }
}

// Contained, the init's end kills the whole namespace.
void killProgram(pid_t child, bool contained) noexcept
{
    if (!contained)
        ::kill(-child, SIGKILL);
    ::kill(child, SIGKILL);
    if (!contained)
        signalOwnChildren(SIGKILL);
}

bool childEnded(pid_t child) noexcept
{
    // WNOWAIT leaves it unreaped: its pid and group stay ours to signal.
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child;
}

// Kills and reaps every process left below the guardian (each orphan of the
// program's tree ends up as its child) until none is left, within a bound.
void sweep(const sigset_t& waiting) noexcept
{
    const long long end = ProcessWaitTimer::nowMs() + ProcessWaitTimer::kSweepBoundMs;
    for (;;) {
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        if (signalOwnChildren(SIGKILL) == 0 || ProcessWaitTimer::nowMs() >= end)
            return;
        // A pending SIGCHLD was blocked until here: no death is missed.
        const timespec span = spanUntil(end);
        ::ppoll(nullptr, 0, &span, &waiting);
    }
}

} // namespace

long long ProcessWaitTimer::nowMs() noexcept
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Forked from us and staying with our ids.
void ProcessWaitTimer::runGuardian(const ChildPlan& plan) noexcept
{
    GuardianReport outcome{Step::kGuardian, 0, 0, 0};
    int kept[] = {plan.input, plan.output, plan.status, plan.folder, plan.pinned};
    keepOnly(kept);
    sigset_t all;
    ::sigfillset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
    struct sigaction action{};
    action.sa_handler = noteChild;
    action.sa_flags = SA_NOCLDSTOP;
    ::sigemptyset(&action.sa_mask);
    sigset_t waiting = all;
    ::sigdelset(&waiting, SIGCHLD);
    int report[2];
    if (::sigaction(SIGCHLD, &action, nullptr) != 0 || ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0 ||
        ::pipe2(report, O_CLOEXEC | O_NONBLOCK) != 0) {
        outcome.error = errno;
        writeWhole(plan.status, &outcome, sizeof outcome);
        ::_exit(0);
    }
    const long long deadline = nowMs() + plan.timeoutMs;
    Descriptor reportWrite(report[1]);
    Descriptor programOutput(plan.output);
    Descriptor programInput(plan.input);
    // The next child is the namespace's first process.
    const bool contained = plan.ownPidNamespace && ::unshare(CLONE_NEWPID) == 0;
    const pid_t child = ::fork();
    if (child == 0 && contained)
        runInit(plan, report[1]);
    if (child == 0)
        runChild(plan, report[1]);
    const int forkError = errno;
    reportWrite.reset();
    programOutput.reset();
    programInput.reset();
    if (child < 0) {
        outcome.error = forkError;
        writeWhole(plan.status, &outcome, sizeof outcome);
        ::_exit(0);
    }

    // The child alone writes its start; an init adds the wait status.
    InitReport received{{Step::kStarted, 0}, 0};
    const std::size_t reportSize = contained ? sizeof received : sizeof received.start;
    std::size_t reportGot = 0;
    bool reportOpen = true;
    bool callerGone = false;
    enum class Phase { kRunning, kAsked, kKilled } phase = Phase::kRunning;
    long long killAt = 0;
    while (!childEnded(child)) {
        const long long now = nowMs();
        if (phase == Phase::kRunning && now >= deadline) {
            outcome.stopped = 1;
            askToEnd(child, contained);
            phase = Phase::kAsked;
            killAt = now + kProgramStopGraceMs;
        } else if (phase == Phase::kAsked && now >= killAt) {
            killProgram(child, contained);
            phase = Phase::kKilled;
        }
        // Our end of the status pipe closed: we gave up waiting, so the
        // program ends now.
        pollfd watched[2] = {{reportOpen ? report[0] : -1, POLLIN, 0}, {callerGone ? -1 : plan.status, 0, 0}};
        const long long wake = phase == Phase::kRunning ? deadline : killAt;
        const timespec span = spanUntil(wake);
        const int ready = ::ppoll(watched, 2, phase == Phase::kKilled ? nullptr : &span, &waiting);
        if (ready <= 0)
            continue;
        if (watched[0].revents != 0)
            readReport(report[0], &received, reportSize, reportGot, reportOpen);
        if (watched[1].revents != 0) {
            callerGone = true;
            killProgram(child, contained);
            phase = Phase::kKilled;
        }
    }
    // What is left of its group goes with it, also after a normal end; a
    // namespace went with its init.
    if (!contained)
        ::kill(-child, SIGKILL);
    int waitStatus = 0;
    while (::waitpid(child, &waitStatus, 0) < 0 && errno == EINTR) {
    }
    readReport(report[0], &received, reportSize, reportGot, reportOpen);
    sweep(waiting);
    outcome.step = Step::kStarted;
    if (reportGot >= sizeof received.start) {
        outcome.step = received.start.step;
        outcome.error = received.start.error;
    }
    // An init killed at the bound told nothing: the program ended with it.
    outcome.waitStatus = contained && reportGot == sizeof received ? received.waitStatus : waitStatus;
    writeWhole(plan.status, &outcome, sizeof outcome);
    ::_exit(0);
}

} // namespace kestrin
} // namespace tarvo
