// The reading after ENTER shared out by user. The stages that read what a
// build named serve the users of its compiler groups in turn, and a group
// takes at most what is left of the bound's time and bytes divided by the
// users still to read: one user's slow or large files cut only that user's
// reads, and the users who want little get all they want.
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

namespace {

} // namespace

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
                     [this](uid_t one, uid_t other) { return _readingSpent[one] < _readingSpent[other]; });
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
    for (std::size_t at = 0; at < inTurn.size(); ++at) {
        const uid_t user = inTurn[at].first;
        if (readingBoundReached(stage, inTurn.size() - at, "groups")) {
            for (const auto& entry : left)
                if (entry.first != kUnknownUid && entry.second > 0)
                    CutNotices::record(entry.first, cap,
                                       Poco::format("%z compiler groups left unread by '%s'", entry.second,
                                                    std::string(stage)));
            return;
        }
        std::set<uid_t> wanting = laterStages;
        for (const auto& entry : left)
            if (entry.second > 0)
                wanting.insert(entry.first);
        const Clock::time_point began = Clock::now();
        const Clock::time_point end = began + (_readingDeadline - began) / static_cast<long>(wanting.size());
        const std::size_t bytesShare =
            (_readingBytes - std::min(_readingBytesTaken, _readingBytes)) / wanting.size();
        bool cut = false;
        std::size_t taken = 0;
        {
            const OpenerProcess::WaitLimit limit(end, bytesShare);
            read(*inTurn[at].second);
            taken = limit.bytesTaken();
            cut = limit.unanswered() && (Clock::now() >= end || taken >= bytesShare);
        }
        --left[user];
        _readingBytesTaken += taken;
        _readingSpent[user] += Clock::now() - began;
        if (cut && user != kUnknownUid)
            CutNotices::record(user, cap,
                               Poco::format("'%s' read compiler group '%s' only in part", std::string(stage),
                                            (*inTurn[at].second).get(kEntryName, "").asString()));
    }
}

} // namespace kestrin
} // namespace tarvo
