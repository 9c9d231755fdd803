/*
 * Tests how KsLibImpl moves through initialize, startMonitor, stopMonitor, processResult and
 * finalize, checking each call's return code, its logged messages and what the library still holds
 * afterwards. Bad documents and configurations are built from a small tool definitions document,
 * and the library must refuse them and stay without a monitor or reactor. Overrun stops are forced
 * by injecting ProcessMonitor services: the monitor loop parks in its stop wait after one
 * snapshot, and the shared LoopHold lets the test release it and see when its thread has ended and
 * its process list is destroyed. A listener that blocks keeps the event thread busy so that
 * finalize's bounded wait for that thread runs out.
 */
#include "Eventually.h"
#include "KsCoreTestSupport.h"
#include "KsLibImpl.h"
#include "KsLibImplProbe.h"
#include "LoadProofBounds.h"
#include "LogCapture.h"
#include "ProcessListInterface.h"
#include "ProcessMonitorRev.h"
#include "ProcessMonitorReactor.h"
#include "ToolTraitsClass.h"

#include <Poco/Event.h>
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

using namespace tarvo::kestrin;
using kscoretest::memberNames;
using testsupport::KsLibImplProbe;

namespace {

// Checks whether any captured record starts with the prefix. rfind from position 0 only matches at
// the start, so a message found in the middle of a record does not count.
bool logged(const testsupport::LogCapture& capture, const std::string& prefix)
{
    for (const auto& text : capture.texts())
        if (text.rfind(prefix, 0) == 0)
            return true;
    return false;
}

// Builds a Configuration object holding all three settings. Tests then remove a member or
// overwrite a value to produce each bad case.
Json::Value configuration(int rate, int monitorStop, int eventStop)
{
    Json::Value value(Json::objectValue);
    value["monitorRate"] = rate;
    value["monitorStopTimeout"] = monitorStop;
    value["eventGeneratorStopTimeout"] = eventStop;
    return value;
}

// The first detection sets entered and then blocks the event thread inside the listener until
// release is set. The test can therefore wait until a delivery is in progress and hold it there.
class BlockingListener : public IKSLibEventsListener {
public:
    void onProcessDetected(const ProcessDetectedEvent&) override
    {
        entered.set();
        release.wait();
    }
    Poco::Event entered;
    // Manual reset, so once set it stays set and every later delivery passes through without
    // blocking.
    Poco::Event release{Poco::Event::EVENT_MANUALRESET};
};

// Where the monitor loop is held after its first snapshot until the test lets
// it go. It lives as long as a loop left behind.
struct LoopHold {
    Poco::Event held;
    Poco::Event release{Poco::Event::EVENT_MANUALRESET};
    // The thread id of the loop's stop wait, recorded from inside that wait so threadGone can poll
    // for it.
    std::atomic<pid_t> loopThread{0};
    // The list of a loop that ran has been destroyed.
    std::atomic<bool> loopListGone{false};
};

// True once the thread has ended: its task is gone from this process.
bool threadGone(pid_t tid)
{
    // A thread's /proc/self/task entry disappears when the thread exits, so a failing access call
    // means the thread has ended.
    return ::access(("/proc/self/task/" + std::to_string(tid)).c_str(), F_OK) != 0;
}

// Hands one compiler run to the first snapshot, then nothing.
class OneProcessList : public ProcessListInterface {
public:
    OneProcessList(std::shared_ptr<ProcessTraitsInfo> traits, std::shared_ptr<LoopHold> hold)
        : ProcessListInterface(std::move(traits)), _hold(std::move(hold))
    {
    }
    // Only a list whose snapshot handed over its process sets the flag, so the flag records the
    // destruction of a list belonging to a loop that actually ran.
    ~OneProcessList() override
    {
        if (_handed)
            _hold->loopListGone = true;
    }

