// Shells that wait on one pipe with long argument lists, started as a given
// user where the test is root; they live until the pipe's writing end closes,
// so a test's look at the host always finds them.
#pragma once

#include "Eventually.h"
#include "ExecDone.h"

#include <set>
#include <string>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

class WaitingShells {
public:
    WaitingShells()
    {
        int channel[2];
        if (::pipe2(channel, O_CLOEXEC) == 0) {
            _wait = channel[0];
            _release = channel[1];
        }
    }

    ~WaitingShells()
    {
        ::close(_release);
        ::close(_wait);
        for (pid_t pid : pids)
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
    }

    WaitingShells(const WaitingShells&) = delete;
    WaitingShells& operator=(const WaitingShells&) = delete;

    // The arguments `sh -c 'read line' sh <marker>` then blocks of letters
    // up to `bytes`.
    static std::vector<std::string> arguments(const std::string& marker, std::size_t bytes, std::size_t block = 4000)
    {
        std::vector<std::string> texts = {"sh", "-c", "read line", "sh", marker};
        for (std::size_t made = 0; made < bytes; made += block)
            texts.push_back(std::string(block - 1, char('a' + texts.size() % 26)));
        return texts;
    }

    // Answers once the shell runs, its arguments in place; -1 when it could
    // not be started. Only root takes on another user.
    pid_t start(uid_t user, const std::vector<std::string>& texts)
    {
        std::vector<char*> argv;
        for (const std::string& text : texts)
            argv.push_back(const_cast<char*>(text.c_str()));
        argv.push_back(nullptr);
        int started[2];
        if (_wait < 0 || ::pipe2(started, O_CLOEXEC) != 0)
            return -1;
        const gid_t group = user;
        const bool becomeUser = ::geteuid() == 0 && user != 0;
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::dup2(_wait, 0) == 0 && ::chdir("/") == 0 &&
                (!becomeUser || (::setgroups(1, &group) == 0 && ::setresgid(group, group, group) == 0 &&
                                 ::setresuid(user, user, user) == 0)))
                ::execv("/bin/sh", argv.data());
            const char failed = 1;
            (void)!::write(started[1], &failed, 1);
            ::_exit(127);
        }
        ::close(started[1]);
        char failed = 0;
        // The pipe closes at the exec: nothing is read then.
        const ssize_t got = pid > 0 ? ::read(started[0], &failed, 1) : 1;
        ::close(started[0]);
        if (pid > 0)
            pids.insert(pid);
        // The pipe closes before the exec lays out the arguments.
        return got == 0 && eventually([pid] { return execDone(pid); }) ? pid : -1;
    }

    pid_t start(uid_t user, const std::string& marker, std::size_t bytes)
    {
        return start(user, arguments(marker, bytes));
    }

    std::set<pid_t> pids;

private:
    int _wait = -1;
    int _release = -1;
};

} // namespace testsupport
