// The process monitor over a scripted process list and a clock the test
// steps: states and answers, pacing, snapshot numbers, subscribers.
#include "ProcessMonitorTestSupport.h"

#include "LoadProofBounds.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace monitortest;
using State = ProcessMonitor::State;

namespace {

// The monitor's own log records carry this source file; monitorTexts keeps only those, so log
// lines from the test support or other components stay out of the expected lists.
const char* const kMonitorSource = "foundation/common/ProcessMonitorRev";
// Logged on the lines before and after each 'Monitoring started' or 'Monitoring stopped' text.
const char* const kBanner = "====================================";

// What the monitor itself logged, in order (exception records excluded).
std::vector<std::string> monitorTexts(const testsupport::LogCapture& capture)
{
    std::vector<std::string> texts;
    // A message needs both the ProcessMonitor source and this source file. Messages with no source
    // file are dropped first, so no std::string is ever built from a null pointer.
    for (const auto& message : capture.messages())
        if (message.getSource() == "ProcessMonitor" && message.getSourceFile() != nullptr &&
            std::string(message.getSourceFile()) == kMonitorSource)
            texts.push_back(message.getText());
    return texts;
}

ProcessEntry entry(const char* name, int pid, int ppid)
{
    return ProcessEntry(name, pid, ppid);
}

// "name:pid:ppid@snapshot" of every report of one subscriber, in order.
std::vector<std::string> seenBy(const Journal& journal, int subscriber)
{
    // One string per report, such as 'make:100:1@2', lets a single vector comparison check the
    // name, pid, parent pid and snapshot number of every report.
    std::vector<std::string> seen;
    for (const auto& report : journal.reports())
        if (report.subscriber == subscriber)
            seen.push_back(report.info.name + ":" + std::to_string(report.info.pid) + ":" +
                           std::to_string(report.info.ppid) + "@" + std::to_string(report.snapshot));
    return seen;
}

ErrorCode code(unsigned int value)
{
    return ErrorCode(value);
}

} // namespace

TEST(ProcessMonitorStates, EveryOperationAnswersByTheStateTable)
{
    testsupport::LogCapture capture("trace");
    FakeHost host;
    SteppedClock clock;
    ProcessMonitor monitor(makeTraits(), fakeServices(host, &clock));

    struct Step {
        const char* what;
        std::function<ErrorCode()> call;
        unsigned int answer;
        State state;
    };
    // All rows run in order on one monitor, so each answer depends on the state the rows above
    // left. For example, stop answers 9 before initialize and when Ready, but 3 once Stopped, and
    // finalize from Stopped returns the monitor to NotInit.
    const std::vector<Step> steps = {
        {"start before initialize", [&] { return monitor.start(); }, 9, ProcessMonitor::NotInit},
        {"stop before initialize", [&] { return monitor.stop(100); }, 9, ProcessMonitor::NotInit},
        {"finalize before initialize", [&] { return monitor.finalize(); }, 3, ProcessMonitor::NotInit},
        {"skip before initialize", [&] { return monitor.skipActiveProcess(); }, 3, ProcessMonitor::NotInit},
        {"initialize", [&] { return monitor.initialize(20); }, 0, ProcessMonitor::Ready},
        {"initialize twice", [&] { return monitor.initialize(20); }, 3, ProcessMonitor::Ready},
        {"stop when ready", [&] { return monitor.stop(100); }, 9, ProcessMonitor::Ready},
        {"start", [&] { return monitor.start(); }, 0, ProcessMonitor::Running},
        {"start twice", [&] { return monitor.start(); }, 9, ProcessMonitor::Running},
        {"initialize while running", [&] { return monitor.initialize(20); }, 3, ProcessMonitor::Running},
        {"skip while running", [&] { return monitor.skipActiveProcess(); }, 3, ProcessMonitor::Running},
        {"finalize while running", [&] { return monitor.finalize(); }, 3, ProcessMonitor::Running},
        {"stop", [&] { return monitor.stop(kPatientStopMs); }, 0, ProcessMonitor::Stopped},
        {"stop twice", [&] { return monitor.stop(100); }, 3, ProcessMonitor::Stopped},
        {"start after stop", [&] { return monitor.start(); }, 9, ProcessMonitor::Stopped},
        {"finalize", [&] { return monitor.finalize(); }, 0, ProcessMonitor::NotInit},
        {"finalize twice", [&] { return monitor.finalize(); }, 3, ProcessMonitor::NotInit},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(step.call(), code(step.answer)) << step.what;
        EXPECT_EQ(monitor.getState(), step.state) << step.what;
    }

    // The exact list shows these nine texts are all the monitor logs across the whole table; no
    // other refused call logs anything from the monitor source.
    const std::vector<std::string> expected = {
        "Monitor is not running; raising an exception",
        "Monitor is not running; raising an exception",
        kBanner, "=  Monitoring started ", kBanner,
        "Attempt to deinitialize working monitor; must be stopped before",
        kBanner, "=  Monitoring stopped (successfuly)", kBanner,
    };
    EXPECT_EQ(monitorTexts(capture), expected);
    // No captured message of any source may start with 'EXCEPTION in function'; the refused calls
    // answer only through their codes.
    for (const auto& text : capture.texts())
        EXPECT_NE(0u, text.rfind("EXCEPTION in function", 0)) << text;
    // A count of 0 shows that the last successful finalize released the process list the fake host
    // handed out.
    EXPECT_EQ(host.listsAlive, 0);
}

