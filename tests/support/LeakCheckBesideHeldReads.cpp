// LeakSanitizer's check at exit first stops every thread of the program. A
// reader given up on another process of the host (one stuck in execve, or
// behind its memory lock) sleeps in the kernel for as long as that process
// is stuck, and never stops: the program would never end. So the check is
// skipped, and said so, when a reader was given up and a thread of the
// program still sleeps in a call it could wait on. Linked into every test
// program of a build with AddressSanitizer.
#include "ProcessReads.h"

#include <sanitizer/lsan_interface.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Waits that stop for the check: a call a test's gate holds waits on a
// futex, and a given-up reader come back from its call parks in pause (or
// in what the C library makes of it).
bool stopsForTheCheck(long call)
{
#ifdef SYS_pause
    if (call == SYS_pause)
        return true;
#endif
    return call == SYS_futex || call == SYS_ppoll || call == SYS_rt_sigsuspend;
}

// Whether a thread of this program, other than the calling one, sleeps in
// any other call (or outside one, as in a fault), or cannot be told of.
bool threadMayNotStop()
{
    DIR* const tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr)
        return true;
    const long self = ::syscall(SYS_gettid);
    bool found = false;
    while (const dirent* entry = ::readdir(tasks)) {
        const long tid = std::strtol(entry->d_name, nullptr, 10);
        if (tid <= 0 || tid == self)
            continue;
        const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT)
            continue; // ended since
        char text[256] = {};
        const ssize_t length = fd < 0 ? -1 : ::read(fd, text, sizeof(text) - 1);
        if (fd >= 0)
            ::close(fd);
        char* end = text;
        const long call = length > 0 ? std::strtol(text, &end, 10) : -1;
        if (std::string(text, 7) == "running" || (end != text && stopsForTheCheck(call)))
            continue;
        found = true;
        break;
    }
    ::closedir(tasks);
    return found;
}

} // namespace

extern "C" int __lsan_is_turned_off()
{
    const unsigned givenUp = tarvo::kestrin::procread::threadsGivenUp();
    if (givenUp == 0 || !threadMayNotStop())
        return 0;
    std::fprintf(stderr,
                 "LeakSanitizer's check skipped: %u reads of other processes were given up in this program, and a "
                 "thread of it still sleeps in the kernel, where stopping it for the check would wait as long\n",
                 givenUp);
    return 1;
}
