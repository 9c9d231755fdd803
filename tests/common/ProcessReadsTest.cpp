// A process's read that never answers costs its reader and that process's
// line, never another process's read; a held read is charged to the account
// of its process alone (subordinate uids to their owner); and a read is given
// up only while its thread stays asleep in the kernel.
#include "ProcessReads.h"

#include "CutNotices.h"
#include "HeldCalls.h"
#include "LoadProofBounds.h"
#include "ReaderPool.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace tarvo::kestrin;

namespace {

struct FakeProcess {
    pid_t pid;
    uid_t uid;
};

// Reads each fake process as the events' readers do: one job each, one
// bounded read, one call in it, which runs `inCall` as the kernel's part:
// it may wait, as a process that holds the read would. Answers the pids read
// through and those given up.
struct Read {
    std::vector<pid_t> read;
    std::vector<procread::Subject> givenUp;
};

Read readAll(const std::vector<FakeProcess>& processes, std::size_t readers,
            const std::function<void(const FakeProcess&)>& inCall)
{
    Read result;
    std::mutex mutex;
    {
        ReaderPool pool("TestReads", readers, nullptr);
        const auto batch = std::make_shared<ReaderPool::Batch>();
        for (const FakeProcess& process : processes) {
            ReaderPool::Job job;
            job.read = [&mutex, &result, inCall, process](ProcFsProcessList*) {
                const procread::ProcessRead read(-1, process.pid);
                procread::identify(process.uid, "p" + std::to_string(process.pid));
                procread::call([&] {
                    inCall(process);
                    return 0;
                });
                std::lock_guard<std::mutex> lock(mutex);
                result.read.push_back(process.pid);
            };
            job.givenUp = [&](ProcFsProcessList*, const procread::Subject& held) {
                std::lock_guard<std::mutex> lock(mutex);
                result.givenUp.push_back(held);
            };
            pool.post(std::move(job), batch);
        }
        batch->wait();
    }
    std::sort(result.read.begin(), result.read.end());
    return result;
}

class ProcessReads : public ::testing::Test {
protected:
    void SetUp() override { fresh(); }
    void TearDown() override { fresh(); }
    static void fresh()
    {
        procread::newRun({});
        CutNotices::clear();
    }
    const testsupport::OwnBoundsAsWritten _boundsAsWritten;
};

} // namespace

// The reads queued behind a held one are read while it holds: the held read
// waits until they are, then for good.
TEST_F(ProcessReads, AHeldReadCostsOnlyItsProcessAndTheReadsBehindItGoOnAtOnce)
{
    const uid_t user = 70140;
    const auto othersRead = std::make_shared<std::atomic<int>>(0);
    testsupport::Gate gate;
    const Read result = readAll({{1001, user}, {1002, user}, {1003, user}, {1004, 70141}}, 2,
                                [othersRead, wait = gate.waiter()](const FakeProcess& process) {
                                    if (process.pid != 1002) {
                                        ++*othersRead;
                                        return;
                                    }
                                    while (*othersRead < 3)
                                        ::sched_yield();
                                    wait();
                                });

    EXPECT_EQ((std::vector<pid_t>{1001, 1003, 1004}), result.read);
    ASSERT_EQ(1u, result.givenUp.size());
    EXPECT_EQ(1002, result.givenUp[0].pid);
    EXPECT_EQ(user, result.givenUp[0].realUid);
    EXPECT_EQ((std::vector<std::string>{"Data of uid 70140 was cut by the bound of 250 ms on reading a process: a "
                                        "read of a process's /proc files stayed blocked past the bound, and the "
                                        "process was reported with what was read of it."}),
              CutNotices::lines());
}

