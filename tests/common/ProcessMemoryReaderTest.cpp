// Reads of a process's memory that never answer: they cost the reader's
// caller one bound and the process's user a reader, never another user's
// reads, and the user is told once.
#include "ProcessMemoryReader.h"

#include "CutNotices.h"
#include "Eventually.h"
#include "HeldMemoryReads.h"
#include "LoadProofBounds.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <fcntl.h>

using namespace tarvo::kestrin;

namespace {

procmemory::Reading readOwnCommandLine(uid_t uid, pid_t pid)
{
    return procmemory::readFile(procmemory::Subject{uid, pid, "holder", "command line"},
                                Descriptor(::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC)), 4096);
}

std::string ownCommandLine()
{
    std::ifstream file("/proc/self/cmdline");
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

} // namespace

TEST(ProcessMemoryReader, ReadsThatNeverAnswerCostOnlyTheirUsersShareAndAreSaidOnce)
{
    const uid_t held = 70140;
    const uid_t other = 70141;
    const pid_t unlocked = 5000;
    procmemory::newRun();
    CutNotices::clear();
    testsupport::HeldMemoryReads gate(
        [&](const procmemory::Subject& subject) { return subject.realUid == held && subject.pid != unlocked; });
    {
        const testsupport::OwnBoundsAsWritten boundsAsWritten;
        EXPECT_EQ(procmemory::Outcome::kLate, readOwnCommandLine(held, 1000).outcome);
    }
    // The user's other processes, and other users', are still read.
    EXPECT_EQ(procmemory::Outcome::kRead, readOwnCommandLine(held, unlocked).outcome);
    const procmemory::Reading others = readOwnCommandLine(other, 3000);
    EXPECT_EQ(procmemory::Outcome::kRead, others.outcome);
    EXPECT_EQ(ownCommandLine(), others.bytes);
    {
        const testsupport::OwnBoundsAsWritten boundsAsWritten;
        // A read its reader did not even start in time leaves none behind.
        unsigned reads = 0;
        procmemory::Outcome outcome = procmemory::Outcome::kLate;
        for (pid_t pid = 1001; pid < 2000 && outcome == procmemory::Outcome::kLate; ++pid, ++reads)
            outcome = readOwnCommandLine(held, pid).outcome;
        // Its readers all left behind, the user's next read is not waited for.
        EXPECT_EQ(procmemory::Outcome::kRefused, outcome);
        EXPECT_GE(reads, procmemory::kStuckReadersPerUser);
    }

    const std::vector<std::string> notices = CutNotices::lines();
    ASSERT_EQ(2u, notices.size()) << ::testing::PrintToString(notices);
    EXPECT_EQ("Data of uid 70140 was cut by the bound of 250 ms on reading a process's memory: the command line of "
              "process 1000 (holder) was not read (its memory stayed locked past the bound), nor is what any of its "
              "processes whose memory stays locked holds.",
              notices[0]);
    // Refused by the readers left behind (or, on a host loaded past reason,
    // by the budget their waits spent).
    EXPECT_EQ(0u, notices[1].rfind("Data of uid 70140 was cut by ", 0)) << notices[1];

    // Once the lock is let go, the readers come back and serve the user again.
    gate.open();
    EXPECT_TRUE(testsupport::eventually(
        [&] { return readOwnCommandLine(held, 4000).outcome == procmemory::Outcome::kRead; }));
    CutNotices::clear();
    procmemory::newRun();
}
