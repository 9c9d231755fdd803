// What a forked child of a test found, as text: for checks that must run
// with rights or a namespace the test process itself must not take.
#pragma once

#include <cerrno>
#include <functional>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

// Runs work in a forked child and answers the text it returned, once the
// child has ended; "no pipe" or "no child" when none could be made.
inline std::string answerOfChild(const std::function<std::string()>& work)
{
    int channel[2];
    if (::pipe(channel) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(channel[0]);
        ::close(channel[1]);
        return "no child";
    }
    if (child == 0) {
        ::close(channel[0]);
        const std::string answer = work();
        std::size_t written = 0;
        while (written < answer.size()) {
            const ssize_t count = ::write(channel[1], answer.data() + written, answer.size() - written);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                break;
            written += static_cast<std::size_t>(count);
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string answer;
    char buffer[4096];
    ssize_t count;
    while ((count = ::read(channel[0], buffer, sizeof buffer)) > 0 || (count < 0 && errno == EINTR))
        if (count > 0)
            answer.append(buffer, static_cast<std::size_t>(count));
    ::close(channel[0]);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return answer;
}

} // namespace testsupport
