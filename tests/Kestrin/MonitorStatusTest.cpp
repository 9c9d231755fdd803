#include "CliEngine.h"
#include "ConsoleIO.h"
#include "ConsoleTestSupport.h"
#include "KSLibEventListenerDispatcher.h"

#include <Poco/Logger.h>
#include <Poco/Thread.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <regex>
#include <thread>
#include <unistd.h>

using namespace tarvo::kestrin;

namespace {

// Puts a pipe in place of standard input: the status line then runs without
// a terminal, as under CI.
class PipedStandardInput {
public:
    PipedStandardInput()
    {
        EXPECT_EQ(0, ::pipe(_fds));
        _saved = ::dup(0);
        ::dup2(_fds[0], 0);
    }

    ~PipedStandardInput()
    {
        ::dup2(_saved, 0);
        ::close(_saved);
        ::close(_fds[0]);
        closeWriter();
    }

    void type(const std::string& keys) { EXPECT_EQ(ssize_t(keys.size()), ::write(_fds[1], keys.data(), keys.size())); }

    void closeWriter()
    {
        if (_fds[1] >= 0)
            ::close(_fds[1]);
        _fds[1] = -1;
    }

private:
    int _fds[2] = {-1, -1};
    int _saved = -1;
};

class MonitorStatus : public ::testing::Test {
protected:
    MonitorStatus()
        : _dispatcher(std::make_shared<KSLibEventListenerDispatcher>(Poco::Logger::get("KS")))
    {
        _engine.setContext(std::make_shared<AppContext>(nullptr, _dispatcher, "."));
        _engine.setLogger(Poco::Logger::get("KS.UI"));
    }

    // Plays the event thread: once the status line listens, delivers the
    // detections, then lets `then` end the wait.
    void deliverWhileListening(int detections, const std::function<void()>& then)
    {
        _eventThread = std::thread([this, detections, then] {
            while (!_dispatcher->uiListener())
                Poco::Thread::sleep(10);
            for (int i = 0; i < detections; ++i)
                _dispatcher->onProcessDetected(ProcessDetectedEvent("cc", "/usr/bin/cc"));
            Poco::Thread::sleep(100 * detections + 300);
            then();
        });
    }

    std::shared_ptr<KSLibEventListenerDispatcher> _dispatcher;
    CliEngine _engine;
    PipedStandardInput _input;
    std::thread _eventThread;
};

} // namespace

TEST_F(MonitorStatus, CountsDetectionsUntilEnterAndDropsOtherKeys)
{
    testsupport::ConsoleScript console("");
    deliverWhileListening(3, [this] { _input.type("x\n"); });
    _engine.updateMonitorStatus("");
    _eventThread.join();

    EXPECT_EQ(nullptr, _dispatcher->uiListener());
    const std::string output = console.output();
    EXPECT_EQ(0u, output.find("\n\n\rMonitoring status: 0 processes detected; last detection at \r"));
    EXPECT_TRUE(std::regex_search(
        output, std::regex("\rMonitoring status: 3 processes detected; last detection at \\d\\d:\\d\\d:\\d\\d\n$")))
        << output;
}

TEST_F(MonitorStatus, EndedInputStopsTheWaitAndRemovesTheListener)
{
    testsupport::ConsoleScript console("");
    deliverWhileListening(1, [this] { _input.closeWriter(); });
    EXPECT_THROW(_engine.updateMonitorStatus(""), ConsoleInputEnded);
    _eventThread.join();
    EXPECT_EQ(nullptr, _dispatcher->uiListener());
}
