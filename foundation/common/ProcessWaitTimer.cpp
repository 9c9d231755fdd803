#include "ProcessWaitTimer.h"

#include <Poco/Exception.h>
#include <Poco/Path.h>
#include <Poco/Timestamp.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarvo {
namespace kestrin {

namespace {

// POCO makes process handles only for the children it launched itself; its
// launcher cannot start a child in a process group of its own, give it
// /dev/null as input, or tell a program that could not be started from one
// that ended with code 72, so our launcher wraps the handle itself.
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

std::vector<std::string> mergedEnvironment(const std::map<std::string, std::string>& overrides)
{
    std::vector<std::string> entries;
    std::map<std::string, bool> replaced;
    for (char** entry = environ; entry && *entry; ++entry) {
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

struct DirectoryDescriptor {
    explicit DirectoryDescriptor(const std::string& path)
    {
        if (path.empty())
            return;
        fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            throw Poco::PathNotFoundException("cannot enter working directory " + path, std::strerror(errno));
    }
    ~DirectoryDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    DirectoryDescriptor(const DirectoryDescriptor&) = delete;
    DirectoryDescriptor& operator=(const DirectoryDescriptor&) = delete;

    int fd = -1;
};

std::vector<char*> pointersTo(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (auto& text : texts)
        pointers.push_back(&text[0]);
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

Poco::ProcessHandle launchInProcessGroup(const std::string& program, const std::vector<std::string>& arguments,
                                         const std::map<std::string, std::string>& environment,
                                         Poco::Pipe& outputPipe, const std::string& workingDirectory)
{
    // Our pipe ends must not leak into children that other threads start:
    // a stray copy of the write end would keep the pipe from ending.
    setCloseOnExec(outputPipe.readHandle());
    setCloseOnExec(outputPipe.writeHandle());

    std::vector<std::string> variables = mergedEnvironment(environment);
    const std::string path = resolveProgram(program, variables);
    std::vector<std::string> argumentTexts;
    argumentTexts.push_back(program);
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv = pointersTo(argumentTexts);
    std::vector<char*> envp = pointersTo(variables);

    // Entered through a descriptor opened here, so that a directory that
    // cannot be entered is told apart from a program that cannot be started.
    DirectoryDescriptor directory(workingDirectory);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (::posix_spawn_file_actions_init(&actions) != 0)
        throw Poco::SystemException("cannot prepare process start");
    if (::posix_spawnattr_init(&attributes) != 0) {
        ::posix_spawn_file_actions_destroy(&actions);
        throw Poco::SystemException("cannot prepare process start");
    }
    int rc = ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (rc == 0 && directory.fd >= 0)
        rc = ::posix_spawn_file_actions_addfchdir_np(&actions, directory.fd);
    if (rc == 0)
        rc = ::posix_spawn_file_actions_adddup2(&actions, outputPipe.writeHandle(), STDOUT_FILENO);
    if (rc == 0)
        rc = ::posix_spawn_file_actions_adddup2(&actions, outputPipe.writeHandle(), STDERR_FILENO);
    if (rc == 0)
        rc = ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    if (rc == 0)
        rc = ::posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    if (rc == 0)
        rc = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), envp.data());
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    outputPipe.close(Poco::Pipe::CLOSE_WRITE);

    switch (rc) {
    case 0:
        return SpawnedProcessHandle(pid);
    case ENOENT:
        throw Poco::FileNotFoundException(program);
    case EACCES:
        throw Poco::FileAccessDeniedException(program);
    default:
        throw Poco::SystemException("Cannot start process " + program, std::strerror(rc));
    }
}

int runBounded(const std::string& program, const std::vector<std::string>& arguments,
               const std::map<std::string, std::string>& environment, const std::string& workingDirectory,
               std::string& output, long timeoutMs)
{
    Poco::Pipe pipe;
    const Poco::ProcessHandle child = launchInProcessGroup(program, arguments, environment, pipe, workingDirectory);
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
    // A failed kill (permission refused) stays here: wait() still ends when the
    // child does.
    try {
        if (_killGroup)
            ::kill(-_handle.id(), SIGKILL);
        else
            Poco::Process::kill(_handle.id());
    } catch (...) {
    }
    timer.restart(0);
}

void ProcessWaitTimer::readOutput(const Poco::Timestamp& started)
{
    // POCO's pipe reads only block; poll bounds the wait for the next bytes.
    const Poco::Timestamp::TimeDiff bound = static_cast<Poco::Timestamp::TimeDiff>(_timeoutMs + kReadGraceMs) * 1000;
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
