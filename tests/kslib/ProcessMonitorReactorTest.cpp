/*
 * Checks the reactor that is handed each grabbed process record: it keeps its own copy of every
 * record in a collection and, when given a queue, posts an event for each record to a FIFO thread
 * that calls a listener. The events are delivered on that thread, so the first test waits for them
 * and stops the queue before it inspects the copies. The other tests pass no queue: one checks
 * that records are still kept, and one checks the cap on command-line bytes together with the
 * single warning that goes with it.
 */
#include "CutNotices.h"
#include "EventsGeneratorFifoThread.h"
#include "KsCoreTestSupport.h"
#include "LogCapture.h"
#include "ProcessMonitorReactor.h"

#include <gtest/gtest.h>

using namespace tarvo::kestrin;
using kscoretest::grabbed;

TEST(ProcessMonitorReactor, KeepsACopyOfEachReportAndAnnouncesItInOrder)
{
    kscoretest::RecordingListener listener;
    EventGeneratorFifoThread fifo(listener);
    fifo.start();
    // The test keeps one holder of this environment and the record named first keeps another, so
    // the count checked after the collection is freed is exact.
    auto environment = std::make_shared<ProcessEnvironment>(ProcessEnvironment{{"HOME", "/root"}});
    {
        ProcessMonitorReactor reactor(&fifo);
        ProcessInformation first = grabbed("cc", "/usr/bin/cc", "/w", "cc -c a.c", environment);
        // Every call answers 0, including the one for a record with no executable path, working
        // directory or command line.
        EXPECT_EQ(0u, reactor.doOnProcessFound(3, first));
        EXPECT_EQ(0u, reactor.doOnProcessFound(3, grabbed("ld", "/usr/bin/ld", "/w", "ld a.o")));
        EXPECT_EQ(0u, reactor.doOnProcessFound(3, grabbed("noexe", "", "", "")));
        // The events reach the listener on the queue's own thread, so the test yields until all
        // three have arrived before stopping it.
        while (listener.events().size() < 3)
            std::this_thread::yield();
        ASSERT_TRUE(fifo.stop(0));

        ASSERT_EQ(3u, reactor.grabbedCollection().size());
        const ProcessInformation& copy = *reactor.grabbedCollection().front();
        EXPECT_EQ(first.name, copy.name);
        EXPECT_EQ(first.pid, copy.pid);
        EXPECT_EQ("cc -c a.c", copy.cmdLine);
        // Pointer equality shows that the kept copy refers to the same environment object.
        EXPECT_EQ(environment, copy.environment) << "the environment is shared, not copied";
        // The record grabbed without an environment keeps a null one in its copy.
        EXPECT_EQ(nullptr, reactor.grabbedCollection().back()->environment);

        reactor.freeGrabbedCollection();
        EXPECT_TRUE(reactor.grabbedCollection().empty());
        // Freeing the collection released the copy's hold: what remains is the local pointer and
        // the one inside the first record.
        EXPECT_EQ(2, environment.use_count()) << "only the test's two records hold it now";
    }
    // The events are read after the reactor is destroyed, showing that destroying it does not take
    // back what it already announced.
    const auto events = listener.events();
    ASSERT_EQ(3u, events.size());
    EXPECT_EQ("cc", events[0].processName);
    EXPECT_EQ("/usr/bin/cc", events[0].executablePath);
    EXPECT_EQ("ld", events[1].processName);
    EXPECT_EQ("noexe", events[2].processName);
    EXPECT_EQ("", events[2].executablePath);
}

TEST(ProcessMonitorReactor, WithoutAQueueProcessesAreKeptSilently)
{
    // A null queue is accepted: records are still kept, and no event is posted anywhere.
    ProcessMonitorReactor reactor(nullptr);
    EXPECT_EQ(0u, reactor.doOnProcessFound(1, grabbed("cc", "/usr/bin/cc", "/w", "cc")));
    EXPECT_EQ(1u, reactor.grabbedCollection().size());
}

// Lines of one user are kept whole until the run's bytes for them are spent:
// the one that crosses keeps what fits, later ones none, each marked, and
// the user is told once.
TEST(ProcessMonitorReactor, CommandLinesAreKeptUpToTheRunsBytesForThem)
{
    // Cut notices are shared state, so they are cleared before and after the test to keep other
    // tests from seeing them.
    CutNotices::clear();
    testsupport::LogCapture capture("warning");
    ProcessMonitorReactor reactor(nullptr);
    const std::size_t cap = ProcessMonitorReactor::kMaxKeptCommandLineBytes;
    // A read and an expanded line of 3 MiB, as no list hands over but the
    // total is reached in a few records.
    ProcessInformation big = grabbed("sh", "/bin/sh", "/w", std::string(3 << 20, 'a'));
    // Each record counts its cmdLine and its rawCmdLine, 3 MiB each. With the 64 MiB cap named in
    // the warning, 64 / 6 gives 10 whole records (60 MiB); the 11th keeps the remaining 4 MiB and
    // the 12th keeps nothing.
    const std::size_t wholeRecords = cap / (2 * big.cmdLine.size());
    for (std::size_t r = 0; r < wholeRecords + 2; ++r)
        EXPECT_EQ(0u, reactor.doOnProcessFound(1, big));

    std::size_t kept = 0;
    std::vector<bool> cut;
    for (const auto& record : reactor.grabbedCollection()) {
        kept += record->cmdLine.size() + record->rawCmdLine.size();
        cut.push_back(record->cmdLineCut);
    }
    // The bytes kept over all records add up to the cap exactly, neither short of it nor past it.
    EXPECT_EQ(cap, kept);
    EXPECT_EQ(std::vector<bool>(wholeRecords, false), std::vector<bool>(cut.begin(), cut.begin() + wholeRecords));
    // Both the record that crossed the cap and the one after it are marked as cut.
    EXPECT_EQ((std::vector<bool>{true, true}), std::vector<bool>(cut.begin() + wholeRecords, cut.end()));
    EXPECT_EQ(0u, reactor.grabbedCollection().back()->cmdLine.size());
    // Two records were cut, yet a single warning was logged for the user that whose(0) names.
    EXPECT_EQ(std::vector<std::string>{"Data of " + CutNotices::whose(0) +
                                       " was cut by the 64 MiB of command lines the run keeps: 64 MiB of its "
                                       "lines were kept, its latest lines cut first."},
              capture.texts());
    CutNotices::clear();
}
