#include "ProcessWaitTimer.h"

#include "ChildIdentity.h"
#include "Descriptor.h"

#include <Poco/Exception.h>
#include <Poco/Path.h>
#include <Poco/Timestamp.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>

#include <fcntl.h>
#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarvo {
namespace kestrin {

namespace {

// POCO makes process handles only for the children it launched itself; its
// launcher cannot start a child in a process group of its own, give it
// /dev/null as input, take another user's ids, or tell a program that could
// not be started from one that ended with code 72, so our launcher wraps the
// handle itself.
class SpawnedProcessHandle : public Poco::ProcessHandle {
public:
    explicit SpawnedProcessHandle(pid_t pid)
        : Poco::ProcessHandle(new Poco::ProcessHandleImpl(pid))
    {
    }
};

void setCloseOnExec(int fd)
{
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0)
        throw Poco::SystemException("cannot mark pipe close-on-exec", std::strerror(errno));
}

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

bool takesIdsOf(const ProcessCredentials& process)
{
    return ::geteuid() == 0 && process.realUid != 0;
}

// What the child tells through its report pipe when it cannot exec.
struct StartFailure {
    enum Step : int { kPrepare, kTakeIds, kEnterDirectory, kExec } step;
    int error;
};

// Everything is prepared beforehand: after a fork in a program with threads
// the child may make async-signal-safe calls only.
struct ChildPlan {
    const char* path;
    char* const* argv;
    char* const* envp;
    const char* directory; // null: stays in ours
    bool takeIds;
    ChildIds ids;
    int input;
    int output;
    int report;
};

[[noreturn]] void runChild(const ChildPlan& plan)
{
    StartFailure failure{StartFailure::kPrepare, 0};
    sigset_t none;
    ::sigemptyset(&none);
    int error = leaveSession();
    if (error == 0 && (::sigprocmask(SIG_SETMASK, &none, nullptr) != 0 || ::dup2(plan.input, STDIN_FILENO) < 0 ||
                       ::dup2(plan.output, STDOUT_FILENO) < 0 || ::dup2(plan.output, STDERR_FILENO) < 0))
        error = errno;
    // None of our descriptors beyond the three may reach the program: one of
    // them could be what only we may read.
    if (error == 0)
        error = closeOnExecFrom(3);
    if (error != 0) {
        failure.error = error;
    } else if (plan.takeIds && (error = takeChildIds(plan.ids)) != 0) {
        failure = {StartFailure::kTakeIds, error};
    } else if (plan.directory && ::chdir(plan.directory) != 0) {
        // Entered by name, with the ids the program runs with.
        failure = {StartFailure::kEnterDirectory, errno};
    } else {
        ::execve(plan.path, plan.argv, plan.envp);
        failure = {StartFailure::kExec, errno};
    }
    while (::write(plan.report, &failure, sizeof failure) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

[[noreturn]] void throwStartFailure(const StartFailure& failure, const std::string& program,
                                    const std::string& directory)
{
    const std::string reason = std::strerror(failure.error);
    switch (failure.step) {
    case StartFailure::kEnterDirectory:
        throw Poco::PathNotFoundException("cannot enter working directory " + directory, reason);
    case StartFailure::kTakeIds:
        throw Poco::NoPermissionException("cannot take the ids of the process to start " + program, reason);
    case StartFailure::kExec:
        if (failure.error == ENOENT)
            throw Poco::FileNotFoundException(program);
        if (failure.error == EACCES)
            throw Poco::FileAccessDeniedException(program);
        throw Poco::OpenFileException("Cannot start process " + program, reason);
    default:
        throw Poco::SystemException("Cannot start process " + program, reason);
    }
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

Poco::ProcessHandle launchInProcessGroup(const std::string& program, const std::vector<std::string>& arguments,
                                         const std::map<std::string, std::string>& environment,
                                         Poco::Pipe& outputPipe, const std::string& workingDirectory,
                                         const ProcessCredentials* actingFor)
{
    // Our pipe ends must not leak into children that other threads start:
    // a stray copy of the write end would keep the pipe from ending.
    setCloseOnExec(outputPipe.readHandle());
    setCloseOnExec(outputPipe.writeHandle());

    bool takeIds = false;
    if (actingFor) {
        const std::string refusal = whyNotStartedFor(*actingFor);
        if (!refusal.empty()) {
            outputPipe.close(Poco::Pipe::CLOSE_WRITE);
            throw Poco::NoPermissionException("Cannot start " + program + " for the process", refusal);
        }
        takeIds = takesIdsOf(*actingFor);
    }

    // A child with another user's ids gets none of our variables: they may
    // hold what only we should know.
    std::vector<std::string> variables = mergedEnvironment(environment, !takeIds);
    const std::string path = resolveProgram(program, variables);
    std::vector<std::string> argumentTexts;
    argumentTexts.push_back(program);
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv = pointersTo(argumentTexts);
    std::vector<char*> envp = pointersTo(variables);
    std::vector<gid_t> groups;
    if (takeIds)
        groups = actingFor->groups;
    std::sort(groups.begin(), groups.end());
    std::vector<gid_t> groupsReadBack(groups.size());
    const ChildIds ids{takeIds ? actingFor->realUid : 0, takeIds ? actingFor->realGid : 0, groups.data(),
                       groups.size(), groupsReadBack.data()};

    Descriptor input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    int report[2];
    if (!input || ::pipe2(report, O_CLOEXEC) != 0) {
        const int error = errno;
        outputPipe.close(Poco::Pipe::CLOSE_WRITE);
        throw Poco::SystemException("cannot prepare process start", std::strerror(error));
    }
    const Descriptor reportRead(report[0]);
    const ChildPlan plan{path.c_str(),
                         argv.data(),
                         envp.data(),
                         workingDirectory.empty() ? nullptr : workingDirectory.c_str(),
                         takeIds,
                         ids,
                         input.get(),
                         outputPipe.writeHandle(),
                         report[1]};
    const pid_t pid = ::fork();
    if (pid == 0)
        runChild(plan);
    const int forkError = errno;
    ::close(report[1]);
    outputPipe.close(Poco::Pipe::CLOSE_WRITE);
    if (pid < 0)
        throw Poco::SystemException("Cannot start process " + program, std::strerror(forkError));

    // The report pipe closes at the exec; a report means there was none.
    StartFailure failure{StartFailure::kPrepare, 0};
    ssize_t got;
    do {
        got = ::read(reportRead.get(), &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(sizeof failure))
        return SpawnedProcessHandle(pid);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    throwStartFailure(failure, program, workingDirectory);
}

int runBounded(const std::string& program, const std::vector<std::string>& arguments,
               const std::map<std::string, std::string>& environment, const std::string& workingDirectory,
               std::string& output, long timeoutMs, const ProcessCredentials* actingFor)
{
    Poco::Pipe pipe;
    const Poco::ProcessHandle child =
        launchInProcessGroup(program, arguments, environment, pipe, workingDirectory, actingFor);
    ProcessWaitTimer timer(child, pipe, output, timeoutMs);
    return timer.wait();
}

ProcessWaitTimer::ProcessWaitTimer(const Poco::ProcessHandle& handle, long timeoutMs)
    : _handle(handle)
    , _timeoutMs(timeoutMs)
    , _timer(timeoutMs, 0)
{
}

ProcessWaitTimer::ProcessWaitTimer(const Poco::ProcessHandle& handle, Poco::Pipe& outputPipe, std::string& output,
                                   long timeoutMs)
    : _handle(handle)
    , _timeoutMs(timeoutMs)
    , _timer(timeoutMs, 0)
    , _pipe(&outputPipe)
    , _output(&output)
{
}

ProcessWaitTimer::~ProcessWaitTimer() = default;

int ProcessWaitTimer::wait()
{
    // The child is unreaped here, so its pid and the group it may lead are ours.
    _killGroup = ::getpgid(_handle.id()) == _handle.id();
    const Poco::Timestamp started;
    _timer.start(Poco::TimerCallback<ProcessWaitTimer>(*this, &ProcessWaitTimer::onTimer));

    std::exception_ptr readFailure;
    if (_pipe) {
        try {
            readOutput(started);
        } catch (...) {
            readFailure = std::current_exception();
        }
    }
    try {
        waitForExitWithoutReaping();
    } catch (...) {
        _timer.stop();
        throw;
    }
    // Reaping only after the timer has stopped (stop waits for a running
    // callback) keeps the kill from ever reaching a reused pid.
    _timer.stop();
    const int code = _handle.wait();
    if (readFailure)
        std::rethrow_exception(readFailure);
    return code;
}

void ProcessWaitTimer::onTimer(Poco::Timer& timer)
{
    // A failed signal (permission refused) stays here: wait() still ends when
    // the child does.
    const bool asked = _stopping.exchange(true);
    const int signal = asked ? SIGKILL : SIGTERM;
    if (_killGroup)
        ::kill(-_handle.id(), signal);
    else
        ::kill(_handle.id(), signal);
    timer.setPeriodicInterval(asked ? 0 : kStopGraceMs);
}

void ProcessWaitTimer::readOutput(const Poco::Timestamp& started)
{
    // POCO's pipe reads only block; poll bounds the wait for the next bytes.
    const Poco::Timestamp::TimeDiff bound =
        static_cast<Poco::Timestamp::TimeDiff>(_timeoutMs + kStopGraceMs + kReadGraceMs) * 1000;
    char buffer[8192];
    for (;;) {
        const Poco::Timestamp::TimeDiff elapsed = started.elapsed();
        if (elapsed >= bound)
            return;
        pollfd request = {_pipe->readHandle(), POLLIN, 0};
        const int ready = ::poll(&request, 1, static_cast<int>((bound - elapsed + 999) / 1000));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            throw Poco::SystemException("cannot poll a child's output", std::strerror(errno));
        }
        if (ready == 0)
            continue;
        const int count = _pipe->readBytes(buffer, sizeof buffer);
        if (count == 0)
            return;
        _output->append(buffer, static_cast<std::size_t>(count));
    }
}

void ProcessWaitTimer::waitForExitWithoutReaping()
{
    // WNOWAIT leaves the child a zombie: until it is reaped its pid cannot be
    // reused, so a late kill from the timer cannot reach another process.
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    while (::waitid(P_PID, static_cast<id_t>(_handle.id()), &info, WEXITED | WNOWAIT) != 0) {
        if (errno != EINTR)
            throw Poco::SystemException("Cannot wait for process", std::strerror(errno));
    }
}

} // namespace kestrin
} // namespace tarvo
