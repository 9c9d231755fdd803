// What waiting on one user's openers may cost the reporter in the whole run.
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
    UserWaitBudget(uid_t uid, std::chrono::milliseconds budget);
    UserWaitBudget(const UserWaitBudget&) = delete;
    UserWaitBudget& operator=(const UserWaitBudget&) = delete;

    [[nodiscard]] uid_t uid() const { return _uid; }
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
    mutable std::mutex _mutex;
    std::chrono::nanoseconds _left;
    std::atomic<bool> _lateNoted{false};
};

} // namespace kestrin
} // namespace tarvo
