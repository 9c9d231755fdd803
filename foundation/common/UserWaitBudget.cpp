#include "UserWaitBudget.h"

#include "CutNotices.h"
#include "KsUtils.h"
#include "LogRecord.h"

#include <Poco/Format.h>
#include <Poco/Logger.h>

namespace tarvo {
namespace kestrin {

namespace {

// The source path this file's log records carry.
const char* const kLogSourcePath = "foundation/common/UserWaitBudget";

} // namespace

const UserWaitBudget::Spent UserWaitBudget::kOpenerWaits{
    "OpenerProcess", "Files of uid %u are no longer read in this run: waiting on its opener took all of its %d ms",
    "its opener's budget of %s of waits", "files it named were no longer read"};

UserWaitBudget::UserWaitBudget(uid_t uid, std::chrono::milliseconds budget, const Spent& spent)
    : _uid(uid), _budget(budget), _spent(spent), _left(budget)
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
        if (_left <= std::chrono::nanoseconds::zero())
            return;
        _left -= waited;
        if (_left > std::chrono::nanoseconds::zero())
            return;
        _left = std::chrono::nanoseconds::zero();
    }
    KS_LOG_ERROR(Poco::Logger::get(_spent.loggerName), _spent.logFormat, unsigned(_uid),
                 static_cast<int>(_budget.count()));
    CutNotices::record(_uid, Poco::format(_spent.capFormat, core::utils::durationText(_budget)), _spent.left);
}

bool UserWaitBudget::firstTimeLate()
{
    return !_lateNoted.exchange(true);
}

} // namespace kestrin
} // namespace tarvo
