// What waiting on one user may cost the reporter in the whole run, one budget
// per kind of wait: on the user's openers, on reads of its processes' memory.
// A user's processes may run with other effective ids and groups (set-id
// programs), each served by an opener of its own; all of them draw on the
// one budget of their real uid, and the user is told once that it is spent.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>

#include <sys/types.h>

namespace tarvo {
namespace kestrin {

class UserWaitBudget {
public:
    // How the log and the user's notice name what a spent budget stops.
    struct Spent {
        const char* loggerName;
        // Formatted with the uid and the budget in milliseconds.
        const char* logFormat;
        // The notice's cap, with the budget's length in words, and what was left out.
        const char* capFormat;
        const char* left;
    };
    static const Spent kOpenerWaits;

    UserWaitBudget(uid_t uid, std::chrono::milliseconds budget, const Spent& spent = kOpenerWaits);
    UserWaitBudget(const UserWaitBudget&) = delete;
    UserWaitBudget& operator=(const UserWaitBudget&) = delete;

    [[nodiscard]] std::chrono::nanoseconds left() const;
    // Takes the wait from what is left; the wait that spends the last of it
    // logs so and records the user's cut notice, once.
    void charge(std::chrono::nanoseconds waited);
    // True only the first time: a caller that found the user's answers late
    // says so once for all of the user's openers.
    [[nodiscard]] bool firstTimeLate();

private:
    const uid_t _uid;
    const std::chrono::milliseconds _budget;
    const Spent& _spent;
    mutable std::mutex _mutex;
    std::chrono::nanoseconds _left;
    std::atomic<bool> _lateNoted{false};
};

} // namespace kestrin
} // namespace tarvo
