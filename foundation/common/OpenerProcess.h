// A process that holds only a monitored process's ids and opens for the
// reporter what that process named, so that the kernel, not our code, judges
// links, ACLs, /proc's rules and folders renamed meanwhile. Bytes come back,
// never a descriptor, and every wait on it is bounded: it runs as the user,
// who may stop it or make an open hang on a file system of their own.
#pragma once

#include "Descriptor.h"
#include "ProcessCredentials.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/types.h>

namespace tarvo {
namespace kestrin {

class OpenerProcess {
public:
    // What a read brought back: error 0, or the errno of the open or read
    // (ETIMEDOUT when the opener did not answer within its bound, EIO when
    // it could not be started or was given up on).
    struct Reading {
        int error = 0;
        std::string bytes;
        bool atEnd = false;
    };

    static constexpr std::chrono::milliseconds kReplyBound{10000};
    // Consecutive failures (no start, no answer in time) after which the
    // identity is given up on for the rest of the run.
    static constexpr int kFailuresBeforeGivingUp = 3;

    // Started on the first request, not here. Only real uid, real gid and
    // supplementary groups are taken.
    explicit OpenerProcess(const ProcessCredentials& ids, std::chrono::milliseconds replyBound = kReplyBound);
    ~OpenerProcess();
    OpenerProcess(const OpenerProcess&) = delete;
    OpenerProcess& operator=(const OpenerProcess&) = delete;

    // The opener of these ids for the run, shared by every thread.
    static std::shared_ptr<OpenerProcess> of(const ProcessCredentials& ids);
    // Ends every opener of the run and reaps it; the next need starts anew.
    static void endAll();

    // A regular file's first bytes: at most limit, and when lineFeeds is not
    // 0, no more than up to and including that many line feeds. atEnd when
    // the end of the file was reached and all of it was taken.
    [[nodiscard]] Reading read(const std::string& path, std::size_t limit, unsigned lineFeeds);
    // 0 when the path is a regular file these ids may open for reading,
    // otherwise an errno.
    [[nodiscard]] int mayRead(const std::string& path);
    // 0 when the path is a folder these ids may enter, otherwise an errno.
    [[nodiscard]] int mayEnter(const std::string& path);
    // The same for many paths at once, an answer for each in their order.
    [[nodiscard]] std::vector<int> mayReadEach(const std::vector<std::string>& paths);
    [[nodiscard]] std::vector<int> mayEnterEach(const std::vector<std::string>& paths);

    // The process now serving, or -1 when none runs.
    [[nodiscard]] pid_t pid() const;
    // Ends the process now serving, if any.
    void end();

private:
    [[nodiscard]] std::vector<int> askEach(unsigned kind, const std::vector<std::string>& paths);
    // One request, with its bound, its retry and the count of failures; an
    // answer of more than room bytes is not taken.
    [[nodiscard]] Reading ask(const std::string& message, const std::string& about, std::size_t room);
    [[nodiscard]] int exchange(const std::string& message, Reading& reading, std::size_t room);
    void noteFailure();
    [[nodiscard]] int start();
    void stop();

    uid_t _uid;
    gid_t _gid;
    std::vector<gid_t> _groups;
    std::chrono::milliseconds _bound;

    mutable std::mutex _mutex;
    pid_t _pid = -1;
    Descriptor _socket;
    int _failures = 0;
    std::vector<char> _reply; // one answer's message, kept for the run
};

} // namespace kestrin
} // namespace tarvo
