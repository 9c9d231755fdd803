/*
 * Tests EventGeneratorFifoThread, which takes ownership of pushed events and hands them in order
 * to a listener on its own thread. The tests cover delivery order, the delivering thread, deletion
 * of each event, stops with and without a time limit, pushes after a stop, a throwing listener,
 * start and stop called out of turn, and stops racing a producer. CountedEvent counts its live
 * instances, so TearDown can check that every pushed event was deleted. RecordingListener records
 * each call and can block on its first event, throw on one name, or sleep after each event.
 */
#include "EventsGeneratorFifoThread.h"
#include "LoadProofBounds.h"
#include "LogCapture.h"

#include <Poco/Event.h>
#include <Poco/Thread.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace tarvo::kestrin;

namespace {

// Reset in SetUp and expected to be zero in TearDown.
std::atomic<int> gAliveEvents{0};

// Counts its instances so tests can tell every event was deleted.
class CountedEvent : public ProcessDetectedEvent {
public:
    // The id becomes processName, so delivered names can be compared with pushed ids.
    explicit CountedEvent(int id) : ProcessDetectedEvent(std::to_string(id), "/bin/x") { ++gAliveEvents; }
    ~CountedEvent() override { --gAliveEvents; }
};

class RecordingListener : public IKSLibEventsListener {
public:
    void onProcessDetected(const ProcessDetectedEvent& event) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            names.push_back(event.processName);
            threads.insert(std::this_thread::get_id());
            aliveAtCall.push_back(gAliveEvents.load());
        }
        // The first call signals entered and then waits at the gate, holding the event thread so
        // that later pushes queue up.
        if (blockFirst && names.size() == 1) {
            entered.set();
            gate.wait();
        }
        // Throws only after recording, so the names still show the failing event.
        if (throwOn == event.processName)
            throw std::runtime_error("listener failure");
        if (delayUs)
            std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
    }

    void onDefinedToolDetected(const DefinedToolDetectedEvent&) override { ++toolEvents; }

    std::vector<std::string> received()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return names;
    }

    std::mutex mutex;
    std::vector<std::string> names;
    std::set<std::thread::id> threads;
    std::vector<int> aliveAtCall;
    std::atomic<int> toolEvents{0};
    bool blockFirst = false;
    std::string throwOn;
    int delayUs = 0;
    Poco::Event entered;
    // Manual reset: once set, the gate stays open.
    Poco::Event gate{Poco::Event::EVENT_MANUALRESET};
};

class EventGeneratorFifoThreadTest : public ::testing::Test {
protected:
    void SetUp() override { gAliveEvents = 0; }
    void TearDown() override { EXPECT_EQ(0, gAliveEvents.load()) << "an event was never deleted"; }
};

} // namespace

TEST_F(EventGeneratorFifoThreadTest, EventsQueuedBehindABusyListenerArriveOnceInPushOrderOnTheEventThread)
{
    RecordingListener listener;
    listener.blockFirst = true;
    {
        EventGeneratorFifoThread fifo(listener);
        fifo.start();
        fifo.push(new CountedEvent(0));
        // Waiting here makes events 1 to 3 queue behind the busy listener.
        listener.entered.wait();
        for (int id = 1; id <= 3; ++id)
            fifo.push(new CountedEvent(id));
        // The tool event reaches onDefinedToolDetected and the null push calls nothing, so five
        // names and one tool call are expected.
        fifo.push(new DefinedToolDetectedEvent);
        fifo.push(nullptr);
        // Event 4 is queued before the gate opens. When event 1 arrives, events 1 to 4 are alive;
        // the counts then fall 4, 3, 2, 1.
        fifo.push(new CountedEvent(4));
        listener.gate.set();
        while (listener.received().size() < 5)
            std::this_thread::yield();
        EXPECT_TRUE(fifo.stop(testsupport::kBoundNoLoadReachesMs));
    }
    EXPECT_EQ((std::vector<std::string>{"0", "1", "2", "3", "4"}), listener.names);
    EXPECT_EQ(1, listener.toolEvents.load());
    // Each earlier event was already gone when the next one was delivered.
    EXPECT_EQ((std::vector<int>{1, 4, 3, 2, 1}), listener.aliveAtCall);
    ASSERT_EQ(1u, listener.threads.size());
    // Every delivery came on one thread, and it is not the test's thread.
    EXPECT_NE(std::this_thread::get_id(), *listener.threads.begin());
}

TEST_F(EventGeneratorFifoThreadTest, StopWithoutLimitWaitsForTheListenerToReturn)
{
    RecordingListener listener;
    listener.blockFirst = true;
    EventGeneratorFifoThread fifo(listener);
    fifo.start();
    fifo.push(new CountedEvent(1));
    listener.entered.wait();
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        listener.gate.set();
    });
    // A limit of 0 waits with no bound, so this returns true once the helper opens the gate about
    // 100 ms later.
    EXPECT_TRUE(fifo.stop(0));
    release.join();
    EXPECT_EQ(1u, listener.received().size());
}