TEST(ProcessMonitorStates, RefusedInitializeRollsBackCompletely)
{
    struct Case {
        const char* what;
        int rate;
        bool createList;
        unsigned int listInitialize;
        unsigned int answer;
        const char* message;
    };
    // Each case fails initialize at a different step: the rate check (3), creating the list (25),
    // or the list's own initialize, whose code 257 is passed back unchanged and named in the log.
    const Case cases[] = {
        {"zero rate", 0, true, 0, 3, "Refused monitor rate 0: it must be greater than 0"},
        {"negative rate", -5, true, 0, 3, "Refused monitor rate -5: it must be greater than 0"},
        {"no process list", 20, false, 0, 25, "Failed to create process list; rolling back"},
        {"list cannot start", 20, true, 257,
         257, "Failed to initialize process list; error code: kProcFsMappingNotAvailable; rolling back"},
    };
    for (const auto& c : cases) {
        testsupport::LogCapture capture("trace");
        FakeHost host;
        host.createList = c.createList;
        host.initializeCode = code(c.listInitialize);
        ProcessMonitor monitor(makeTraits(), fakeServices(host));

        // After any refusal the monitor must be in NotInit, with no list alive and exactly one log
        // text.
        EXPECT_EQ(monitor.initialize(c.rate), code(c.answer)) << c.what;
        EXPECT_EQ(monitor.getState(), ProcessMonitor::NotInit) << c.what;
        EXPECT_EQ(host.listsAlive, 0) << c.what;
        EXPECT_EQ(monitorTexts(capture), std::vector<std::string>{c.message}) << c.what;

        // Nothing was left behind that would block the next attempt.
        host.createList = true;
        host.initializeCode = code(0);
        // A clean initialize and finalize on the same monitor show that the rollback left nothing
        // half-set.
        EXPECT_EQ(monitor.initialize(20), code(0)) << c.what;
        EXPECT_EQ(monitor.finalize(), code(0)) << c.what;
    }
}

TEST(ProcessMonitorStates, FinalizeThatTheListRefusesCanBeRetried)
{
    struct Case {
        unsigned int listAnswer;
        unsigned int answer;
        State state;
        int listsAlive;
    };
    const Case cases[] = {
        {10, 10, ProcessMonitor::FinalizeFailed, 1},
        {2, 0, ProcessMonitor::NotInit, 0}, // a warning is a success
    };
    for (const auto& c : cases) {
        FakeHost host;
        // Only the first list finalize gets the queued answer. Code 10 is passed back and leaves
        // FinalizeFailed with the list still alive.
        host.finalizeCodes = {code(c.listAnswer)};
        ProcessMonitor monitor(makeTraits(), fakeServices(host));
        ASSERT_EQ(monitor.initialize(20), code(0));

        EXPECT_EQ(monitor.finalize(), code(c.answer)) << c.listAnswer;
        EXPECT_EQ(monitor.getState(), c.state) << c.listAnswer;
        EXPECT_EQ(host.listsAlive, c.listsAlive) << c.listAnswer;
        // FinalizeFailed refuses start and stop with 9 but accepts another finalize, which
        // succeeds and frees the list.
        if (c.state == ProcessMonitor::FinalizeFailed) {
            EXPECT_EQ(monitor.start(), code(9));
            EXPECT_EQ(monitor.stop(100), code(9));
            EXPECT_EQ(monitor.finalize(), code(0));
            EXPECT_EQ(monitor.getState(), ProcessMonitor::NotInit);
            EXPECT_EQ(host.listsAlive, 0);
        }
    }
}