    // One process read and not yet handed over when the stop overran, and
    // two announced and not read.
    std::vector<std::unique_ptr<ProcessInformation>> takeReadNotHandedOver(std::size_t& unread) override
    {
        // These counts appear in the overrun warning that the test expects: 1 process read before
        // the stop and not yet reported, and 2 announced but not read.
        unread = 2;
        std::vector<std::unique_ptr<ProcessInformation>> read;
        read.push_back(std::make_unique<ProcessInformation>(kscoretest::grabbed("cc", "/bin/cc", "/", "cc b.c")));
        return read;
    }

protected:
    core::error::ErrorCode doInitialize() override { return core::error::kSuccess; }
    core::error::ErrorCode doTakeSnapshot() override
    {
        // Every snapshot begins this way, but only the first one reports a process, so later
        // snapshots add nothing.
        onNewSnaphotBegin(0);
        if (!_handed) {
            onProcessInfoGot(std::make_unique<ProcessInformation>(kscoretest::grabbed("cc", "/bin/cc", "/", "cc a.c")));
            _handed = true;
        }
        return core::error::kSuccess;
    }

private:
    std::shared_ptr<LoopHold> _hold;
    bool _handed = false;
};

} // namespace

TEST(KsLibImplLifecycle, InitialisationRefusesBadDocumentsAndConfigurations)
{
    Json::Value withoutRate = configuration(20, 500, 500);
    withoutRate.removeMember("monitorRate");
    Json::Value document = kscoretest::smallTddDocument();
    document.removeMember("Configuration");
    const std::string withoutConfiguration = kscoretest::toText(document);
    document = kscoretest::smallTddDocument();
    document["tools"] = Json::Value(Json::arrayValue);
    const std::string withoutTools = kscoretest::toText(document);

    struct Case {
        const char* meaning;
        std::string text;
        unsigned expected; // 0: whichever failure the validator answers
        std::vector<std::string> messages; // logged, each as the start of a record
    };
    // Each case lists the exact result it expects, or 0 when any failure will do. Input that is
    // not JSON fails in the parser and logs both the parser error and the load failure.
    const Case cases[] = {
        {"not JSON", "{ \"tools\": [", 19,
         {"Failed to parse specified TDD JSON. Parser errors:\n'",
          "Could not load tools definitions (TDD); error: kInvalidCDD"}},
        {"no tools", withoutTools, 0, {"TDD invalid; error code: '"}},
        {"no Configuration", withoutConfiguration, 3, {"Could not read kslib configuration; error: kFailue"}},
        {"no monitorRate", kscoretest::smallTddWithConfiguration(withoutRate), 19,
         {"Invalid kslib configuration: \"monitorRate\" must be a positive number of snapshots per second",
          "Could not read kslib configuration; error: kInvalidCDD"}},
        {"monitorRate 0", kscoretest::smallTddWithConfiguration(configuration(0, 500, 500)), 19,
         {"Invalid kslib configuration: \"monitorRate\""}},
        {"negative monitorRate", kscoretest::smallTddWithConfiguration(configuration(-5, 500, 500)), 19,
         {"Invalid kslib configuration: \"monitorRate\""}},
        {"negative monitor stop", kscoretest::smallTddWithConfiguration(configuration(20, -1, 500)), 19,
         {"Invalid kslib configuration: \"monitorStopTimeout\" must not be negative"}},
        {"negative event stop", kscoretest::smallTddWithConfiguration(configuration(20, 500, -1)), 19,
         {"Invalid kslib configuration: \"eventGeneratorStopTimeout\" must not be negative"}},
    };
    // Each case uses a fresh library and log capture. After a refused initialize there is no
    // active monitor and no reactor, and finalize still returns 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.meaning);
        testsupport::LogCapture capture("error");
        KsLibImpl impl;
        const unsigned result = impl.initialize(nullptr, c.text);
        if (c.expected) {
            EXPECT_EQ(c.expected, result);
        } else {
            // The code returned for an empty tools array comes from the validator, so the test
            // only checks that it is a failure.
            EXPECT_FALSE(tarvo::kestrin::core::error::succeeded(static_cast<tarvo::error::ErrorCode>(result)))
                << "the validator's failure code";
        }
        for (const auto& message : c.messages)
            EXPECT_TRUE(logged(capture, message)) << message;
        EXPECT_FALSE(impl.isMonitorActive());
        EXPECT_EQ(nullptr, KsLibImplProbe::reactor(impl));
        EXPECT_EQ(0u, impl.finalize());
    }
}

