// The command lines several users' processes draw on are shared out by user:
// past the cap, the user holding the most loses its latest bytes, and a user
// that holds less keeps its lines whole.
#include "CommandLineShares.h"
#include "CutNotices.h"

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

using namespace tarvo::kestrin;

namespace {

struct Line {
    uid_t user;
    std::size_t bytes;
};

struct SharesCase {
    const char* meaning;
    std::size_t cap;
    std::vector<Line> kept;
    // What each record holds at the end, in the order kept.
    std::vector<std::size_t> held;
};

// Builds a record whose real uid is the line's user and whose command line is that many 'x' bytes;
// every record gets the same process entry, so only user and size differ between records.
ProcessInformation recordOf(const Line& line)
{
    ProcessInformation record(ProcessEntry("p", 1, 0));
    record.credentials.known = true;
    record.credentials.realUid = line.user;
    record.cmdLine.assign(line.bytes, 'x');
    return record;
}

// In the fourth case the cap is 100, user 7 asks for 90 and user 0 for 20 and 20, 130 in all; user
// 7 is cut to 60, and user 0 keeps its 40 whole, 100 in all.
const SharesCase kCases[] = {
    {"a lone user has the whole cap, its latest line cut at it", 100, {{7, 60}, {7, 30}, {7, 30}}, {60, 30, 10}},
    {"a flood is cut for the user that comes after it", 100, {{7, 60}, {7, 60}, {0, 20}}, {60, 20, 20}},
    {"the flood loses its latest bytes first", 100, {{7, 50}, {7, 50}, {0, 30}}, {50, 20, 30}},
    {"a user holding less than the flood is never cut", 100, {{7, 90}, {0, 20}, {0, 20}}, {60, 20, 20}},
    {"a user wanting more than an equal part is cut to it too", 100, {{7, 90}, {0, 30}, {0, 30}}, {50, 30, 20}},
    {"two floods are cut to one level, the small user whole", 90, {{7, 60}, {8, 60}, {0, 10}}, {40, 40, 10}},
    {"two users crossing the cap together are cut alike", 90, {{7, 50}, {8, 50}}, {45, 45}},
};

} // namespace

TEST(CommandLineShares, CutsOnlyTheUserHoldingTheMost)
{
    for (const SharesCase& c : kCases) {
        // A fresh instance for each case, so nothing held in one case counts against the next.
        CommandLineShares shares(c.cap, "the test");
        // A list: the records stay where they are.
        std::list<ProcessInformation> records;
        for (const Line& line : c.kept) {
            records.push_back(recordOf(line));
            (void)shares.keep(records.back());
        }
        std::vector<std::size_t> held;
        std::vector<bool> cut;
        std::vector<bool> expectedCut;
        std::size_t r = 0;
        for (const ProcessInformation& record : records) {
            held.push_back(record.cmdLine.size());
            cut.push_back(record.cmdLineCut);
            // The expected mark comes from the table: a record should be marked cut exactly when
            // it ends shorter than the bytes it asked for.
            expectedCut.push_back(c.held[r] < c.kept[r].bytes);
            ++r;
        }
        EXPECT_EQ(c.held, held) << c.meaning;
        EXPECT_EQ(expectedCut, cut) << c.meaning << ": a record cut is marked";
    }
}

TEST(CommandLineShares, TheRawLineGoesBeforeTheExpandedOneAndTheUserCutIsTold)
{
    // The notice checked below names this user by number, "uid 70353".
    const uid_t flooding = 70353;
    CutNotices::clear();
    CommandLineShares shares(100, "the test");
    ProcessInformation flood = recordOf({flooding, 50});
    flood.rawCmdLine.assign(40, 'r');
    // Alone, the flood holds 50 expanded plus 40 raw bytes, 90 in all, under the cap of 100, so
    // nothing is cut yet.
    EXPECT_TRUE(shares.keep(flood).empty());
    ProcessInformation small = recordOf({0, 30});
    // The 30 bytes of user 0 bring the total to 120, so 20 bytes come off the flood, and all of
    // them come from its raw line.
    const std::vector<CommandLineShares::Cut> cuts = shares.keep(small);
    ASSERT_EQ(1u, cuts.size());
    EXPECT_EQ(flooding, cuts[0].user);
    // 70 kept bytes are the 50 expanded bytes plus the 20 raw bytes left of 40.
    EXPECT_EQ(70u, cuts[0].keptBytes);
    EXPECT_EQ(50u, flood.cmdLine.size());
    EXPECT_EQ(20u, flood.rawCmdLine.size());
    EXPECT_EQ(30u, shares.heldBy(0));
    EXPECT_EQ(std::vector<std::string>{"Data of uid 70353 was cut by the 100 bytes of command lines the test keeps: "
                                       "70 bytes of its lines were kept, its latest lines cut first."},
              CutNotices::lines());
    CutNotices::clear();

    // Clearing drops what every user holds, so the flooding user counts as holding nothing.
    shares.clear();
    EXPECT_EQ(0u, shares.heldBy(flooding));
}