TEST(ProcessMonitorStates, DestroyingARunningMonitorStopsAndJoinsItsLoop)
{
    testsupport::LogCapture capture("trace");
    FakeHost host;
    SteppedClock clock;
    host.setRunning({entry("make", 100, 1)});
    auto monitor = std::make_unique<ProcessMonitor>(makeTraits(), fakeServices(host, &clock));
    ASSERT_EQ(monitor->initialize(20), code(0));
    ASSERT_EQ(monitor->start(), code(0));
    // The first clock wait shows the loop thread has run and is paused, so the destruction below
    // meets a live loop.
    ASSERT_TRUE(clock.waitForWaits(1));

    // There is no stop or finalize: the destructor itself must end the loop, join its thread and
    // free the list, and it logs that the state was not NotInit.
    monitor.reset();

    EXPECT_TRUE(threadGone(host.snapshotThread));
    EXPECT_EQ(host.listsAlive, 0);
    const auto texts = monitorTexts(capture);
    EXPECT_NE(std::find(texts.begin(), texts.end(),
                        "Destruction of process monitor implementation in state not ProcessMonitor::NotInit"),
              texts.end());
}

TEST(ProcessMonitorStates, StopThatTimesOutLeavesTheMonitorRunningUntilALaterStop)
{
    testsupport::LogCapture capture("trace");
    FakeHost host;
    host.setRunning({entry("make", 100, 1)});
    Journal journal;
    RecordingReactor blocking(journal, 1, RecordingReactor::Behaviour::BlockFirst);
    ProcessMonitor monitor(makeTraits(), fakeServices(host));
    monitor.subscribeOnEvent(&blocking, ProcessMonitor::ProcessFoundEvent);
    ASSERT_EQ(monitor.initialize(20), code(0));
    ASSERT_EQ(monitor.start(), code(0));
    // The blocking reactor holds the loop inside its first callback; tryWait bounds how long the
    // test waits for the callback to be reached.
    ASSERT_TRUE(blocking.blocking().tryWait(testsupport::kBoundNoLoadReachesMs));
    capture.clear();

    // With the loop stuck in a callback, a 10 ms stop answers 4 and leaves the monitor Running, so
    // finalize is still refused with 3.
    EXPECT_EQ(monitor.stop(10), code(4));
    EXPECT_EQ(monitor.getState(), ProcessMonitor::Running);
    EXPECT_EQ(monitor.finalize(), code(3));

    // Once the callback returns, a patient stop succeeds and the usual finalize follows.
    blocking.release();
    EXPECT_EQ(monitor.stop(kPatientStopMs), code(0));
    EXPECT_EQ(monitor.getState(), ProcessMonitor::Stopped);
    EXPECT_EQ(monitor.finalize(), code(0));

    const std::vector<std::string> expected = {
        "Monitor loop did not stopped in timely fashion",
        kBanner, "=  Monitoring stopped (failed)", kBanner,
        "Attempt to deinitialize working monitor; must be stopped before",
        kBanner, "=  Monitoring stopped (successfuly)", kBanner,
    };
    EXPECT_EQ(monitorTexts(capture), expected);
}

