/*
 * Checks KSLibEventListenerDispatcher. It must log each detection through its logger, forward
 * detections only while a UI listener is installed, and block listener removal until a delivery
 * under way has returned. RecordingListener collects detected names. BlockingListener holds a
 * delivery open with two Poco events so the test can act during it. The last test checks
 * AppUIEngine's accessors on an engine whose logger and context were never set.
 */
#include "AppUIEngine.h"
#include "KSLibEventListenerDispatcher.h"
#include "LogCapture.h"

#include <Poco/Event.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Thread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace tarvo::kestrin;

namespace {

class RecordingListener : public IKSLibEventsListener {
public:
    void onProcessDetected(const ProcessDetectedEvent& event) override { names.push_back(event.processName); }
    std::vector<std::string> names;
};

// Holds a delivery inside the listener until released.
class BlockingListener : public IKSLibEventsListener {
public:
    // entered tells the test the delivery has begun. release holds the dispatcher's thread inside
    // the listener, and finished is set only after release.
    void onProcessDetected(const ProcessDetectedEvent&) override
    {
        entered.set();
        release.wait();
        finished = true;
    }
    Poco::Event entered;
    Poco::Event release;
    std::atomic<bool> finished{false};
};

// Trivial overrides so the abstract engine can be built and its accessors tried.
class NoEngine : public AppUIEngine {
public:
    bool initialize() override { return true; }
    bool finalize() override { return true; }
    UiExitCode runWizard() override { return kUiFinished; }
};

} // namespace

TEST(EventDispatcher, LogsEveryDetectionAndForwardsOnlyWhileAListenerIsInstalled)
{
    testsupport::LogCapture capture("trace");
    Poco::Logger& logger = Poco::Logger::get("KS");
    // The logger's own level decides whether the event line is written; at information it is.
    logger.setLevel("information");
    KSLibEventListenerDispatcher dispatcher(logger);
    RecordingListener listener;

    // Detections before the listener is set and after it is removed are still logged, but only
    // "cc" reaches the listener.
    dispatcher.onProcessDetected(ProcessDetectedEvent("before", "/bin/before"));
    dispatcher.setUiListener(&listener);
    dispatcher.onProcessDetected(ProcessDetectedEvent("cc", "/usr/bin/cc"));
    dispatcher.setUiListener(nullptr);
    dispatcher.onProcessDetected(ProcessDetectedEvent("after", "/bin/after"));

    EXPECT_EQ(std::vector<std::string>{"cc"}, listener.names);
    std::vector<std::string> logged;
    for (const std::string& text : capture.texts()) {
        if (text.find("KS EVENT") != std::string::npos)
            logged.push_back(text);
    }
    // Each line has the form "(name:'path') " with a trailing space.
    EXPECT_EQ((std::vector<std::string>{"KS EVENT: ProcessDetected: (before:'/bin/before') ",
                                         "KS EVENT: ProcessDetected: (cc:'/usr/bin/cc') ",
                                         "KS EVENT: ProcessDetected: (after:'/bin/after') "}),
              logged);
}

TEST(EventDispatcher, BelowInformationDetectionsAreForwardedWithoutALogLine)
{
    testsupport::LogCapture capture("trace");
    Poco::Logger& logger = Poco::Logger::get("KS");
    // At warning no "KS EVENT" line appears, yet the listener still gets the detection: logging
    // and forwarding are independent.
    logger.setLevel("warning");
    KSLibEventListenerDispatcher dispatcher(logger);
    RecordingListener listener;
    dispatcher.setUiListener(&listener);
    dispatcher.onProcessDetected(ProcessDetectedEvent("cc", "/usr/bin/cc"));
    EXPECT_EQ(1u, listener.names.size());
    for (const std::string& text : capture.texts())
        EXPECT_EQ(std::string::npos, text.find("KS EVENT"));
}

TEST(EventDispatcher, RemovingAListenerWaitsForADeliveryUnderWay)
{
    KSLibEventListenerDispatcher dispatcher(Poco::Logger::get("KS"));
    BlockingListener listener;
    dispatcher.setUiListener(&listener);

    // Waiting on entered makes sure the listener is inside the delivery before removal starts.
    std::thread eventThread([&] { dispatcher.onProcessDetected(ProcessDetectedEvent("cc", "/usr/bin/cc")); });
    listener.entered.wait();

    // Frees the listener after 200 ms, while the main thread is already blocked in
    // setUiListener(nullptr). Without it, removal would wait forever.
    std::thread releaser([&] {
        Poco::Thread::sleep(200);
        listener.release.set();
    });
    dispatcher.setUiListener(nullptr);
    // Once the listener is removed its delivery has returned: it may go.
    EXPECT_TRUE(listener.finished);
    eventThread.join();
    releaser.join();
}

TEST(UiEngine, LoggerThatWasNeverSetIsABrokenContract)
{
    NoEngine engine;
    // A logger that was never set throws rather than returning a reference, and an unset context
    // tests false.
    EXPECT_THROW(engine.logger(), Poco::NullPointerException);
    EXPECT_FALSE(engine.appContext());
}
