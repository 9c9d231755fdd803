// The bytes of command lines that all users' processes draw on together (one
// look at the processes, the events' records, the run), shared out by user:
// when the cap is reached, the user holding the most gives up its latest
// bytes, so one user's flood cuts only that user's lines and a user who
// holds less than the others keeps them whole.
#pragma once

#include "ProcessInformation.h"

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <vector>

namespace tarvo {
namespace kestrin {

class CommandLineShares {
public:
    // A user whose lines a keep cut, and what it holds after it.
    struct Cut {
        uid_t user;
        std::size_t keptBytes;
    };

    // `keeper` names what keeps the lines in a cut's notice: "the run".
    CommandLineShares(std::size_t cap, const char* keeper) : _cap(cap), _keeper(keeper) {}

    // Takes the record's lines (cmdLine and rawCmdLine) into its user's
    // account. Past the cap, the largest accounts give up their latest bytes
    // (this record's own, when its user holds the most) until all fits; every
    // record cut is marked, and each user cut is told once a run (a cut
    // notice). The record must stay where it is until clear(). Answers the
    // users cut by this call.
    std::vector<Cut> keep(ProcessInformation& record);

    // Forgets every record: their lines are no longer held here.
    void clear();

    std::size_t cap() const { return _cap; }
    std::size_t heldBy(uid_t user) const;

    static uid_t userOf(const ProcessInformation& record)
    {
        return record.credentials.known ? record.credentials.realUid : record.lineOwner;
    }

private:
    struct Account {
        std::size_t bytes = 0;
        // In the order they were kept; an emptied record leaves the list.
        std::vector<ProcessInformation*> records;
    };

    // Drops `bytes` of the account's latest lines.
    static void give(Account& account, std::size_t bytes);

    std::size_t _cap;
    const char* _keeper;
    std::size_t _held = 0;
    std::map<uid_t, Account> _accounts;
};

} // namespace kestrin
} // namespace tarvo