TEST(ProcessMonitorLoop, TenFailedSnapshotsInARowEndTheLoopSilently)
{
    testsupport::LogCapture capture("trace");
    FakeHost host;
    SteppedClock clock;
    host.setRunning({entry("make", 100, 1)});
    // Ten failing snapshots are queued before a good one. The loop gives up after the tenth
    // failure in a row, so the good answer is never asked for.
    host.snapshotCodes.assign(10, code(3));
    host.snapshotCodes.push_back(code(0));
    Journal journal;
    RecordingReactor reactor(journal, 1);
    ProcessMonitor monitor(makeTraits(), fakeServices(host, &clock));
    monitor.subscribeOnEvent(&reactor, ProcessMonitor::ProcessFoundEvent);
    ASSERT_EQ(monitor.initialize(20), code(0));
    clock.allow(100);
    ASSERT_EQ(monitor.start(), code(0));

    ASSERT_TRUE(eventually([&] { return host.snapshotCount() >= 10; }));
    ASSERT_TRUE(eventually([&] { return threadGone(host.snapshotThread); }));

    // The count, taken only after the thread is gone, is exactly 10, so no eleventh snapshot was
    // tried.
    EXPECT_EQ(host.snapshotCount(), 10);
    EXPECT_TRUE(journal.reports().empty());
    // The state still reads Running though the loop thread has ended, and nothing is logged beyond
    // the start banner.
    EXPECT_EQ(monitor.getState(), ProcessMonitor::Running);
    EXPECT_EQ(monitorTexts(capture), (std::vector<std::string>{kBanner, "=  Monitoring started ", kBanner}));
    // The loop has already ended: even a stop that does not wait succeeds.
    EXPECT_EQ(monitor.stop(0), code(0));
    EXPECT_EQ(monitor.getState(), ProcessMonitor::Stopped);
}

TEST(ProcessMonitorLoop, ReportsEachEntryOnceWithTheNumberOfItsSnapshot)
{
    FakeHost host;
    SteppedClock clock;
    host.setRunning({entry("make", 100, 1), entry("cc", 101, 100)});
    host.snapshotCodes = {code(3)}; // the first snapshot fails and uses up number 1
    Journal journal;
    RecordingReactor reactor(journal, 1);
    ProcessMonitor monitor(makeTraits(), fakeServices(host, &clock));
    monitor.subscribeOnEvent(&reactor, ProcessMonitor::ProcessFoundEvent);
    ASSERT_EQ(monitor.initialize(20), code(0));
    ASSERT_EQ(monitor.start(), code(0));
    // At the first wait only snapshot 1 has run, and it failed, so there are no reports yet.
    ASSERT_TRUE(clock.waitForWaits(1));
    EXPECT_TRUE(journal.reports().empty());

    // One allowed wait lets snapshot 2 run and report both entries under number 2.
    clock.allow(1);
    ASSERT_TRUE(clock.waitForWaits(2));
    // Same pid with a new program image, a child adopted by another parent,
    // and a new process: each is a new entry.
    host.setRunning({entry("cc1", 100, 1), entry("cc", 101, 1), entry("as", 102, 100)});
    // Snapshot 3 reports the three new entries; snapshot 4 sees the same list and reports nothing.
    clock.allow(1);
    ASSERT_TRUE(clock.waitForWaits(3));
    clock.allow(1);
    ASSERT_TRUE(clock.waitForWaits(4));
    EXPECT_EQ(monitor.stop(kPatientStopMs), code(0));

    const std::vector<std::string> expected = {
        "make:100:1@2", "cc:101:100@2", "cc1:100:1@3", "cc:101:1@3", "as:102:100@3",
    };
    EXPECT_EQ(seenBy(journal, 1), expected);
    // And the stop's last look, which finds nothing new.
    EXPECT_EQ(host.snapshotCount(), 5);
}

