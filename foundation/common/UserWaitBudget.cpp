/*
 * Keeps one user's remaining wait under a mutex and reports, once, the charge that uses it up.
 */
#include "UserWaitBudget.h"

#include "CutNotices.h"
#include "KsUtils.h"
#include "LogRecord.h"

#include <Poco/Logger.h>

namespace tarvo {
namespace kestrin {

namespace {

// The source path this file's log records carry.
const char* const kLogSourcePath = "foundation/common/UserWaitBudget";

} // namespace

// _left starts as the whole budget, converted to nanoseconds.
UserWaitBudget::UserWaitBudget(uid_t uid, std::chrono::milliseconds budget)
    : _uid(uid), _budget(budget), _left(budget)
{
}

std::chrono::nanoseconds UserWaitBudget::left() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _left;
}

void UserWaitBudget::charge(std::chrono::nanoseconds waited)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Once nothing is left, later charges return at once, so only the crossing charge reports.
        // For example, with a 100 ms budget, a 60 ms charge leaves 40 ms; a 50 ms charge then
        // reaches -10 ms, is clamped to zero and reports; any further charge does nothing.
        if (_left <= std::chrono::nanoseconds::zero())
            return;
        _left -= waited;
        if (_left > std::chrono::nanoseconds::zero())
            return;
        _left = std::chrono::nanoseconds::zero();
    }
    // Logging and recording happen after the lock is released.
    KS_LOG_ERROR(Poco::Logger::get("OpenerProcess"),
                 "Files of uid %u are no longer read in this run: waiting on its opener took all of its %d ms",
                 unsigned(_uid), static_cast<int>(_budget.count()));
    CutNotices::record(_uid, "its opener's budget of " + core::utils::durationText(_budget) + " of waits",
                       "files it named were no longer read");
}

bool UserWaitBudget::firstTimeLate()
{
    // exchange returns the previous value, so only the first caller gets true, without taking the
    // mutex.
    return !_lateNoted.exchange(true);
}

} // namespace kestrin
} // namespace tarvo
