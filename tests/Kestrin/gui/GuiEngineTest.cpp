#include "ErrorCode.h"
#include "KSGuiFLTK.h"
#include "KSLibEventListenerDispatcher.h"
#include "KSlib.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Thread.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using namespace tarvo::kestrin;

namespace {

// Nothing here opens a display: what is tested is the wizard's state and
// threads, not its window.
class GuiEngineTest : public ::testing::Test {
protected:
    GuiEngineTest()
        : _dispatcher(std::make_shared<KSLibEventListenerDispatcher>(Poco::Logger::get("KS"))),
          _context(std::make_shared<AppContext>(std::make_shared<KSlib>(), _dispatcher, "/tmp"))
    {
    }

    Poco::Logger& _logger = Poco::Logger::get("KS.UI");
    std::shared_ptr<KSLibEventListenerDispatcher> _dispatcher;
    std::shared_ptr<AppContext> _context;
};

TEST_F(GuiEngineTest, InitializeInstallsTheListenerOnceAndTheWizardRemovesItWhenItGoes)
{
    {
        FLUserInterface ui;
        ui.initialize(_logger, _context);
        IKSLibEventsListener* const installed = _dispatcher->uiListener();
        ASSERT_NE(nullptr, installed);

        EXPECT_THROW(
            {
                try {
                    ui.initialize(_logger, _context);
                } catch (const std::logic_error& e) {
                    EXPECT_STREQ("Attempt to initialize UI twice", e.what());
                    throw;
                }
            },
            std::logic_error);
        EXPECT_EQ(installed, _dispatcher->uiListener()) << "a second initialize changed the listener";
    }
    // The library's event thread may outlive the wizard.
    EXPECT_EQ(nullptr, _dispatcher->uiListener());
}

TEST_F(GuiEngineTest, BrokenContractsFailLoudly)
{
    FLUserInterface ui;
    EXPECT_THROW(ui.initialize(_logger, nullptr), Poco::NullPointerException);
    EXPECT_THROW(ui.logger(), Poco::NullPointerException);
    EXPECT_THROW(ui.runWizard(), Poco::AssertionViolationException);

    GUIEngine engine;
    EXPECT_FALSE(engine.finalize());
}

TEST_F(GuiEngineTest, DetectionsFromAnotherThreadNeedNoWindow)
{
    FLUserInterface ui;
    ui.initialize(_logger, _context);
    // The event thread's path: counted and handed over under the wizard's
    // lock, with no window yet to wake.
    Poco::Thread events;
    struct Deliver : Poco::Runnable {
        explicit Deliver(KSLibEventListenerDispatcher& d) : dispatcher(d) {}
        void run() override
        {
            for (int i = 0; i < 100; ++i)
                dispatcher.onProcessDetected(ProcessDetectedEvent());
        }
        KSLibEventListenerDispatcher& dispatcher;
    } deliver(*_dispatcher);
    events.start(deliver);
    _dispatcher->setUiListener(nullptr);
    events.join();
}

// The worker publishes the library's answer before its flag: whoever sees
// the flag reads the final result, never the one of a run in progress.
TEST(DataProcessAsyncTest, TheResultIsFinalOnceDoneIsSeen)
{
    auto library = std::make_shared<KSlib>();
    const KSResult expected = library->processResults();
    ASSERT_NE(static_cast<KSResult>(tarvo::kestrin::core::error::kInProgress), expected);

    DataProcessAsync worker(std::make_shared<AppContext>(library, nullptr, "/tmp"));
    EXPECT_FALSE(worker.done());
    Poco::Thread thread;
    thread.start(worker);
    while (!worker.done())
        Poco::Thread::yield();
    EXPECT_EQ(expected, worker.result());
    thread.join();
}

} // namespace
