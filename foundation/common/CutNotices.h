// What the run's caps and bounds cut, by user: a cap that several users draw
// on cuts only the data of the user in excess, and that user is told. Every
// layer records here (the monitor's capture below the library, the stages
// after ENTER within it); the wizards show the notices once processing has
// ended. Shared by every thread; one notice per user and cap.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace tarvo {
namespace kestrin {

struct CutNotice {
    uid_t uid;
    std::string whose; // the user's name from the passwd database, or "uid N"
    std::string cap;   // which cap or bound, as a phrase: "the reading bound of 30 s"
    std::string left;  // what was left out: "2 groups unread"
    // Of a notice counted by account: every account cut, in the order met.
    std::vector<uid_t> accounts;
};

class CutNotices {
public:
    // Records the first cut of cap for uid, logging it as a warning in the
    // library's log; later cuts of the same cap for the same user are
    // dropped. Any thread.
    static void record(uid_t uid, const std::string& cap, const std::string& left);

    // Counts uid's account under the one notice of cap, which names the
    // accounts when shown: for a cap met on threads that must not wait for
    // the passwd database, and by any number of accounts. Logged once per
    // cap. Any thread.
    static void recordAccount(uid_t uid, const std::string& cap, const std::string& left);

    // The notices recorded since the last clear, in the order they came.
    static std::vector<CutNotice> all();
    // One line of plain text per notice, control characters shown as '?'.
    static std::vector<std::string> lines();
    // A run begins: what an earlier one cut is forgotten.
    static void clear();

    // How a notice names a user: the passwd name with the number ("alice
    // (uid 1000)"), or "uid N" when the database has none.
    static std::string whose(uid_t uid);

    CutNotices() = delete;
};

} // namespace kestrin
} // namespace tarvo