TEST(ProcessMonitorLoop, WarnsWhenTheRateAchievedInWallTimeFallsBelowHalfTheConfiguredOne)
{
    // Rate 20 is judged every 100 snapshots; the fake wall clock moves by
    // `step` between two readings, i.e. over one window.
    struct Case {
        std::int64_t step;
        long warnings;
    };
    // Worked numbers: at rate 20, a window of 100 snapshots should take 5 s. With a step of
    // 20000000 µs the window takes 20 s, and 100 / 20 = 5.0 per second, below half of 20, so each
    // of the two windows warns. With a step of 9000000 µs the rate is 100 / 9, about 11.1, which
    // is above 10, so nothing is logged.
    for (const Case& c : {Case{20000000, 2}, Case{9000000, 0}}) {
        testsupport::LogCapture capture("trace");
        FakeHost host;
        SteppedClock clock;
        std::int64_t wall = 0;
        ProcessMonitor::Services services = fakeServices(host, &clock);
        services.wallTimeUs = [&wall, &c] { return wall += c.step; };
        ProcessMonitor monitor(makeTraits(), services);
        ASSERT_EQ(monitor.initialize(20), code(0));
        // The first wait plus 199 allowed ones makes 200 cycles, exactly two windows of 100
        // snapshots.
        clock.allow(199);
        ASSERT_EQ(monitor.start(), code(0));
        ASSERT_TRUE(clock.waitForWaits(200));
        ASSERT_EQ(monitor.stop(testsupport::kBoundNoLoadReachesMs), code(0));

        const auto texts = monitorTexts(capture);
        const std::string expected = "Achieved 5.0 snapshots per second over the last 20.0 seconds, below half the "
                                     "configured rate of 20: short-lived processes may be missed";
        EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                                [](const std::string& text) { return text.rfind("Achieved ", 0) == 0; }),
                  c.warnings)
            << c.step;
        if (c.warnings > 0) {
            EXPECT_NE(std::find(texts.begin(), texts.end(), expected), texts.end());
        }
    }
}

TEST(ProcessMonitorLoop, PacesByTheProcessorTimeEachSnapshotUsed)
{
    testsupport::LogCapture capture("trace");
    FakeHost host;
    SteppedClock clock;
    // Processor time of each cycle's snapshot, in microseconds, at rate 20
    // (a budget of 50000): two cycles with time left, twelve late ones, one
    // with time left, then ten late ones again.
    std::deque<std::int64_t> costs = {10000, 1};
    costs.insert(costs.end(), 12, 60000);
    costs.push_back(0);
    costs.insert(costs.end(), 10, 60000);
    host.snapshotCosts = costs;
    ProcessMonitor monitor(makeTraits(), fakeServices(host, &clock));
    ASSERT_EQ(monitor.initialize(20), code(0));
    // Every wait but the last is let through, so the loop blocks on its final wait and the
    // recorded waits line up one to one with the costs.
    clock.allow(static_cast<int>(costs.size()) - 1);
    ASSERT_EQ(monitor.start(), code(0));
    ASSERT_TRUE(clock.waitForWaits(costs.size()));
    ASSERT_EQ(monitor.stop(kPatientStopMs), code(0));

    // Each wait is the 50000 µs budget minus the cycle's cost, in whole milliseconds: 50000 -
    // 10000 gives 40, 50000 - 1 = 49999 gives 49, a cost of 60000 is over budget and gives 0, and
    // a cost of 0 gives 50.
    std::vector<long> expected = {40, 49};
    expected.insert(expected.end(), 12, 0);
    expected.push_back(50);
    expected.insert(expected.end(), 10, 0);
    EXPECT_EQ(clock.waits(), expected);

    // Late from the eleventh cycle in a row on; a cycle that waits starts the
    // count again.
    const auto texts = monitorTexts(capture);
    // The twelve late cycles warn on the 11th and 12th. After the cycle that waits resets the
    // count, the next ten late cycles never reach an 11th, so there are two warnings in all. The
    // -10 is 50 ms minus 60 ms.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Seems like we are late on -10 msecs"), 2);
}

TEST(ProcessMonitorLoop, TheLastAcceptedRateSetsThePeriod)
{
    FakeHost host;
    SteppedClock clock;
    ProcessMonitor monitor(makeTraits(), fakeServices(host, &clock));
    ASSERT_EQ(monitor.initialize(20), code(0));
    // Refused for the state, yet it replaces the rate; a rate that is not
    // positive is refused before it is taken.
    EXPECT_EQ(monitor.initialize(1000), code(3));
    EXPECT_EQ(monitor.initialize(0), code(3));
    ASSERT_EQ(monitor.start(), code(0));
    ASSERT_TRUE(clock.waitForWaits(1));
    ASSERT_EQ(monitor.stop(kPatientStopMs), code(0));

    // The single wait of 1 ms fits rate 1000 (a 1 ms period), not the 50 ms of rate 20.
    EXPECT_EQ(clock.waits(), std::vector<long>{1});
}

