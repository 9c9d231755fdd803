// A process's read that never answers costs its reading thread and that
// process's line, never another process's read; what a run may give up is
// capped in all, whatever number of uids the processes take; and a read is
// given up only while its thread sleeps in the kernel.
#include "ProcessReads.h"

#include "CutNotices.h"
#include "HeldProcessReads.h"
#include "LoadProofBounds.h"
#include "ReadingWorker.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <vector>

using namespace tarvo::kestrin;

namespace {

struct FakeProcess {
    pid_t pid;
    uid_t uid;
};

// Reads each fake process as a walk does: one bounded read, one call in it.
// Answers the pids read through and those given up.
struct Walked {
    std::vector<pid_t> read;
    std::vector<procread::Subject> givenUp;
};

Walked walk(const std::vector<FakeProcess>& processes)
{
    Walked walked;
    std::size_t next = 0;
    ReadingWorker worker("TestReads");
    worker.run(
        [&] {
            while (next < processes.size()) {
                const FakeProcess process = processes[next++];
                const procread::ProcessRead read(-1, process.pid);
                procread::identify(process.uid, "p" + std::to_string(process.pid));
                procread::call("stat", [] { return 0; });
                walked.read.push_back(process.pid);
            }
        },
        [&](const procread::Subject& held) { walked.givenUp.push_back(held); });
    return walked;
}

class ProcessReads : public ::testing::Test {
protected:
    void SetUp() override { fresh(); }
    void TearDown() override { fresh(); }
    static void fresh()
    {
        procread::newRun();
        CutNotices::clear();
    }
    const testsupport::OwnBoundsAsWritten _boundsAsWritten;
};

} // namespace

TEST_F(ProcessReads, AHeldReadCostsOnlyItsProcessAndTheWorkGoesOnFromTheNext)
{
    const uid_t user = 70140;
    testsupport::HeldProcessReads held(
        [](const procread::Subject& subject, const std::string&) { return subject.pid == 1002; });
    const Walked walked = walk({{1001, user}, {1002, user}, {1003, user}, {1004, 70141}});

    EXPECT_EQ((std::vector<pid_t>{1001, 1003, 1004}), walked.read);
    ASSERT_EQ(1u, walked.givenUp.size());
    EXPECT_EQ(1002, walked.givenUp[0].pid);
    EXPECT_EQ(user, walked.givenUp[0].realUid);
    const std::vector<std::string> notices = CutNotices::lines();
    ASSERT_EQ(1u, notices.size()) << ::testing::PrintToString(notices);
    EXPECT_EQ("Data of uid 70140 was cut by the bound of 250 ms on reading a process: process 1002 (p1002) was "
              "reported with what was read of it: a read of its /proc files stayed blocked past the bound; so is "
              "any of its processes whose read stays blocked.",
              notices[0]);
}

// Subordinate uids cost nothing: held reads of many uids spend one share of
// all other users', and never the reporter's own.
TEST_F(ProcessReads, ReadsGivenUpAreCappedInAllWhateverTheNumberOfUids)
{
    std::vector<FakeProcess> processes;
    for (uid_t uid = 200000; uid < 200060; ++uid)
        processes.push_back({static_cast<pid_t>(uid), uid});
    testsupport::HeldProcessReads held([](const procread::Subject&, const std::string&) { return true; });

    std::vector<FakeProcess> mayRead;
    for (const FakeProcess& process : processes) {
        if (!procread::mayRead(procread::Subject{process.pid, process.uid, "p"}))
            continue;
        mayRead.push_back(process);
        walk({process});
    }
    EXPECT_EQ(procread::kGivenUpOthers, mayRead.size());
    EXPECT_TRUE(procread::sharesSpent());
    EXPECT_TRUE(procread::mayRead(procread::Subject{1, ::getuid(), "own"}));
    const std::vector<std::string> notices = CutNotices::lines();
    EXPECT_EQ(std::count_if(notices.begin(), notices.end(),
                            [](const std::string& notice) {
                                return notice.find("the 8 reads of other users' processes that may be given up in a "
                                                   "run: process") != std::string::npos;
                            }),
              static_cast<long>(processes.size() - mayRead.size()))
        << ::testing::PrintToString(notices);
}

// A thread that runs (or waits for a processor) past its bound is not held:
// only one that sleeps in the kernel is given up.
TEST_F(ProcessReads, AReadThatRunsPastItsBoundIsNotGivenUp)
{
    std::atomic<bool> spun{false};
    procread::setBeforeCallForTests([&](const procread::Subject&, const char*) {
        const auto until = procread::Clock::now() + 3 * procread::kProcessBound;
        while (procread::Clock::now() < until) {
        }
        spun = true;
    });
    const Walked walked = walk({{1001, 70140}});
    procread::setBeforeCallForTests(nullptr);
    EXPECT_TRUE(spun);
    EXPECT_EQ((std::vector<pid_t>{1001}), walked.read);
    EXPECT_TRUE(walked.givenUp.empty());
}

// A name read from the status record, which answers however stuck the
// process is, reads as the process set it: blanks, escapes and all.
TEST(ProcessReadsStatus, TellsTheNameParentAndUserAsTheProcessSetThem)
{
    const char name[] = " a\tb\\c\nd";
    int named[2];
    ASSERT_EQ(0, ::pipe(named));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::prctl(PR_SET_NAME, name);
        const char done = 1;
        if (::write(named[1], &done, 1) == 1)
            ::pause();
        ::_exit(0);
    }
    char done = 0;
    ASSERT_EQ(1, ::read(named[0], &done, 1));
    procread::StatusRecord status;
    const bool read = procread::readStatus(-1, child, status);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(named[0]);
    ::close(named[1]);
    ASSERT_TRUE(read);
    EXPECT_EQ(name, status.name);
    EXPECT_EQ(::getpid(), status.ppid);
    EXPECT_EQ(::getuid(), status.realUid);
}
