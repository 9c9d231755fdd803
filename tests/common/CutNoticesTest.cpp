/*
 * CutNotices keeps one process-wide list of notices saying whose data was cut by which cap, and
 * each notice is also logged as a warning. Only the first record for a user and cap adds a notice,
 * and its detail is the one kept; names come from the passwd database or fall back to the bare
 * uid. Control characters in the texts are shown as question marks, and records made by many
 * threads at once still leave one notice per user and cap. The store is shared across tests, so
 * the fixture clears it before and after each test.
 */
#include "CutNotices.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using tarvo::kestrin::CutNotices;

namespace {

// No passwd entry is expected for the test's own made-up users.
const uid_t kMadeUp = 70349;

class CutNoticesTest : public ::testing::Test {
protected:
    void SetUp() override { CutNotices::clear(); }
    void TearDown() override { CutNotices::clear(); }
};

} // namespace

TEST_F(CutNoticesTest, OnePerUserAndCapInOrderLoggedAsWarning)
{
    testsupport::LogCapture capture;
    CutNotices::record(kMadeUp, "the reading bound", "2 groups unread");
    // A second record for the same user and cap adds nothing; the first detail, "2 groups unread",
    // is kept.
    CutNotices::record(kMadeUp, "the reading bound", "1 group unread");
    // The same cap for another user, or another cap for the same user, each adds a notice, and
    // notices stay in the order they were first recorded.
    CutNotices::record(0, "the reading bound", "1 group unread");
    CutNotices::record(kMadeUp, "the version stage", "3 compilers without a version");

    const std::vector<std::string> lines = CutNotices::lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Data of uid 70349 was cut by the reading bound: 2 groups unread.");
    EXPECT_EQ(lines[1], "Data of " + CutNotices::whose(0) + " was cut by the reading bound: 1 group unread.");
    EXPECT_EQ(lines[2], "Data of uid 70349 was cut by the version stage: 3 compilers without a version.");

    std::vector<std::string> warnings;
    for (const Poco::Message& message : capture.messages())
        if (message.getPriority() == Poco::Message::PRIO_WARNING)
            warnings.push_back(message.getText());
    // Each notice is logged exactly once as a warning; the duplicate record is not logged.
    EXPECT_EQ(warnings, lines);

    CutNotices::clear();
    EXPECT_TRUE(CutNotices::lines().empty());
}

TEST_F(CutNoticesTest, NamesTheUserByThePasswdDatabaseOrByNumber)
{
    EXPECT_EQ(CutNotices::whose(0), "root (uid 0)");
    EXPECT_EQ(CutNotices::whose(kMadeUp), "uid 70349");
}

TEST_F(CutNoticesTest, ControlCharactersShowAsQuestionMarks)
{
    CutNotices::record(kMadeUp, "a cap\x1b[2J", "left\n\xc2\x9b" "31m");
    ASSERT_EQ(CutNotices::lines().size(), 1u);
    EXPECT_EQ(CutNotices::lines()[0], "Data of uid 70349 was cut by a cap?[2J: left??31m.");
}

TEST_F(CutNoticesTest, ThreadsRecordingTheSameCutLeaveOneNotice)
{
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([] {
            for (int j = 0; j < 100; ++j)
                CutNotices::record(kMadeUp, "the reading bound", "all unread");
        });
    for (std::thread& thread : threads)
        thread.join();
    // 800 identical records from eight threads leave one notice.
    EXPECT_EQ(CutNotices::all().size(), 1u);
}