TEST(ProcessMonitorSubscribers, EachSubscriberGetsEachProcessInOrderEvenWhenOneThrows)
{
    testsupport::LogCapture capture("trace");
    FakeHost host;
    SteppedClock clock;
    host.setRunning({entry("make", 100, 1), entry("cc", 101, 100)});
    Journal journal;
    RecordingReactor throwsStd(journal, 1, RecordingReactor::Behaviour::ThrowStd);
    RecordingReactor throwsOther(journal, 2, RecordingReactor::Behaviour::ThrowOther);
    RecordingReactor records(journal, 3);
    ProcessMonitor monitor(makeTraits(), fakeServices(host, &clock));
    monitor.subscribeOnEvent(&throwsStd, ProcessMonitor::ProcessFoundEvent);
    monitor.subscribeOnEvent(&throwsOther, ProcessMonitor::ProcessFoundEvent);
    monitor.subscribeOnEvent(&records, ProcessMonitor::ProcessFoundEvent);
    ASSERT_EQ(monitor.initialize(20), code(0));
    ASSERT_EQ(monitor.start(), code(0));
    // At the first wait, snapshot 1 has dispatched make and cc; snapshot 2 finds them already
    // reported.
    ASSERT_TRUE(clock.waitForWaits(1));
    clock.allow(1);
    ASSERT_TRUE(clock.waitForWaits(2));
    ASSERT_EQ(monitor.stop(kPatientStopMs), code(0));

    std::vector<std::string> order;
    for (const auto& report : journal.reports())
        order.push_back(std::to_string(report.subscriber) + ":" + report.info.name);
    // Every subscriber has the process before the next one is dispatched, and
    // a process whose subscriber threw is not reported again.
    EXPECT_EQ(order, (std::vector<std::string>{"1:make", "2:make", "3:make", "1:cc", "2:cc", "3:cc"}));

    const auto texts = monitorTexts(capture);
    // Each throwing subscriber logs once per process: two processes give two messages of each
    // kind, and every throw still lets the later subscribers run.
    EXPECT_EQ(std::count(texts.begin(), texts.end(),
                         "Standard C++ exception raised inside callback; details: subscriber failed"),
              2);
    EXPECT_EQ(std::count(texts.begin(), texts.end(),
                         "unknown C++ exception raised (or SEH) inside callback; no details"),
              2);
}

TEST(ProcessMonitorSubscribers, ProcessesFoundWithoutSubscribersCountAsReported)
{
    FakeHost host;
    SteppedClock clock;
    host.setRunning({entry("make", 100, 1)});
    Journal journal;
    RecordingReactor late(journal, 1);
    ProcessMonitor monitor(makeTraits(), fakeServices(host, &clock));
    ASSERT_EQ(monitor.initialize(20), code(0));
    ASSERT_EQ(monitor.start(), code(0));
    ASSERT_TRUE(clock.waitForWaits(1));

    // Snapshot 1 already found make while no one was subscribed. make still counts as reported, so
    // the late subscriber gets only cc, from snapshot 2.
    monitor.subscribeOnEvent(&late, ProcessMonitor::ProcessFoundEvent);
    host.setRunning({entry("make", 100, 1), entry("cc", 101, 100)});
    clock.allow(1);
    ASSERT_TRUE(clock.waitForWaits(2));
    ASSERT_EQ(monitor.stop(kPatientStopMs), code(0));

    EXPECT_EQ(seenBy(journal, 1), std::vector<std::string>{"cc:101:100@2"});
}

TEST(ProcessMonitorSubscribers, ReactorKeepsExceptionsAndAnswersThree)
{
    testsupport::LogCapture capture("trace");
    Journal journal;
    const ProcessInformation info(entry("make", 100, 1));
    RecordingReactor records(journal, 1);
    RecordingReactor throwsStd(journal, 2, RecordingReactor::Behaviour::ThrowStd);
    RecordingReactor throwsOther(journal, 3, RecordingReactor::Behaviour::ThrowOther);

    // Called directly, the recording reactor answers 0. Both throwing reactors catch their own
    // exception, log it and answer 3, so nothing escapes to the caller.
    EXPECT_EQ(records.onProcessFound(7, info), code(0));
    EXPECT_EQ(throwsStd.onProcessFound(7, info), code(3));
    EXPECT_EQ(throwsOther.onProcessFound(7, info), code(3));
    EXPECT_EQ(monitorTexts(capture),
              (std::vector<std::string>{"Standard C++ exception raised inside callback; details: subscriber failed",
                                        "unknown C++ exception raised (or SEH) inside callback; no details"}));
}

