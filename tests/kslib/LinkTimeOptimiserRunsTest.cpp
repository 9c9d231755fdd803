/*
 * Feeds LinkTimeOptimiserRuns one process record at a time, in the order a monitor would grab
 * them, and checks whether originOf calls each one a link run. A record names itself by pid and
 * start time, names its parent by ppid and the parent's start time, and carries its real uid. The
 * cases expect a record to count only when it descends from an lto-wrapper through matching
 * pid-and-start pairs with no other user's process on the way. A record whose lineage is unknown,
 * or whose parent number was reused, is expected to count as the build's own.
 */
#include "LinkTimeOptimiserRuns.h"

#include "ProcessInformation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

using namespace tarvo::kestrin;

namespace {

// Start time given when it could not be read; every case using it expects the record, and its
// children, not to count.
const std::uint64_t kUnknown = kUnknownStartTime;
const uid_t kRoot = 0;
// A real uid other than root's, used as a second user.
const uid_t kOther = 70461;

// One grabbed record as the test builds it, together with the verdict originOf should give.
struct GrabbedRun {
    const char* name;
    std::int32_t pid;
    std::uint64_t startTime;
    std::int32_t ppid;
    // A parent matches only on ppid together with this start time: in the pid-reuse case a gcc
    // naming start 20 is not the child of the wrapper, which started at 10.
    std::uint64_t parentStartTime;
    uid_t realUid;
    // True when originOf must answer kLinkRun for this record.
    bool startedByWrapper;
};

struct Case {
    const char* meaning;
    std::vector<GrabbedRun> runs;
};

} // namespace

// Records in the order the monitor grabbed them; each is judged when given.
TEST(LinkTimeOptimiserRuns, OnlyTheWrappersOwnDescendantsOfItsUserAreItsRuns)
{
    // In the first case every process below lto-wrapper counts, however deep (sh 108 under make
    // 107, and gcc, lto1 and as under sh), while the wrapper itself and its ancestors do not.
    const Case cases[] = {
        {"the link's chain, make's partitions and what they run",
         {{"gcc", 101, 50, 100, 40, kRoot, false},
          {"collect2", 102, 51, 101, 50, kRoot, false},
          {"ld", 103, 52, 102, 51, kRoot, false},
          {"lto-wrapper", 104, 53, 103, 52, kRoot, false},
          {"gcc", 105, 54, 104, 53, kRoot, true},
          {"make", 106, 55, 104, 53, kRoot, true},
          {"make", 107, 56, 104, 53, kRoot, true},
          {"sh", 108, 57, 107, 56, kRoot, true},
          {"gcc", 109, 58, 108, 57, kRoot, true},
          {"lto1", 110, 59, 109, 58, kRoot, true},
          {"as", 111, 60, 109, 58, kRoot, true},
          // Gone before its line was read: what its stat record told.
          {"gcc", 112, 61, 107, 56, kRoot, true}}},
        {"another user's ended wrapper: its number's parent without a record of its own",
         {{"lto-wrapper", 500, 10, 1, 1, kOther, false}, {"gcc", 600, 30, 500, 20, kRoot, false}}},
        {"root's own wrapper and its gcc",
         {{"lto-wrapper", 500, 10, 1, 1, kRoot, false}, {"gcc", 600, 30, 500, 10, kRoot, true}}},
        {"root's wrapper's number taken by a forked shell, seen or not",
         {{"lto-wrapper", 500, 10, 1, 1, kRoot, false},
          {"gcc", 600, 30, 500, 20, kRoot, false},
          {"bash", 500, 20, 1, 1, kRoot, false},
          {"gcc", 601, 31, 500, 20, kRoot, false}}},
        {"another user's wrapper that really is the parent of root's gcc",
         {{"lto-wrapper", 500, 10, 1, 1, kOther, false}, {"gcc", 600, 30, 500, 10, kRoot, false}}},
        {"a user between root's wrapper and root's gcc",
         {{"lto-wrapper", 500, 10, 1, 1, kRoot, false},
          {"make", 501, 11, 500, 10, kOther, false},
          {"gcc", 502, 12, 501, 11, kRoot, false}}},
        {"what cannot be told is the build's",
         {{"lto-wrapper", 500, 10, 1, 1, kRoot, false},
          {"gcc", 501, 11, 500, kUnknown, kRoot, false},
          {"gcc", 502, 12, 500, 10, kUnknownUid, false},
          {"lto-wrapper", 503, kUnknown, 1, 1, kRoot, false},
          {"gcc", 504, 13, 503, kUnknown, kRoot, false},
          {"lto-wrapper", 505, 14, 1, 1, kUnknownUid, false},
          {"gcc", 506, 15, 505, 14, kUnknownUid, false}}},
        {"an exec keeps the identity: the latest record stands for it",
         {{"sh", 500, 10, 1, 1, kRoot, false},
          {"lto-wrapper", 500, 10, 1, 1, kRoot, false},
          {"make", 501, 11, 500, 10, kRoot, true},
          {"make", 502, 12, 1, 1, kRoot, false},
          {"gcc", 503, 13, 502, 12, kRoot, false}}},
    };
    // Each case gets a new judge and a new record list, so no verdict rests on another case's
    // records.
    for (const Case& c : cases) {
        // A deque leaves earlier records where they are when more are appended, so any reference
        // the judge took to one stays valid.
        std::deque<ProcessInformation> records;
        LinkTimeOptimiserRuns judge;
        for (const GrabbedRun& run : c.runs) {
            records.emplace_back(ProcessEntry(run.name, run.pid, run.ppid));
            records.back().lineage = ProcessLineage{run.startTime, run.parentStartTime, run.realUid};
            // Each verdict is checked as soon as its record is added, so the judge knows only
            // earlier records: in the pid-reuse case gcc 600 is judged before bash 500 arrives,
            // and is refused for its start-time mismatch alone.
            EXPECT_EQ(run.startedByWrapper, judge.originOf(records.back()) == LinkTimeOptimiserRuns::Origin::kLinkRun)
                << c.meaning << ": " << run.name << " " << run.pid;
        }
    }
}
