#include "ProgramLauncher.h"

#include "ChildIdentity.h"
#include "Descriptor.h"
#include "ExecutableTrust.h"
#include "LogRecord.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarvo {
namespace kestrin {

namespace {

const char* const kLogSourcePath = "foundation/common/ProgramLauncher";

Poco::Logger& logger()
{
    return Poco::Logger::get("ProgramLauncher");
}

// After the stop, how long the guardian goes on killing and reaping what the
// program left: one in uninterruptible sleep dies only when it wakes.
constexpr long kSweepBoundMs = 1000;
// How much longer than its own bounds the guardian may take before we kill
// it (a host too busy to schedule it, or a guardian stopped by the user it
// runs as when we are not root).
constexpr long kGuardianSlackMs = 1000;
// After the guardian has reported, how long output is still read: a process
// that outlived the sweep may hold the pipe open for ever.
constexpr long kReadGraceMs = 250;

// Variables that would let the build's environment load code of its own
// into a program that root starts for root's own build.
constexpr const char* kLoaderVariables[] = {"LD_PRELOAD", "LD_AUDIT", "LD_LIBRARY_PATH"};

// Where starting stopped; kStarted: the program ran (or was stopped at the
// bound before it could).
enum class Step : int {
    kStarted = 0,
    kPrepare,
    kTakeIds,
    kEnterDirectory,
    kOpen,
    kNotSameFile,
    kUntrusted,
    kExec,
    kGuardian
};

// What the child tells the guardian when it cannot exec. error is an errno,
// or an OpenedProgramTrust for kUntrusted.
struct ChildReport {
    Step step;
    int error;
};

// What the guardian tells us at its end; one write, far below PIPE_BUF.
struct GuardianReport {
    Step step;
    int error;
    int waitStatus;
    int stopped;
};

// Everything is prepared beforehand: after a fork in a program with threads
// the guardian and the child may make async-signal-safe calls only.
struct ChildPlan {
    const char* path;
    char* const* argv;
    char* const* envp;
    const char* directory; // null: stays in ours
    bool rootWhenFolderRefused;
    bool takeIds;
    ChildIds ids;
    FileIdentity sameFileAs;
    bool judgeForRoot;
    long timeoutMs;
    int input;
    int output;
    int status;
};

std::atomic<bool> stopBeforeExec{false};

long long nowMs() noexcept
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

timespec spanUntil(long long momentMs) noexcept
{
    const long long left = std::max(0LL, momentMs - nowMs());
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

bool enterDirectory(const ChildPlan& plan) noexcept
{
    if (!plan.directory || ::chdir(plan.directory) == 0)
        return true;
    const int error = errno;
    if (plan.rootWhenFolderRefused && ::chdir("/") == 0)
        return true;
    errno = error;
    return false;
}

// Opened with the ids the program runs with, so that the kernel judges the
// path for that user, and executed through the same descriptor, so that what
// runs is what was compared and judged.
ChildReport execute(const ChildPlan& plan) noexcept
{
    const int program = ::open(plan.path, O_PATH | O_CLOEXEC);
    if (program < 0)
        return {Step::kOpen, errno};
    if (plan.sameFileAs.known) {
        struct stat status{};
        if (::fstat(program, &status) != 0)
            return {Step::kOpen, errno};
        if (status.st_dev != plan.sameFileAs.device || status.st_ino != plan.sameFileAs.inode)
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
    else if (plan.takeIds && (error = takeChildIds(plan.ids)) != 0)
        failure = {Step::kTakeIds, error};
    else if (!enterDirectory(plan))
        failure = {Step::kEnterDirectory, errno};
    else if (stopBeforeExec && ::raise(SIGSTOP) != 0)
        failure.error = errno;
    else
        failure = execute(plan);
    writeWhole(report, &failure, sizeof failure);
    ::_exit(127);
}

// --- The guardian: async-signal-safe only. ---

void noteChild(int) {}

void closeRange(int first, int last) noexcept
{
    if (first > last)
        return;
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, static_cast<unsigned>(first), static_cast<unsigned>(last), 0U) == 0)
        return;
#endif
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    const long end = limit.rlim_cur == RLIM_INFINITY ? 1L << 20 : static_cast<long>(limit.rlim_cur);
    for (long fd = first; fd <= last && fd < end; ++fd)
        ::close(static_cast<int>(fd));
}

// The guardian lives as long as the program: the copies it has of our other
// descriptors (another launch's pipe) must not keep them open that long.
void keepOnly(int first, int second, int third) noexcept
{
    int keep[] = {first, second, third};
    std::sort(keep, keep + 3);
    int from = 3;
    for (const int fd : keep) {
        if (fd < from)
            continue;
        closeRange(from, fd - 1);
        from = fd + 1;
    }
    closeRange(from, ~0U >> 1);
}

// Signals each child of the guardian, which is single-threaded; answers how
// many it has, zombies included. Safe with pids: a child that is not reaped
// keeps its pid.
int signalOwnChildren(int signal) noexcept
{
    const int list = ::open("/proc/thread-self/children", O_RDONLY | O_CLOEXEC);
    if (list < 0)
        return 0;
    int count = 0;
    long pid = 0;
    bool inNumber = false;
    char buffer[512];
    for (;;) {
        const ssize_t got = ::read(list, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        for (ssize_t i = 0; i < got; ++i) {
            if (buffer[i] >= '0' && buffer[i] <= '9') {
                pid = pid * 10 + (buffer[i] - '0');
                inNumber = true;
            } else if (inNumber) {
                ::kill(static_cast<pid_t>(pid), signal);
                ++count;
                pid = 0;
                inNumber = false;
            }
        }
    }
    if (inNumber) {
        ::kill(static_cast<pid_t>(pid), signal);
        ++count;
    }
    ::close(list);
    return count;
}

// The child leads its own session and group: while it is not reaped, that
// group's id can name nothing else. Orphans the program left (reparented to
// the guardian) are reached as its children.
void signalProgram(pid_t child, int signal) noexcept
{
    ::kill(-child, signal);
    ::kill(child, signal);
    signalOwnChildren(signal);
    // A stopped process handles SIGTERM only once it runs again.
    if (signal == SIGTERM) {
        ::kill(-child, SIGCONT);
        signalOwnChildren(SIGCONT);
    }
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
    const long long end = nowMs() + kSweepBoundMs;
    for (;;) {
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        if (signalOwnChildren(SIGKILL) == 0 || nowMs() >= end)
            return;
        // A pending SIGCHLD was blocked until here: no death is missed.
        const timespec span = spanUntil(end);
        ::ppoll(nullptr, 0, &span, &waiting);
    }
}

void readReport(int fd, ChildReport& report, std::size_t& got, bool& open) noexcept
{
    char* bytes = reinterpret_cast<char*>(&report);
    while (open) {
        const ssize_t count = ::read(fd, bytes + got, sizeof report - got);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return; // nothing yet
        if (count == 0)
            open = false;
        got += static_cast<std::size_t>(count);
        if (got == sizeof report)
            open = false;
    }
}

// Forked from us and staying with our ids: starts the child, bounds it, and
// ends everything it started, then reports and exits. A subreaper, so that
// no process of the program's tree can leave it by being orphaned.
[[noreturn]] void runGuardian(const ChildPlan& plan) noexcept
{
    GuardianReport outcome{Step::kGuardian, 0, 0, 0};
    keepOnly(plan.input, plan.output, plan.status);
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
    const pid_t child = ::fork();
    if (child == 0)
        runChild(plan, report[1]);
    const int forkError = errno;
    ::close(report[1]);
    ::close(plan.output);
    ::close(plan.input);
    if (child < 0) {
        outcome.error = forkError;
        writeWhole(plan.status, &outcome, sizeof outcome);
        ::_exit(0);
    }

    ChildReport failure{Step::kStarted, 0};
    std::size_t reportGot = 0;
    bool reportOpen = true;
    bool callerGone = false;
    enum class Phase { kRunning, kAsked, kKilled } phase = Phase::kRunning;
    long long killAt = 0;
    while (!childEnded(child)) {
        const long long now = nowMs();
        if (phase == Phase::kRunning && now >= deadline) {
            outcome.stopped = 1;
            signalProgram(child, SIGTERM);
            phase = Phase::kAsked;
            killAt = now + kProgramStopGraceMs;
        } else if (phase == Phase::kAsked && now >= killAt) {
            signalProgram(child, SIGKILL);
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
            readReport(report[0], failure, reportGot, reportOpen);
        if (watched[1].revents != 0) {
            callerGone = true;
            signalProgram(child, SIGKILL);
            phase = Phase::kKilled;
        }
    }
    // What is left of its group goes with it, also after a normal end.
    ::kill(-child, SIGKILL);
    int waitStatus = 0;
    while (::waitpid(child, &waitStatus, 0) < 0 && errno == EINTR) {
    }
    readReport(report[0], failure, reportGot, reportOpen);
    sweep(waiting);
    if (reportGot == sizeof failure) {
        outcome.step = failure.step;
        outcome.error = failure.error;
    } else {
        outcome.step = Step::kStarted;
    }
    outcome.waitStatus = waitStatus;
    writeWhole(plan.status, &outcome, sizeof outcome);
    ::_exit(0);
}

// --- Our side. ---

std::vector<std::string> mergedEnvironment(const std::map<std::string, std::string>& overrides, bool inherit)
{
    std::vector<std::string> entries;
    std::map<std::string, bool> replaced;
    for (char** entry = inherit ? environ : nullptr; entry && *entry; ++entry) {
        const std::string text(*entry);
        const std::string::size_type equals = text.find('=');
        const auto found = equals == std::string::npos ? overrides.end() : overrides.find(text.substr(0, equals));
        if (found == overrides.end()) {
            entries.push_back(text);
        } else if (!replaced[found->first]) {
            entries.push_back(found->first + "=" + found->second);
            replaced[found->first] = true;
        }
    }
    for (const auto& variable : overrides)
        if (!replaced[variable.first])
            entries.push_back(variable.first + "=" + variable.second);
    return entries;
}

void removeLoaderVariables(std::vector<std::string>& entries)
{
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [](const std::string& entry) {
                                     for (const char* variable : kLoaderVariables) {
                                         const std::size_t length = std::strlen(variable);
                                         if (entry.compare(0, length, variable) == 0 && entry.size() > length &&
                                             entry[length] == '=')
                                             return true;
                                     }
                                     return false;
                                 }),
                  entries.end());
}

// Absolute, because the child may start in another directory: a relative
// name must still mean what it means here.
std::string resolveProgram(const std::string& program, const std::vector<std::string>& environment)
{
    if (program.find('/') != std::string::npos)
        return Poco::Path(program).absolute().toString();
    std::string searchPath = "/usr/bin:/bin";
    for (const auto& entry : environment)
        if (entry.compare(0, 5, "PATH=") == 0)
            searchPath = entry.substr(5);
    Poco::Path found;
    if (program.empty() || !Poco::Path::find(searchPath, program, found))
        throw Poco::FileNotFoundException(program);
    return found.absolute().toString();
}

std::vector<char*> pointersTo(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (auto& text : texts)
        pointers.push_back(&text[0]);
    pointers.push_back(nullptr);
    return pointers;
}

[[noreturn]] void throwStartFailure(const GuardianReport& report, const std::string& program,
                                    const std::string& directory)
{
    const std::string reason = std::strerror(report.error);
    switch (report.step) {
    case Step::kEnterDirectory:
        throw Poco::PathNotFoundException("cannot enter working directory " + directory, reason);
    case Step::kTakeIds:
        throw Poco::NoPermissionException("cannot take the ids of the process to start " + program, reason);
    case Step::kNotSameFile:
        throw Poco::FileException(program, "not the file the process ran");
    case Step::kUntrusted:
        throw Poco::FileAccessDeniedException(
            program, core::utils::describe(static_cast<core::utils::OpenedProgramTrust>(report.error)));
    case Step::kOpen:
    case Step::kExec:
        if (report.error == ENOENT)
            throw Poco::FileNotFoundException(program);
        if (report.error == EACCES)
            throw Poco::FileAccessDeniedException(program);
        throw Poco::OpenFileException("Cannot start process " + program, reason);
    default:
        throw Poco::SystemException("Cannot start process " + program, reason);
    }
}

// Reads the program's output and the guardian's report until both end,
// within a bound that only a guardian which cannot run overruns; that one
// is killed. Answers whether the report came whole.
bool collect(const LaunchRequest& request, pid_t guardian, const Descriptor& output, const Descriptor& status,
             GuardianReport& report, LaunchOutcome& outcome)
{
    const long long bound =
        nowMs() + request.timeoutMs + kProgramStopGraceMs + kSweepBoundMs + kGuardianSlackMs;
    long long readUntil = bound;
    bool outputOpen = true;
    bool statusOpen = true;
    std::size_t reportGot = 0;
    char buffer[16384];
    while (outputOpen || statusOpen) {
        const long long left = (statusOpen ? bound : readUntil) - nowMs();
        if (left <= 0)
            break;
        pollfd watched[2] = {{outputOpen ? output.get() : -1, POLLIN, 0}, {statusOpen ? status.get() : -1, POLLIN, 0}};
        const int ready = ::poll(watched, 2, static_cast<int>(std::min(left, 60LL * 1000)));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        if (watched[0].revents != 0) {
            const ssize_t count = ::read(output.get(), buffer, sizeof buffer);
            if (count == 0 || (count < 0 && errno != EINTR && errno != EAGAIN)) {
                outputOpen = false;
            } else if (count > 0) {
                const std::size_t room = request.outputLimit - std::min(request.outputLimit, outcome.output.size());
                const std::size_t kept = std::min(room, static_cast<std::size_t>(count));
                outcome.output.append(buffer, kept);
                if (kept < static_cast<std::size_t>(count) && !outcome.truncated) {
                    outcome.truncated = true;
                    KS_LOG_WARNING(logger(), "Output of '%s' beyond %s bytes was dropped", request.program,
                                   std::to_string(request.outputLimit));
                }
            }
        }
        if (watched[1].revents != 0) {
            const ssize_t count = ::read(status.get(), reinterpret_cast<char*>(&report) + reportGot,
                                         reportGot < sizeof report ? sizeof report - reportGot : 0);
            if (count > 0)
                reportGot += static_cast<std::size_t>(count);
            if (count == 0 || reportGot == sizeof report || (count < 0 && errno != EINTR)) {
                statusOpen = false;
                readUntil = nowMs() + kReadGraceMs;
            }
        }
    }
    if (statusOpen)
        ::kill(guardian, SIGKILL);
    while (::waitpid(guardian, nullptr, 0) < 0 && errno == EINTR) {
    }
    return reportGot == sizeof report;
}

} // namespace

std::string whyNotStartedFor(const ProcessCredentials& process)
{
    if (!process.known)
        return "the ids of the process are not known";
    if (::geteuid() == 0 || process.realUid == ::geteuid())
        return std::string();
    return "the process is another user's (uid " + std::to_string(process.realUid) + ") and we are not root";
}

LaunchOutcome runProgram(const LaunchRequest& request)
{
    const ProcessCredentials* process = request.actingFor;
    if (process) {
        const std::string refusal = whyNotStartedFor(*process);
        if (!refusal.empty())
            throw Poco::NoPermissionException("Cannot start " + request.program + " for the process", refusal);
    }
    const bool asRoot = ::geteuid() == 0;
    const bool takeIds = process && asRoot && process->realUid != 0;
    // Root's own build runs its programs as root: only one nobody else can
    // have written, and no variable of the build may load code into it.
    const bool rootsOwnBuild = process && asRoot && process->realUid == 0;

    // A child with another user's ids gets none of our variables: they may
    // hold what only we should know.
    std::vector<std::string> variables = mergedEnvironment(request.environment, !takeIds);
    if (rootsOwnBuild)
        removeLoaderVariables(variables);
    const std::string path = resolveProgram(request.program, variables);
    std::vector<std::string> argumentTexts;
    argumentTexts.push_back(request.program);
    argumentTexts.insert(argumentTexts.end(), request.arguments.begin(), request.arguments.end());
    std::vector<char*> argv = pointersTo(argumentTexts);
    std::vector<char*> envp = pointersTo(variables);
    std::vector<gid_t> groups;
    if (takeIds)
        groups = process->groups;
    std::sort(groups.begin(), groups.end());
    std::vector<gid_t> groupsReadBack(groups.size());
    const ChildIds ids{takeIds ? process->realUid : 0, takeIds ? process->realGid : 0, groups.data(), groups.size(),
                       groupsReadBack.data()};
    // Acting for a process, never in our folder: what is there is ours.
    const std::string directory = request.workingDirectory.empty() && process ? "/" : request.workingDirectory;

    const Descriptor input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    int outputPipe[2] = {-1, -1};
    int statusPipe[2] = {-1, -1};
    if (!input || ::pipe2(outputPipe, O_CLOEXEC) != 0)
        throw Poco::SystemException("cannot prepare process start", std::strerror(errno));
    const Descriptor outputRead(outputPipe[0]);
    Descriptor outputWrite(outputPipe[1]);
    if (::pipe2(statusPipe, O_CLOEXEC) != 0)
        throw Poco::SystemException("cannot prepare process start", std::strerror(errno));
    const Descriptor statusRead(statusPipe[0]);
    Descriptor statusWrite(statusPipe[1]);

    const ChildPlan plan{path.c_str(),
                         argv.data(),
                         envp.data(),
                         directory.empty() ? nullptr : directory.c_str(),
                         request.rootWhenFolderRefused,
                         takeIds,
                         ids,
                         request.sameFileAs,
                         rootsOwnBuild,
                         request.timeoutMs,
                         input.get(),
                         outputWrite.get(),
                         statusWrite.get()};
    const pid_t guardian = ::fork();
    if (guardian == 0)
        runGuardian(plan);
    const int forkError = errno;
    outputWrite.reset();
    statusWrite.reset();
    if (guardian < 0)
        throw Poco::SystemException("Cannot start process " + request.program, std::strerror(forkError));

    LaunchOutcome outcome;
    GuardianReport report{Step::kGuardian, 0, 0, 0};
    if (!collect(request, guardian, outputRead, statusRead, report, outcome)) {
        // The guardian overran every bound and was killed with the program.
        outcome.exitCode = 256 + SIGKILL;
        outcome.stopped = true;
        return outcome;
    }
    if (report.step != Step::kStarted)
        throwStartFailure(report, request.program, directory);
    outcome.stopped = report.stopped != 0;
    if (WIFEXITED(report.waitStatus))
        outcome.exitCode = WEXITSTATUS(report.waitStatus);
    else
        outcome.exitCode = 256 + WTERMSIG(report.waitStatus);
    return outcome;
}

void stopChildrenBeforeExecForTests(bool stop)
{
    stopBeforeExec = stop;
}

} // namespace kestrin
} // namespace tarvo
