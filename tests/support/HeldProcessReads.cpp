/*
 * Holds opens of /proc/PID/FILE paths by wrapping openat and openat64 through the linker. Each
 * __wrap_ function reads the optional mode, passes the path to holdIfHeld, then calls the __real_
 * library function. A HeldProcessReads stores its pid-and-file predicate together with its gate's
 * waiter as the global hold, then sets the armed flag. holdIfHeld fetches that hold, makes the
 * path whole against dirFd, splits it into pid and file, and waits at the gate when the predicate
 * picks them. errno is restored afterwards.
 */
#include "HeldProcessReads.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdarg>
#include <cstdlib>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

// Which of the two the code under test calls depends on the flags it was
// built with (large-file offsets or not): both are wrapped.
extern "C" {
// With the linker's wrap option, openat reaches __wrap_openat, and __real_openat reaches the
// library's function.
int __real_openat(int dirFd, const char* path, int flags, ...);
int __wrap_openat(int dirFd, const char* path, int flags, ...);
int __real_openat64(int dirFd, const char* path, int flags, ...);
int __wrap_openat64(int dirFd, const char* path, int flags, ...);
}

namespace testsupport {

struct Gate::State {
    std::mutex mutex;
    std::condition_variable changed;
    unsigned entered = 0;
    bool open = false;
};

// The shared state outlives the Gate as long as any waiter lambda still holds it.
Gate::Gate() : _state(std::make_shared<State>()) {}

Gate::~Gate()
{
    // Destruction opens the gate, so no held open stays blocked for good.
    open();
}

std::function<void()> Gate::waiter() const
{
    // The captured copy of the shared pointer keeps the mutex and condition alive while a thread
    // waits here.
    return [state = _state] {
        std::unique_lock<std::mutex> lock(state->mutex);
        ++state->entered;
        state->changed.notify_all();
        // The open is counted before the wait so a test can see it arrived. The predicate guards
        // against spurious wakeups.
        state->changed.wait(lock, [&] { return state->open; });
    };
}

unsigned Gate::entered() const
{
    std::lock_guard<std::mutex> lock(_state->mutex);
    return _state->entered;
}

void Gate::open()
{
    std::lock_guard<std::mutex> lock(_state->mutex);
    _state->open = true;
    _state->changed.notify_all();
}

namespace {

struct Hold {
    HeldProcessReads::Held held;
    std::function<void()> wait;
};

std::mutex gMutex;
std::shared_ptr<const Hold> gHold;
// Unset, an open costs one load.
std::atomic<bool> gArmed{false};

std::shared_ptr<const Hold> currentHold()
{
    // While the flag is unset, the mutex is never taken.
    if (!gArmed.load(std::memory_order_acquire))
        return nullptr;
    std::lock_guard<std::mutex> lock(gMutex);
    // The returned copy keeps the hold valid through the wait, even if the destructor resets
    // gHold.
    return gHold;
}

// The folder an open is relative to, as the kernel names it.
std::string folderOf(int dirFd)
{
    char target[PATH_MAX];
    if (dirFd == AT_FDCWD)
        return ::getcwd(target, sizeof(target)) ? std::string(target) : std::string();
    const std::string link = "/proc/self/fd/" + std::to_string(dirFd);
    const ssize_t length = ::readlink(link.c_str(), target, sizeof(target));
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

// Of /proc/PID/FILE: the pid and the file; false for any other path.
bool procFile(int dirFd, const char* path, pid_t& pid, std::string& file)
{
    // A relative path is made whole from the folder of dirFd. When that folder cannot be named,
    // "a" becomes "/a".
    const std::string whole = path[0] == '/' ? std::string(path) : folderOf(dirFd) + "/" + path;
    const std::string prefix = "/proc/";
    if (whole.compare(0, prefix.size(), prefix) != 0)
        return false;
    const std::string::size_type slash = whole.find('/', prefix.size());
    // Only digits may lie between "/proc/" and the next slash: "/proc/42/environ" gives pid 42 and
    // file "environ", while "/proc/self/environ" is refused.
    if (slash == std::string::npos || slash == prefix.size() ||
        whole.find_first_not_of("0123456789", prefix.size()) != slash)
        return false;
    file = whole.substr(slash + 1);
    // A deeper path such as "/proc/42/task/42/stat" is refused.
    if (file.empty() || file.find('/') != std::string::npos)
        return false;
    pid = static_cast<pid_t>(std::atoi(whole.c_str() + prefix.size()));
    return true;
}

} // namespace

HeldProcessReads::HeldProcessReads(Held held)
{
    std::lock_guard<std::mutex> lock(gMutex);
    // A second HeldProcessReads replaces the earlier hold.
    gHold = std::make_shared<const Hold>(Hold{std::move(held), _gate.waiter()});
    gArmed.store(true, std::memory_order_release);
}

HeldProcessReads::~HeldProcessReads()
{
    {
        std::lock_guard<std::mutex> lock(gMutex);
        // The flag is cleared and the hold dropped before the gate opens, so later opens pass
        // through and those waiting are freed.
        gArmed.store(false, std::memory_order_release);
        gHold.reset();
    }
    _gate.open();
}

HeldProcessReads::Held HeldProcessReads::memoryOf(std::string name)
{
    return [name = std::move(name)](pid_t pid, const std::string& file) {
        if (file != "cmdline" && file != "environ")
            return false;
        // The kernel's name of the process, which answers however it is held.
        const std::string path = "/proc/" + std::to_string(pid) + "/comm";
        // The real open is used so the check does not pass through holdIfHeld again.
        const int fd = __real_openat64(AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        char comm[64];
        const ssize_t length = ::read(fd, comm, sizeof(comm));
        ::close(fd);
        // comm carries a trailing newline and at most 15 characters of name, so a longer name
        // never matches.
        return length > 0 && std::string(comm, static_cast<std::size_t>(length)) == name + "\n";
    };
}

} // namespace testsupport

namespace {

mode_t modeOf(int flags, va_list arguments)
{
    // A mode argument follows the flags only for O_CREAT or the whole O_TMPFILE bit set. It is
    // promoted to int, so it is read as int.
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(arguments, int))
                                                                       : 0;
}

// An open of a held process's file waits at the gate first, as the kernel's
// would.
void holdIfHeld(int dirFd, const char* path)
{
    const auto hold = testsupport::currentHold();
    if (!hold)
        return;
    // Resolving the path and waiting may change errno. It is put back so the real open runs with
    // the caller's value.
    const int saved = errno;
    pid_t pid = 0;
    std::string file;
    if (path && testsupport::procFile(dirFd, path, pid, file) && hold->held(pid, file))
        hold->wait();
    errno = saved;
}

} // namespace

int __wrap_openat(int dirFd, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    // The mode is read before any wait, while the variadic arguments are open.
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    holdIfHeld(dirFd, path);
    return __real_openat(dirFd, path, flags, mode);
}

int __wrap_openat64(int dirFd, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    holdIfHeld(dirFd, path);
    return __real_openat64(dirFd, path, flags, mode);
}