TEST(ProcessMonitorSkipping, SkipSnapshotAndIgnoredExecutablesKeepProcessesUnreported)
{
    FakeHost host;
    SteppedClock clock;
    // "sleep" is a defined tool; "tail" and "ignored" are never to be reported.
    host.setRunning({entry("tail", 10, 1), entry("bash", 11, 1), entry("sleep", 12, 11)});
    Journal journal;
    RecordingReactor reactor(journal, 1);
    ProcessMonitor monitor(makeTraits(), fakeServices(host, &clock));
    monitor.subscribeOnEvent(&reactor, ProcessMonitor::ProcessFoundEvent);
    ASSERT_EQ(monitor.initialize(20), code(0));
    const int snapshotsBefore = host.snapshotCount();
    ASSERT_EQ(monitor.skipActiveProcess(), code(0));
    EXPECT_EQ(host.snapshotCount(), snapshotsBefore) << "nothing is read before the start";

    // What runs when the monitor starts is what is skipped.
    host.setRunning({entry("tail", 10, 1), entry("bash", 11, 1), entry("sleep", 12, 11),
                     entry("ignored", 13, 11), entry("bash", 14, 11)});
    // Of the processes running at start, only sleep, the defined tool, is reported. tail, ignored
    // and both bash processes are skipped.
    ASSERT_EQ(monitor.start(), code(0));
    ASSERT_TRUE(clock.waitForWaits(1));
    // Snapshot 2 adds tail 15, which is never reported, and bash 16, which is new and is reported.
    host.setRunning({entry("tail", 10, 1), entry("bash", 11, 1), entry("sleep", 12, 11),
                     entry("ignored", 13, 11), entry("bash", 14, 11), entry("tail", 15, 14), entry("bash", 16, 14)});
    clock.allow(1);
    ASSERT_TRUE(clock.waitForWaits(2));
    ASSERT_EQ(monitor.stop(kPatientStopMs), code(0));

    // The skip snapshot takes no number: the loop's first is still 1.
    EXPECT_EQ(seenBy(journal, 1), (std::vector<std::string>{"sleep:12:11@1", "bash:16:14@2"}));
}

TEST(ProcessMonitorSkipping, FailedSkipSnapshotLeavesTheRunningProcessesToBeReported)
{
    testsupport::LogCapture capture("trace");
    FakeHost host;
    SteppedClock clock;
    // The first snapshot is the skip snapshot taken at start, and it fails with 257.
    host.snapshotCodes = {code(257)};
    host.setRunning({entry("bash", 11, 1)});
    Journal journal;
    RecordingReactor reactor(journal, 1);
    ProcessMonitor monitor(makeTraits(), fakeServices(host, &clock));
    monitor.subscribeOnEvent(&reactor, ProcessMonitor::ProcessFoundEvent);
    ASSERT_EQ(monitor.initialize(20), code(0));

    // A failed skip snapshot still answers 0; it only logs the failure.
    EXPECT_EQ(monitor.skipActiveProcess(), code(0));
    EXPECT_EQ(monitor.start(), code(0));
    ASSERT_TRUE(clock.waitForWaits(1));
    ASSERT_EQ(monitor.stop(kPatientStopMs), code(0));
    const std::vector<std::string> texts = monitorTexts(capture);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), "Failed to take snaphot for skipCurrentProcList; error: kProcFsMappingNotAvailable");
    // bash 11 was not skipped, so it is reported. It carries number 1 because the failed skip
    // snapshot took no number, unlike a failed loop snapshot.
    EXPECT_EQ(seenBy(journal, 1), std::vector<std::string>{"bash:11:1@1"});
}