TEST_F(EventGeneratorFifoThreadTest, StopThatRunsOutAnswersFalseWhileTheListenerIsBusy)
{
    RecordingListener listener;
    listener.blockFirst = true;
    EventGeneratorFifoThread fifo(listener);
    fifo.start();
    fifo.push(new CountedEvent(1));
    listener.entered.wait();
    // The 50 ms limit runs out while the listener waits at the gate, so stop answers false.
    EXPECT_FALSE(fifo.stop(50));
    listener.gate.set();
    // The destructor waits for the loop that outlived the stop.
}

TEST_F(EventGeneratorFifoThreadTest, EventsPushedAfterTheStopAreDeletedUndelivered)
{
    RecordingListener listener;
    {
        EventGeneratorFifoThread fifo(listener);
        fifo.start();
        ASSERT_TRUE(fifo.stop(testsupport::kBoundNoLoadReachesMs));
        // These pushes are never delivered. TearDown's zero count shows they are deleted anyway.
        fifo.push(new CountedEvent(1));
        fifo.push(new CountedEvent(2));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(listener.received().empty());
}

TEST_F(EventGeneratorFifoThreadTest, AThrowingListenerIsLoggedAndStillGetsTheNextEvent)
{
    testsupport::LogCapture capture("error");
    RecordingListener listener;
    // The first event throws; the exception is logged once, and the second event is still
    // delivered.
    listener.throwOn = "1";
    EventGeneratorFifoThread fifo(listener);
    fifo.start();
    fifo.push(new CountedEvent(1));
    fifo.push(new CountedEvent(2));
    while (listener.received().size() < 2)
        std::this_thread::yield();
    ASSERT_TRUE(fifo.stop(testsupport::kBoundNoLoadReachesMs));
    EXPECT_EQ((std::vector<std::string>{"1", "2"}), listener.names);
    EXPECT_EQ(std::vector<std::string>{"EXCEPTION: in event genrator loop"}, capture.texts());
}

TEST_F(EventGeneratorFifoThreadTest, StartAndStopOutOfTurnThrow)
{
    RecordingListener listener;
    EventGeneratorFifoThread fifo(listener);
    try {
        // Stop before start throws logic_error with this exact message.
        fifo.stop(10);
        FAIL() << "stop before start";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ("EventGeneratorFifoThread is not started (stop requested)", e.what());
    }
    fifo.start();
    try {
        fifo.start();
        FAIL() << "second start";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ("EventGeneratorFifoThread already started (start requested)", e.what());
    }
    EXPECT_TRUE(fifo.stop(testsupport::kBoundNoLoadReachesMs));
    // A second stop in a row throws too.
    EXPECT_THROW(fifo.stop(10), std::logic_error);
    // A stopped queue can run again.
    fifo.start();
    fifo.push(new CountedEvent(7));
    while (listener.received().empty())
        std::this_thread::yield();
    EXPECT_TRUE(fifo.stop(testsupport::kBoundNoLoadReachesMs));
}

// Stops that race with a draining loop and a producer must never be lost (a
// lost stop would only end at the next push, so the bounded stop would fail),
// and no event may be delivered twice or after stop returned.
TEST_F(EventGeneratorFifoThreadTest, StressStopIsNeverLostWhileTheLoopDrains)
{
    // Across 200 rounds the listener sleeps 0 to 2 µs per event, and the stop comes 0 to 300 µs
    // after the producer starts.
    for (int round = 0; round < 200; ++round) {
        RecordingListener listener;
        listener.delayUs = round % 3;
        EventGeneratorFifoThread fifo(listener);
        fifo.start();
        std::atomic<bool> producing{true};
        std::thread producer([&] {
            // The producer pushes up to 400 events and quits early once producing is cleared.
            for (int id = 0; producing && id < 400; ++id)
                fifo.push(new CountedEvent(id));
        });
        std::this_thread::sleep_for(std::chrono::microseconds(50 * (round % 7)));
        ASSERT_TRUE(fifo.stop(testsupport::kBoundNoLoadReachesMs)) << "stop lost in round " << round;
        // The producer may still be pushing here, so any later growth of the names would be a
        // delivery after stop.
        std::size_t deliveredAtStop = listener.received().size();
        producing = false;
        producer.join();
        EXPECT_EQ(deliveredAtStop, listener.received().size()) << "delivered after stop";
        std::set<std::string> distinct(listener.names.begin(), listener.names.end());
        EXPECT_EQ(listener.names.size(), distinct.size()) << "an event was delivered twice";
    }
}