TEST(KsLibImplLifecycle, AConfigurationValueThatIsNotANumberRaises)
{
    Json::Value bad = configuration(20, 500, 500);
    bad["monitorRate"] = "fast";
    KsLibImpl impl;
    // A string where a number is expected throws out of initialize instead of returning a failure
    // code.
    EXPECT_ANY_THROW((void)impl.initialize(nullptr, kscoretest::smallTddWithConfiguration(bad)));
}

TEST(KsLibImplLifecycle, InitialisedLibraryHoldsOnlyTheDocumentAndItsSettings)
{
    // With monitorStopTimeout removed, the missing timeout reads as 0 and the stored Configuration
    // gains that member as null.
    Json::Value withoutStop = configuration(7, 0, 0);
    withoutStop.removeMember("monitorStopTimeout");
    KsLibImpl impl;
    ASSERT_EQ(0u, impl.initialize(nullptr, kscoretest::smallTddWithConfiguration(withoutStop)));
    // After initialize the working document holds only the CDD member.
    EXPECT_EQ(std::vector<std::string>{"CDD"}, memberNames(impl.workingJson()));
    EXPECT_EQ(7, KsLibImplProbe::monitorRate(impl));
    EXPECT_EQ(0, KsLibImplProbe::monitorStopTimeout(impl));
    EXPECT_EQ(0, KsLibImplProbe::eventGeneratorStopTimeout(impl));
    const Json::Value& stored = impl.workingJson()["CDD"]["Configuration"];
    ASSERT_TRUE(stored.isMember("monitorStopTimeout")) << "the missing member is added as null";
    EXPECT_TRUE(stored["monitorStopTimeout"].isNull());
    ASSERT_NE(nullptr, KsLibImplProbe::traitsCollection(impl));
    EXPECT_EQ(4u, KsLibImplProbe::traitsCollection(impl)->traits.size());
    // Tool names are looked up ignoring case, so "ksMAKE" finds "KsMake". Otherwise the name must
    // match exactly, so "KsMake 0" finds nothing.
    EXPECT_EQ("KsMake", KsLibImplProbe::getTraitsByToolName(impl, "ksMAKE")->name);
    EXPECT_EQ(nullptr, KsLibImplProbe::getTraitsByToolName(impl, "KsMake 0"));
    EXPECT_EQ(0u, impl.finalize());
    // finalize releases the traits collection, so lookups fail afterwards, but the working
    // document is kept.
    EXPECT_EQ(nullptr, KsLibImplProbe::traitsCollection(impl));
    EXPECT_EQ(nullptr, KsLibImplProbe::getTraitsByToolName(impl, "KsMake"));
    EXPECT_TRUE(impl.workingJson().isMember("CDD")) << "finalize keeps the document";
}

TEST(KsLibImplLifecycle, MonitorRunsOncePerInitialisation)
{
    testsupport::LogCapture capture("warning");
    kscoretest::RecordingListener listener;
    KsLibImpl impl;
    ASSERT_EQ(0u, impl.initialize(&listener, kscoretest::smallTdd()));
    // Skipping active processes succeeds after initialize even though the monitor has not been
    // started.
    EXPECT_EQ(0u, impl.skipActiveProcesses());
    EXPECT_FALSE(impl.isMonitorActive());
    EXPECT_EQ(0u, impl.startMonitor());
    EXPECT_TRUE(impl.isMonitorActive());
    // A second start while the monitor is active is refused with 9.
    EXPECT_EQ(9u, impl.startMonitor());
    EXPECT_EQ(0u, impl.stopMonitor());
    EXPECT_FALSE(impl.isMonitorActive());
    EXPECT_FALSE(logged(capture, "Monitor could not be stopped"));
    // A second stop returns 3 and logs that the monitor could not be stopped. The later start also
    // returns 9, so the monitor runs only once per initialize.
    EXPECT_EQ(3u, impl.stopMonitor());
    EXPECT_TRUE(logged(capture, "Monitor could not be stopped"));
    EXPECT_EQ(9u, impl.startMonitor());
    EXPECT_EQ(0u, impl.finalize());
}

