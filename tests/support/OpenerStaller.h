// A user who stalls the reporter's opener of their ids: a child with their
// ids stops each such opener it finds (a process of theirs, child of the
// reporter, leader of its own session) and resumes it a little before the
// opener's reply bound, as the user of a shared build host can.
#pragma once

#include "ChildIdentity.h"
#include "OpenerProcess.h"
#include "ProcessCredentials.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace testsupport {

class OpenerStaller {
public:
    // Starts stalling the openers `reporter` runs for `as`.
    OpenerStaller(const tarvo::kestrin::ProcessCredentials& as, pid_t reporter)
    {
        std::vector<gid_t> groups = as.groups;
        std::vector<gid_t> readBack(groups.size());
        const tarvo::kestrin::ChildIds ids{as.realUid, as.realGid, groups.data(), groups.size(), readBack.data()};
        const long holdMs = tarvo::kestrin::OpenerProcess::kReplyBound.count() - 100;
        _pid = ::fork();
        if (_pid != 0)
            return;
        // The reporter may run threads: only system calls from here on.
        if (tarvo::kestrin::takeChildIds(ids) != 0 || ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0)
            ::_exit(1);
        stallForEver(reporter, holdMs);
    }

    ~OpenerStaller()
    {
        if (_pid > 0) {
            ::kill(_pid, SIGKILL);
            ::waitpid(_pid, nullptr, 0);
        }
    }

    OpenerStaller(const OpenerStaller&) = delete;
    OpenerStaller& operator=(const OpenerStaller&) = delete;

    bool started() const { return _pid > 0; }

private:
    struct Held {
        pid_t pid;
        long since;
    };

    static long nowMs()
    {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        return now.tv_sec * 1000 + now.tv_nsec / 1000000;
    }

    // The number after `key` in the status text, or -1.
    static long statusNumber(const char* text, const char* key)
    {
        const char* at = std::strstr(text, key);
        return at ? std::strtol(at + std::strlen(key), nullptr, 10) : -1;
    }

    // Whether the process of that /proc entry is an opener that reporter
    // started and that is not stopped yet; whose it is, the kill judges. Its
    // status tells, which answers however stuck another process of the host
    // is (its stat may not).
    static bool runningOpener(int proc, const char* name, pid_t reporter, pid_t pid)
    {
        // A pid has at most ten digits.
        char path[32] = {};
        std::size_t length = 0;
        for (; name[length] != '\0' && length < 16; ++length)
            path[length] = name[length];
        std::memcpy(path + length, "/status", 8);
        const int fd = ::openat(proc, path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        char text[2048];
        const ssize_t got = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        if (got <= 0)
            return false;
        text[got] = '\0';
        const char* state = std::strstr(text, "\nState:\t");
        return state && state[8] != 'T' && statusNumber(text, "\nPPid:\t") == reporter &&
               statusNumber(text, "\nNSsid:\t") == pid;
    }

    [[noreturn]] static void stallForEver(pid_t reporter, long holdMs)
    {
        Held held[64] = {};
        const timespec pause{0, 2 * 1000 * 1000};
        for (;;) {
            const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            char entries[8192];
            long got;
            while (proc >= 0 && (got = ::syscall(SYS_getdents64, proc, entries, sizeof entries)) > 0) {
                for (long at = 0; at < got;) {
                    const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
                    at += entry->d_reclen;
                    const pid_t pid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
                    if (pid <= 0 || !runningOpener(proc, entry->d_name, reporter, pid))
                        continue;
                    for (Held& slot : held)
                        if (slot.pid == 0 || slot.pid == pid) {
                            if (::kill(pid, SIGSTOP) == 0)
                                slot = Held{pid, nowMs()};
                            break;
                        }
                }
            }
            if (proc >= 0)
                ::close(proc);
            for (Held& slot : held)
                if (slot.pid != 0 && nowMs() - slot.since >= holdMs) {
                    ::kill(slot.pid, SIGCONT);
                    slot.pid = 0;
                }
            ::nanosleep(&pause, nullptr);
        }
    }

    pid_t _pid = -1;
};

} // namespace testsupport
