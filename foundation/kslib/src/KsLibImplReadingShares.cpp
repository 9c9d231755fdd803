// The reading after ENTER shared out by user. The stages that read what a
// build named serve the users of its compiler groups in turn, and a turn
// takes at most an equal part of what the users done before left of the
// bound's time and bytes, less what its user spent already. What a user
// overruns is charged to that user alone and lengthens the run: one user's
// slow or large files cut only that user's reads, and the users who want
// little get all they want.
#include "KsLibImpl.h"

#include "CutNotices.h"
#include "KsLibImplInternals.h"
#include "KsUtils.h"
#include "OpenerProcess.h"
#include "WorkingDocumentKeys.h"

#include <Poco/Format.h>

#include <algorithm>
#include <deque>

#include <unistd.h>

namespace tarvo {
namespace kestrin {

using namespace constants;
using Clock = std::chrono::steady_clock;

KsLibImpl::ReadingTurn KsLibImpl::readingTurnOf(uid_t user, const std::set<uid_t>& wanting) const
{
    // A user done counts only what its turns gave it, so the part of those
    // still reading never shrinks: one's overrun is no other's loss.
    Clock::duration countedByDone = Clock::duration::zero();
    std::size_t bytesByDone = 0;
    for (const auto& entry : _readingAccounts) {
        if (wanting.count(entry.first) != 0)
            continue;
        countedByDone += entry.second.counted;
        bytesByDone += entry.second.bytesCounted;
    }
    const Clock::duration bound = _readingBound;
    const auto users = static_cast<long>(std::max<std::size_t>(wanting.size(), 1));
    const Clock::duration part = (bound - std::min(bound, countedByDone)) / users;
    const std::size_t bytesPart =
        (_readingBytes - std::min(_readingBytes, bytesByDone)) / static_cast<std::size_t>(users);
    const auto own = _readingAccounts.find(user);
    const ReadingAccount spent = own == _readingAccounts.end() ? ReadingAccount() : own->second;
    return {part > spent.spent ? part - spent.spent : Clock::duration::zero(),
            bytesPart > spent.bytes ? bytesPart - spent.bytes : 0};
}

void KsLibImpl::chargeReading(uid_t user, const ReadingTurn& given, Clock::duration spent, std::size_t bytes)
{
    ReadingAccount& account = _readingAccounts[user];
    account.spent += spent;
    account.counted += std::min(spent, given.time);
    account.bytes += bytes;
    account.bytesCounted += std::min(bytes, given.bytes);
}

void KsLibImpl::logReadingBoundReached(const char* stage, std::size_t left, const char* what) const
{
    KS_LOG_WARNING(detail::implLogger(), "Reading for the build reached its bound of %d ms: '%s' leaves %z %s unread",
                   static_cast<int>(_readingBound.count()), std::string(stage), left, std::string(what));
}

std::string KsLibImpl::readingShareCap() const
{
    return Poco::format("its share of the reading after ENTER (%s and %s in all)",
                        core::utils::durationText(_readingBound),
                        core::utils::sizeText(_readingBytes));
}

std::set<uid_t> KsLibImpl::readersOfGroups()
{
    std::set<uid_t> users;
    for (const Json::Value& group : getCompilersToolsGroupsCollectionNode())
        users.insert(detail::userOfGroup(group));
    return users;
}

std::set<uid_t> KsLibImpl::readersOfProject()
{
    const Json::Value& projectInfo = _workingJson[kProjectInfoSection];
    if (!projectInfo.isObject() || !projectInfo[kProjectFile].isString() || projectInfo[kProjectFile].asString().empty())
        return {};
    return {::geteuid()};
}

void KsLibImpl::readGroupsInTurn(const char* stage, const std::set<uid_t>& laterStages,
                                 const std::function<void(Json::Value&)>& read)
{
    std::map<uid_t, std::deque<Json::Value*>> waiting;
    for (Json::Value& group : getCompilersToolsGroupsCollectionNode())
        waiting[detail::userOfGroup(group)].push_back(&group);
    std::vector<uid_t> users;
    for (const auto& entry : waiting)
        users.push_back(entry.first);
    std::stable_sort(users.begin(), users.end(),
                     [this](uid_t one, uid_t other) {
                         return _readingAccounts[one].spent < _readingAccounts[other].spent;
                     });
    std::vector<std::pair<uid_t, Json::Value*>> inTurn;
    for (bool more = true; more;) {
        more = false;
        for (uid_t user : users) {
            std::deque<Json::Value*>& groups = waiting[user];
            if (groups.empty())
                continue;
            inTurn.emplace_back(user, groups.front());
            groups.pop_front();
            more = true;
        }
    }
    std::map<uid_t, std::size_t> left;
    for (const auto& turn : inTurn)
        ++left[turn.first];

    const std::string cap = readingShareCap();
    // Groups whose user had nothing of its share left at their turn.
    std::map<uid_t, std::size_t> unread;
    for (const auto& turn : inTurn) {
        const uid_t user = turn.first;
        std::set<uid_t> wanting = laterStages;
        for (const auto& entry : left)
            if (entry.second > 0)
                wanting.insert(entry.first);
        --left[user];
        const ReadingTurn given = readingTurnOf(user, wanting);
        if (given.time <= Clock::duration::zero() || given.bytes == 0) {
            ++unread[user];
            continue;
        }
        const Clock::time_point began = _readingClock();
        bool cut = false;
        std::size_t taken = 0;
        {
            const OpenerProcess::WaitLimit limit(Clock::now() + given.time, given.bytes);
            read(*turn.second);
            taken = limit.bytesTaken();
            cut = limit.unanswered() && (_readingClock() - began >= given.time || taken >= given.bytes);
        }
        chargeReading(user, given, _readingClock() - began, taken);
        if (cut && user != kUnknownUid)
            CutNotices::record(user, cap,
                               Poco::format("'%s' read compiler group '%s' only in part", std::string(stage),
                                            (*turn.second).get(kEntryName, "").asString()));
    }
    std::size_t groupsUnread = 0;
    for (const auto& entry : unread) {
        groupsUnread += entry.second;
        if (entry.first != kUnknownUid)
            CutNotices::record(entry.first, cap,
                               Poco::format("%z compiler groups left unread by '%s'", entry.second,
                                            std::string(stage)));
    }
    if (groupsUnread > 0)
        logReadingBoundReached(stage, groupsUnread, "groups");
}

} // namespace kestrin
} // namespace tarvo