TEST(KsLibImplLifecycle, OperationsWithoutAMonitorFailWithoutCrashing)
{
    KsLibImpl impl;
    // Before any initialize, every operation returns 9 without crashing, while finalize still
    // returns 0.
    EXPECT_EQ(9u, impl.skipActiveProcesses());
    EXPECT_EQ(9u, impl.startMonitor());
    EXPECT_EQ(9u, impl.stopMonitor());
    EXPECT_FALSE(impl.isMonitorActive());
    EXPECT_EQ(9u, impl.processResult());
    EXPECT_EQ(0u, impl.finalize());

    // Finalising first and initialising again (a reset) works.
    ASSERT_EQ(0u, impl.initialize(nullptr, kscoretest::smallTdd()));
    EXPECT_EQ(0u, impl.finalize());
    // A second finalize in a row also returns 0.
    EXPECT_EQ(0u, impl.finalize());
    ASSERT_EQ(0u, impl.initialize(nullptr, kscoretest::smallTdd()));
    EXPECT_EQ(0u, impl.startMonitor());
    EXPECT_EQ(0u, impl.stopMonitor());
    EXPECT_EQ(0u, impl.finalize());
}

TEST(KsLibImplLifecycle, AStopThatOverranItsBoundKeepsWhatWasCapturedAndTheRunGoesOn)
{
    struct Case {
        const char* meaning;
        // Whether the loop is let go before finalize stops it once more.
        bool letGoBeforeFinalize;
        const char* finalizeSays;
    };
    // The first case releases the loop before finalize so the final stop can join it. The second
    // case never releases it, so finalize has to leave the loop behind.
    const std::vector<Case> cases = {
        {"a loop that ends is stopped again", true, nullptr},
        {"a loop that never ends is left behind", false,
         "Monitor loop still runs 2000 ms after its stop; it is left to end by itself"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.meaning);
        // The loop is held after its first snapshot until the test lets it
        // go, so the stop's wait of 0 ms runs out for certain.
        const auto hold = std::make_shared<LoopHold>();
        ProcessMonitor::Services services;
        services.createProcessList = [hold](std::shared_ptr<ProcessTraitsInfo> traits) {
            return std::make_unique<OneProcessList>(std::move(traits), hold);
        };
        // Replaces the loop's wait between snapshots. The first call records its thread, signals
        // held and blocks until release is set. It then reports whether a stop was requested
        // without waiting further, and the timeout argument is ignored.
        services.waitForStop = [hold](Poco::Event& stopEvent, long) {
            hold->loopThread = static_cast<pid_t>(::syscall(SYS_gettid));
            hold->held.set();
            hold->release.wait();
            return stopEvent.tryWait(0);
        };
        // A monitorStopTimeout of 0 makes stopMonitor give up at once while the loop is held.
        const std::string tdd = kscoretest::smallTddWithConfiguration(configuration(20, 0, 500));
        testsupport::LogCapture capture("warning");
        KsLibImpl impl(services);
        ASSERT_EQ(0u, impl.initialize(nullptr, tdd));
        kscoretest::noProjectFile(impl.workingJson());
        ASSERT_EQ(0u, impl.startMonitor());
        // Returns once the loop has taken its first snapshot and is parked in its wait.
        hold->held.wait();

        // The overrun stop returns 4 and logs the counts that OneProcessList reported: 1 read and
        // not yet handed over, 2 announced and not read.
        EXPECT_EQ(4u, impl.stopMonitor());
        EXPECT_TRUE(logged(capture, "Monitor did not stop within 0 ms; the processes captured until then are "
                                    "processed (1 of them read before the stop and not yet reported), and none "
                                    "after; 2 announced before the stop could not be read in time and are left "
                                    "out"));
        EXPECT_TRUE(logged(capture, "Monitor could not be stopped"));
        ProcessMonitorReactor& reactor = *KsLibImplProbe::reactor(impl);
        // The 2 entries are "cc a.c" from the snapshot and "cc b.c", which was read but not yet
        // handed over.
        ASSERT_EQ(2u, reactor.grabbedCollection().size()) << "what was read before the stop is kept";
        (void)reactor.doOnProcessFound(2, kscoretest::grabbed("cc", "/bin/cc", "/", "cc late.c"));
        EXPECT_EQ(2u, reactor.grabbedCollection().size()) << "nothing reported after the stop is kept";
        EXPECT_EQ(0u, impl.processResult());

        // Releasing the loop first lets finalize stop and join it. Otherwise the expected log
        // shows finalize giving up after 2000 ms and leaving the loop behind.
        if (c.letGoBeforeFinalize) {
            hold->release.set();
            EXPECT_EQ(0u, impl.finalize());
        } else {
            const testsupport::OwnBoundsAsWritten boundsAsWritten;
            EXPECT_EQ(0u, impl.finalize());
        }
        EXPECT_EQ(nullptr, KsLibImplProbe::traitsCollection(impl)) << "the run's objects were released";
        if (c.finalizeSays) {
            EXPECT_TRUE(logged(capture, c.finalizeSays));
        }

        // A new initialize does not release a loop that is still running. After the loop's thread
        // has exited, the next initialize joins it and destroys its process list, which sets
        // loopListGone.
        if (!c.letGoBeforeFinalize) {
            // A later run releases what was left behind once, and only once,
            // its loop has ended.
            ASSERT_EQ(0u, impl.initialize(nullptr, tdd));
            EXPECT_FALSE(hold->loopListGone) << "a loop that still runs stays left behind";
            EXPECT_EQ(0u, impl.finalize());
            hold->release.set();
            // Polls until the loop's thread has left /proc, so the following initialize finds a
            // loop that has ended.
            ASSERT_TRUE(testsupport::eventually([&] { return threadGone(hold->loopThread); }));
            EXPECT_FALSE(hold->loopListGone) << "nothing is released before a run begins";
            ASSERT_EQ(0u, impl.initialize(nullptr, tdd));
            EXPECT_TRUE(hold->loopListGone) << "the loop that ended was joined and its monitor released";
            EXPECT_EQ(0u, impl.finalize());
        }
    }
}

TEST(KsLibImplLifecycle, FinalizeFailsWhileTheEventThreadStillCallsTheListener)
{
    testsupport::LogCapture capture("error");
    BlockingListener listener;
    KsLibImpl impl;
    // The event thread's stop bound is 50 ms, which is short next to the 10000 ms monitor bound.
    // No monitor is started: the process is fed straight to the reactor, and its event thread then
    // blocks inside the listener.
    ASSERT_EQ(0u, impl.initialize(&listener, kscoretest::smallTddWithConfiguration(configuration(20, 10000, 50))));
    (void)KsLibImplProbe::reactor(impl)->doOnProcessFound(1, kscoretest::grabbed("cc", "/bin/cc", "/", "cc"));
    listener.entered.wait();

    // finalize returns 3 because the event thread is still inside the listener when the 50 ms run
    // out.
    EXPECT_EQ(3u, impl.finalize());
    EXPECT_TRUE(logged(capture, "Event thread did not stop within 50 ms; the listener may still be called"));

    listener.release.set();
    // Once the listener returns, the thread can end, and this finalize waits for it and succeeds.
    EXPECT_EQ(0u, impl.finalize()) << "a later finalize waits for the thread again";
}
