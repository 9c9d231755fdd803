// An X server of the test's own (Xvfb on the first free display number), so
// that drawing can be checked where no display is given, as in CI.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace testsupport {

class PrivateDisplay {
public:
    // Returns once the server accepts clients; DISPLAY then names it.
    PrivateDisplay()
    {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        _pid = fork();
        if (_pid == 0) {
            close(ready[0]);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            const std::string fd = std::to_string(ready[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(ready[1]);
        // The server writes its number when it is ready, or dies and the pipe closes.
        std::string number;
        char c;
        while (_pid > 0 && read(ready[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(ready[0]);
        if (!number.empty()) {
            _name = ":" + number;
            setenv("DISPLAY", _name.c_str(), 1);
        }
    }

    ~PrivateDisplay()
    {
        if (_pid <= 0)
            return;
        kill(_pid, SIGTERM);
        waitpid(_pid, nullptr, 0);
    }

    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    bool started() const { return !_name.empty(); }
    const std::string& name() const { return _name; }

private:
    pid_t _pid = -1;
    std::string _name;
};

} // namespace testsupport
