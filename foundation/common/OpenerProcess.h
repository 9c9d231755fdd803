// A process that holds only a monitored process's ids and opens for the
// reporter what that process named, so that the kernel, not our code, judges
// links, ACLs, /proc's rules and folders renamed meanwhile. Bytes come back,
// never a descriptor, and every wait on it is bounded: it runs as the user,
// who may stop it or make an open hang on a file system of their own. So is
// the sum of the waits over the run: one user's openers cannot cost the
// reporter more than that user's budget, however its answers and failures
// alternate, and whatever ids the user's processes took on.
#pragma once

#include "DeadlineMutex.h"
#include "Descriptor.h"
#include "HeldFileSystems.h"
#include "UserWaitBudget.h"
#include "OpenerService.h"
#include "ProcessCredentials.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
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
        // What the opener was opening held it: that place is refused from now on.
        bool held = false;
    };

    using Clock = std::chrono::steady_clock;

    // A reply slower than this is a failure, and so is an opener found
    // stopped or gone: each costs the whole bound from the budget.
    static constexpr std::chrono::milliseconds kReplyBound{1000};
    // What waiting on one real uid's openers may cost in all; once spent,
    // their requests are refused for the rest of the run.
    static constexpr std::chrono::milliseconds kWaitBudget{5000};
    // An answer as quick as this costs nothing: a build's thousands of
    // headers on a loaded host must not spend the budget.
    static constexpr std::chrono::milliseconds kFreeWait{20};

    // Within its scope no request of this thread waits past the deadline
    // (nor past that of an enclosing limit): a request it cuts short fails
    // with ETIMEDOUT. Lets a caller that must not stall, such as the
    // monitor's walk, bound what it waits for reads it does not make itself.
    // With an allowance of bytes, no request starts once the answers taken
    // in the scope (and in enclosing ones) reach it: one answer may pass it.
    class WaitLimit {
    public:
        explicit WaitLimit(Clock::time_point deadline, std::size_t bytes = SIZE_MAX);
        ~WaitLimit();
        WaitLimit(const WaitLimit&) = delete;
        WaitLimit& operator=(const WaitLimit&) = delete;

        Clock::time_point deadline() const { return _deadline; }
        // Whether some request in the scope went without an answer: cut
        // short, refused, or failed on the opener's side.
        bool unanswered() const { return _unanswered; }
        // The bytes of the answers taken in the scope.
        std::size_t bytesTaken() const { return _bytesTaken; }

        static WaitLimit* current();
        static void noteUnanswered();

    private:
        friend class OpenerProcess;
        // Whether this limit and the enclosing ones still admit bytes.
        bool bytesLeft() const;
        void noteBytes(std::size_t bytes);

        Clock::time_point _deadline;
        std::size_t _bytes;
        std::size_t _bytesTaken = 0;
        bool _unanswered = false;
        WaitLimit* _outer;
    };

    // Started on the first request, not here. Only real uid, real gid and
    // supplementary groups are taken. The first draws on a budget of its
    // own, the second on one it shares.
    explicit OpenerProcess(const ProcessCredentials& ids, std::chrono::milliseconds replyBound = kReplyBound,
                           std::chrono::milliseconds budget = kWaitBudget);
    OpenerProcess(const ProcessCredentials& ids, std::shared_ptr<UserWaitBudget> budget,
                  std::chrono::milliseconds replyBound = kReplyBound);
    ~OpenerProcess();
    OpenerProcess(const OpenerProcess&) = delete;
    OpenerProcess& operator=(const OpenerProcess&) = delete;

    // The opener of these ids for the run, shared by every thread; every
    // opener of one real uid draws on the same budget.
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
    // What a stat of each path finds, in their order, links followed or not;
    // a path not answered has only its errno.
    [[nodiscard]] std::vector<OpenerService::FileLook> lookEach(const std::vector<std::string>& paths,
                                                                bool followLinks);

    // The process now serving, or -1 when none runs.
    [[nodiscard]] pid_t pid() const;
    // What is left of the budget; zero once the user is refused.
    [[nodiscard]] std::chrono::milliseconds budgetLeft() const;
    // True only the first time in the run for the real uid: a caller that
    // found the user's answers late says so once.
    [[nodiscard]] bool firstTimeLate();
    // Ends the process now serving, if any.
    void end();

private:
    [[nodiscard]] std::vector<OpenerService::FileLook> askEach(unsigned kind, const std::vector<std::string>& paths,
                                                               bool followLinks);
    // Why a wait on the opener ended.
    enum class Wait { Answered, TimedOut, Stopped, Cut, Gone };

    // One request, with its bound, its retry and its cost to the budget; an
    // answer of more than room bytes is not taken.
    [[nodiscard]] Reading ask(const std::string& message, const std::string& about, std::size_t room);
    [[nodiscard]] Wait exchange(const std::string& message, Reading& reading, std::size_t room,
                                Clock::time_point deadline);
    [[nodiscard]] Wait receive(char* buffer, std::size_t size, Clock::time_point deadline, ssize_t& got);
    [[nodiscard]] Wait receiveReply(Clock::time_point deadline, OpenerService::ReplyHead& head, ssize_t& got);
    [[nodiscard]] Wait drain(Clock::time_point deadline);
    [[nodiscard]] Wait start(Clock::time_point deadline);
    void stop(std::chrono::milliseconds reapWait = std::chrono::milliseconds(1000));

    uid_t _uid;
    gid_t _gid;
    std::vector<gid_t> _groups;
    std::chrono::milliseconds _bound;
    std::shared_ptr<UserWaitBudget> _budget;

    // Timed: a caller under a WaitLimit does not queue behind another
    // thread's request for longer than its limit.
    mutable DeadlineMutex _mutex;
    pid_t _pid = -1;
    Descriptor _socket;
    // Answers still to come for requests their callers stopped waiting for,
    // the first of them the opener's word that it started, when owed.
    int _answersOwed = 0;
    bool _handshakeOwed = false;
    std::vector<char> _reply; // one answer's message, kept for the run
    // What the opener now serving is opening, shared with it.
    HeldFileSystems::OpeningNote* _note = nullptr;
};

} // namespace kestrin
} // namespace tarvo
