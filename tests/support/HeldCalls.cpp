/*
 * Puts a gate in front of the openat, openat64, stat and stat64 calls of the program under test,
 * through the linker's wrap symbols: each __wrap_ function passes its path to holdIfHeld and then
 * makes the __real_ call with the same arguments. A HeldCalls publishes its path predicate and its
 * gate's waiter as the global hold and sets the armed flag. holdIfHeld copies that hold under the
 * mutex, makes a relative path whole from the folder of dirFd, and waits at the gate when the
 * predicate picks the path. HeldProcessReads narrows the predicate to /proc/PID/FILE paths.
 */
#include "HeldCalls.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdarg>
#include <cstdlib>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Which of each pair the code under test calls depends on the flags it was
// built with (large-file offsets or not): both are wrapped.
extern "C" {
// Under the linker's wrap option, calls to the plain names reach the __wrap_ functions, and the
// __real_ names reach the library's own.
int __real_openat(int dirFd, const char* path, int flags, ...);
int __wrap_openat(int dirFd, const char* path, int flags, ...);
int __real_openat64(int dirFd, const char* path, int flags, ...);
int __wrap_openat64(int dirFd, const char* path, int flags, ...);
int __real_stat(const char* path, struct stat* status);
int __wrap_stat(const char* path, struct stat* status);
int __real_stat64(const char* path, struct stat64* status);
int __wrap_stat64(const char* path, struct stat64* status);
}

