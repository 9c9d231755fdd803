/*
 * Keeps one process-wide list of cut notices behind a mutex: record and recordAccount add to it,
 * and all, lines and clear read or empty it. record looks the user's passwd name up between two
 * locked duplicate checks. A slow lookup therefore never holds the mutex, and two threads racing
 * on the same uid and cap still add a single notice. recordAccount never asks the passwd database;
 * it gathers every uid a cap cut into that cap's one counted notice. lineOf builds the sentence
 * that is shown for each notice.
 */
#include "CutNotices.h"

#include "KsUtils.h"
#include "LogRecord.h"
#include "ProcessCredentials.h"

#include <Poco/Logger.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace tarvo {
namespace kestrin {

// The source path this file's log records carry.
const char* const kLogSourcePath = "foundation/common/CutNotices";

namespace {

struct Recorded {
    std::mutex mutex;
    std::vector<CutNotice> notices;
};

Recorded& recorded()
{
    // Never destroyed: threads may still record while the program exits.
    static Recorded* const instance = new Recorded;
    return *instance;
}

// The accounts a notice counted that a line names by number.
const std::size_t kAccountsNamed = 5;

// A single account is named the way whose names it; more are listed by number up to
// kAccountsNamed. For example, 7 accounts give "7 users (uid 1, uid 2, uid 3, uid 4, uid 5, ...)".
std::string whoseAccounts(const std::vector<uid_t>& accounts)
{
    if (accounts.size() == 1)
        return CutNotices::whose(accounts.front());
    std::string named;
    for (std::size_t i = 0; i < accounts.size() && i < kAccountsNamed; ++i)
        named += (i == 0 ? "" : ", ") + std::string("uid ") + std::to_string(accounts[i]);
    if (accounts.size() > kAccountsNamed)
        named += ", ...";
    return std::to_string(accounts.size()) + " users (" + named + ")";
}

std::string lineOf(const CutNotice& notice)
{
    // A counted notice is named from accounts, which keeps growing after the notice is made, while
    // its whose field names only the first uid.
    const std::string whose = notice.accounts.empty() ? notice.whose : whoseAccounts(notice.accounts);
    std::string line = "Data of " + whose + " was cut by " + notice.cap + ": " + notice.left + ".";
    core::utils::convertToShownUtf8(line, '?');
    return line;
}

} // namespace

std::string CutNotices::whose(uid_t uid)
{
    // Processes whose ids could not be read share one account.
    if (uid == kUnknownUid)
        return "processes whose user is unknown";
    const std::string number = "uid " + std::to_string(uid);
    // sysconf answers -1 when the system sets no limit, so a 16384-byte buffer is used then.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A failed lookup, a missing entry or an empty name all fall back to the bare number.
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_name ||
        !*found->pw_name)
        return number;
    return std::string(found->pw_name) + " (" + number + ")";
}

void CutNotices::record(uid_t uid, const std::string& cap, const std::string& left)
{
    Recorded& all = recorded();
    {
        std::lock_guard<std::mutex> lock(all.mutex);
        for (const CutNotice& notice : all.notices)
            if (notice.uid == uid && notice.cap == cap)
                return;
    }
    // The name is looked up outside the lock: the passwd database may be slow.
    CutNotice notice{uid, whose(uid), cap, left, {}};
    {
        std::lock_guard<std::mutex> lock(all.mutex);
        // Checked again because another thread may have added this notice while the name was being
        // looked up.
        for (const CutNotice& earlier : all.notices)
            if (earlier.uid == uid && earlier.cap == cap)
                return;
        all.notices.push_back(notice);
    }
    // Logged after the lock is released, and only by the thread whose notice was kept.
    KS_LOG_WARNING(Poco::Logger::get("CutNotices"), lineOf(notice));
}

void CutNotices::recordAccount(uid_t uid, const std::string& cap, const std::string& left)
{
    Recorded& all = recorded();
    {
        std::lock_guard<std::mutex> lock(all.mutex);
        const auto counted = std::find_if(all.notices.begin(), all.notices.end(), [&](const CutNotice& notice) {
            return !notice.accounts.empty() && notice.cap == cap;
        });
        // The first account met creates the cap's counted notice, and later accounts are appended
        // to it. An account already listed returns without logging, so each account is logged once
        // per cap.
        if (counted == all.notices.end())
            all.notices.push_back(CutNotice{uid, "uid " + std::to_string(uid), cap, left, {uid}});
        else if (std::find(counted->accounts.begin(), counted->accounts.end(), uid) == counted->accounts.end())
            counted->accounts.push_back(uid);
        else
            return;
    }
    // Each account once, by number: the passwd database is not asked here.
    std::string line = "Data of uid " + std::to_string(uid) + " was cut by " + cap + ": " + left + ".";
    core::utils::convertToShownUtf8(line, '?');
    KS_LOG_WARNING(Poco::Logger::get("CutNotices"), line);
}

std::vector<CutNotice> CutNotices::all()
{
    Recorded& all = recorded();
    std::lock_guard<std::mutex> lock(all.mutex);
    // The list is returned as a copy, so callers read it without holding the lock.
    return all.notices;
}

std::vector<std::string> CutNotices::lines()
{
    std::vector<std::string> texts;
    // Lines are built from the copy, so a slow conversion never blocks recording threads.
    for (const CutNotice& notice : all())
        texts.push_back(lineOf(notice));
    return texts;
}

void CutNotices::clear()
{
    Recorded& all = recorded();
    std::lock_guard<std::mutex> lock(all.mutex);
    all.notices.clear();
}

} // namespace kestrin
} // namespace tarvo