// Only the account that spent its share is refused: a subordinate uid's held
// read is its owner's, and neither another user nor the reporter's own pays.
TEST_F(ProcessReads, OnlyTheAccountThatSpentItsShareIsRefused)
{
    const uid_t owner = 70150;
    const uid_t subordinate = 300005;
    const uid_t other = 70151;
    procread::newRun({{300000, 65536, owner}});
    testsupport::Gate gate;
    const auto holdAllButOther = [wait = gate.waiter()](const FakeProcess& process) {
        if (process.uid != other)
            wait();
    };
    const Read first = readAll({{2002, subordinate}, {2003, other}}, 4, holdAllButOther);
    EXPECT_EQ((std::vector<pid_t>{2003}), first.read);
    EXPECT_EQ(1u, first.givenUp.size());
    EXPECT_FALSE(procread::mayRead(procread::Subject{2004, owner, "p"}));
    EXPECT_FALSE(procread::mayRead(procread::Subject{2005, subordinate + 1, "p"}));
    EXPECT_TRUE(procread::mayRead(procread::Subject{2006, other, "p"}));
    EXPECT_TRUE(procread::mayRead(procread::Subject{2007, ::getuid(), "own"}));
    EXPECT_TRUE(procread::sharesSpent());
    const std::vector<std::string> notices = CutNotices::lines();
    EXPECT_EQ(1, std::count_if(notices.begin(), notices.end(), [](const std::string& notice) {
                  return notice.rfind("Data of uid 70150 was cut by its share of 1 read that may be given up", 0) == 0;
              })) << ::testing::PrintToString(notices);
}

// A thread that runs past its bound, or runs and sleeps by turns, is not
// held: only one that stays asleep in the kernel is given up.
TEST_F(ProcessReads, AReadThatRunsPastItsBoundIsNotGivenUp)
{
    const struct {
        const char* name;
        std::chrono::milliseconds run;
        std::chrono::milliseconds sleep;
    } cases[] = {
        {"runs all along", 3 * procread::kProcessBound, std::chrono::milliseconds(0)},
        {"runs 8 ms and sleeps 2 ms by turns", std::chrono::milliseconds(8), std::chrono::milliseconds(2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        std::atomic<bool> done{false};
        const Read result = readAll({{1001, 70140}}, 4, [&](const FakeProcess&) {
            const auto until = procread::Clock::now() + 3 * procread::kProcessBound;
            while (procread::Clock::now() < until) {
                const auto runUntil = procread::Clock::now() + c.run;
                while (procread::Clock::now() < runUntil) {
                }
                const timespec nap{0, static_cast<long>(std::chrono::nanoseconds(c.sleep).count())};
                if (c.sleep.count() > 0)
                    ::nanosleep(&nap, nullptr);
            }
            done = true;
        });
        EXPECT_TRUE(done);
        EXPECT_EQ((std::vector<pid_t>{1001}), result.read);
        EXPECT_TRUE(result.givenUp.empty());
    }
}

// A read of this very process has the tests' longer bound; another reader's
// read, of another process, begun once the pool last looked at the readers,
// is still given up within its own bound, not left for the longer one's end.
TEST_F(ProcessReads, AReadBegunBesideOneOfALongerBoundIsGivenUpWithinItsOwn)
{
    // Past the wait below, so that only a look within the shorter bound
    // gives the later read up in time.
    raiseOwnBoundsForTests(2 * testsupport::kBoundNoLoadReachesMs);
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> givenUp;
    bool ownDone = false;
    ReaderPool pool("TestReads", 4, nullptr);
    testsupport::Gate gate;
    const auto post = [&](pid_t pid, const std::string& name) {
        ReaderPool::Job job;
        job.read = [&, pid, name, wait = gate.waiter()](ProcFsProcessList*) {
            {
                const procread::ProcessRead read(-1, pid);
                procread::identify(70142, name);
                procread::call([&] {
                    wait();
                    return 0;
                });
            }
            std::lock_guard<std::mutex> lock(mutex);
            ownDone = ownDone || name == "own";
            changed.notify_all();
        };
        job.givenUp = [&](ProcFsProcessList*, const procread::Subject& subject) {
            std::lock_guard<std::mutex> lock(mutex);
            givenUp.push_back(subject.name);
            changed.notify_all();
        };
        pool.post(std::move(job));
    };
    const auto givenUpSoFar = [&](std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, testsupport::kBoundNoLoadReaches, [&] { return givenUp.size() >= count; });
    };

    // Pid 1 descends from no test: its reads have the bound as written.
    post(::getpid(), "own");
    post(1, "first");
    EXPECT_TRUE(givenUpSoFar(1));
    // The pool gave the first up in a look at both reads: this one begins
    // after that look.
    post(1, "second");
    EXPECT_TRUE(givenUpSoFar(2));
    EXPECT_EQ((std::vector<std::string>{"first", "second"}), givenUp);

    // The own read ends before the pool does, which waits for it.
    gate.open();
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, testsupport::kBoundNoLoadReaches, [&] { return ownDone; }));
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