namespace testsupport {

struct Gate::State {
    std::mutex mutex;
    std::condition_variable changed;
    unsigned entered = 0;
    bool open = false;
};

// The state is shared so that a waiter lambda keeps it alive after the Gate itself is destroyed.
Gate::Gate() : _state(std::make_shared<State>()) {}

Gate::~Gate()
{
    // Opening on destruction frees every thread still waiting.
    open();
}

std::function<void()> Gate::waiter() const
{
    // The lambda holds its own copy of the shared pointer, so a thread held here can outlive the
    // Gate.
    return [state = _state] {
        std::unique_lock<std::mutex> lock(state->mutex);
        ++state->entered;
        state->changed.notify_all();
        // The call is counted before it waits, so entered() shows it is held. Once open is set it
        // stays set, and later calls pass straight through.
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

// Held in the test's own process only: a child forked from it (an opener, a
// program's guardian) has a gate nobody opens.
struct Hold {
    HeldCalls::Held held;
    std::function<void()> wait;
    // The pid that armed the hold. holdIfHeld compares it with getpid, so that a forked child
    // passes through.
    pid_t process;
};

std::mutex gMutex;
std::shared_ptr<const Hold> gHold;
// Unset, a call costs one load.
std::atomic<bool> gArmed{false};

// The folder a call's path is relative to, as the kernel names it.
std::string folderOf(int dirFd)
{
    char target[PATH_MAX];
    if (dirFd == AT_FDCWD)
        return ::getcwd(target, sizeof(target)) ? std::string(target) : std::string();
    const std::string link = "/proc/self/fd/" + std::to_string(dirFd);
    const ssize_t length = ::readlink(link.c_str(), target, sizeof(target));
    // readlink does not end the text with a null, so the returned length bounds it. On failure the
    // folder is empty, and "a" becomes "/a".
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

// A call on a held path waits at the gate first, as the kernel's would.
void holdIfHeld(int dirFd, const char* path)
{
    if (!path || !gArmed.load(std::memory_order_acquire))
        return;
    // The copy taken under the mutex keeps the hold alive through the wait, even if ~HeldCalls
    // resets gHold meanwhile.
    std::shared_ptr<const Hold> hold;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        hold = gHold;
    }
    if (!hold || hold->process != ::getpid())
        return;
    // getcwd, readlink and the wait may all change errno. It is restored so the real call and its
    // caller see the value they had.
    const int saved = errno;
    if (hold->held(path[0] == '/' ? std::string(path) : folderOf(dirFd) + "/" + path))
        hold->wait();
    errno = saved;
}

mode_t modeOf(int flags, va_list arguments)
{
    // The mode argument exists only when O_CREAT or O_TMPFILE is given. O_TMPFILE spans several
    // bits, so its masked value must equal it whole. The mode is read as int because variadic
    // arguments are promoted; otherwise 0 is passed.
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(arguments, int))
                                                                       : 0;
}

// Of /proc/PID/FILE: the pid and the file; false for any other path.
bool procFile(const std::string& path, pid_t& pid, std::string& file)
{
    const std::string prefix = "/proc/";
    if (path.compare(0, prefix.size(), prefix) != 0)
        return false;
    const std::string::size_type slash = path.find('/', prefix.size());
    // For "/proc/123/cmdline", slash is at 9 and the digits run from 6 up to it, so pid is 123 and
    // file is "cmdline". "/proc/self/stat" fails on the 's', and "/proc/1/task/2/stat" fails on
    // the slash in file.
    if (slash == std::string::npos || slash == prefix.size() ||
        path.find_first_not_of("0123456789", prefix.size()) != slash)
        return false;
    file = path.substr(slash + 1);
    if (file.empty() || file.find('/') != std::string::npos)
        return false;
    pid = static_cast<pid_t>(std::atoi(path.c_str() + prefix.size()));
    return true;
}

} // namespace

HeldCalls::HeldCalls(Held held)
{
    std::lock_guard<std::mutex> lock(gMutex);
    // A second HeldCalls replaces the first one's hold.
    gHold = std::make_shared<const Hold>(Hold{std::move(held), _gate.waiter(), ::getpid()});
    gArmed.store(true, std::memory_order_release);
}

HeldCalls::~HeldCalls()
{
    {
        std::lock_guard<std::mutex> lock(gMutex);
        // The hold is disarmed and dropped before the gate opens, so new calls pass through.
        // Opening then frees those already waiting.
        gArmed.store(false, std::memory_order_release);
        gHold.reset();
    }
    _gate.open();
}

HeldProcessReads::HeldProcessReads(HeldFile held)
    : HeldCalls([held = std::move(held)](const std::string& path) {
          pid_t pid = 0;
          std::string file;
          // A path that is not /proc/PID/FILE is never held.
          return procFile(path, pid, file) && held(pid, file);
      })
{
}

HeldProcessReads::HeldFile HeldProcessReads::memoryOf(std::string name)
{
    return [name = std::move(name)](pid_t pid, const std::string& file) {
        if (file != "cmdline" && file != "environ")
            return false;
        // The kernel's name of the process, which answers however it is held.
        const std::string path = "/proc/" + std::to_string(pid) + "/comm";
        // The real open is called directly so this lookup does not enter holdIfHeld again.
        const int fd = __real_openat64(AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        char comm[64];
        const ssize_t length = ::read(fd, comm, sizeof(comm));
        ::close(fd);
        // comm ends in a newline, and the kernel cuts it to 15 characters, so a longer name never
        // matches.
        return length > 0 && std::string(comm, static_cast<std::size_t>(length)) == name + "\n";
    };
}

} // namespace testsupport

int __wrap_openat(int dirFd, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    // The mode is taken before the wait, while the variadic arguments are still available.
    const mode_t mode = testsupport::modeOf(flags, arguments);
    va_end(arguments);
    testsupport::holdIfHeld(dirFd, path);
    return __real_openat(dirFd, path, flags, mode);
}

int __wrap_openat64(int dirFd, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = testsupport::modeOf(flags, arguments);
    va_end(arguments);
    testsupport::holdIfHeld(dirFd, path);
    return __real_openat64(dirFd, path, flags, mode);
}

int __wrap_stat(const char* path, struct stat* status)
{
    testsupport::holdIfHeld(AT_FDCWD, path);
    return __real_stat(path, status);
}

int __wrap_stat64(const char* path, struct stat64* status)
{
    testsupport::holdIfHeld(AT_FDCWD, path);
    return __real_stat64(path, status);
}
