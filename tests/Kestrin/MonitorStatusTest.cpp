/*
 * Drives CliEngine::updateMonitorStatus, the status line that counts detections until Enter.
 * Standard input is replaced by a pipe or a pseudo-terminal, and standard output is captured.
 * deliverWhileListening starts a thread that plays the event thread: it waits for the line's
 * listener, sends detections, waits until the count is shown, then types the key or ends the
 * input. The main thread blocks in updateMonitorStatus until that input arrives. Each test then
 * checks the printed text and that the listener was removed.
 */
#include "CliEngine.h"
#include "ConsoleIO.h"
#include "Eventually.h"
#include "KSLibEventListenerDispatcher.h"

#include <Poco/Logger.h>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace tarvo::kestrin;

namespace {

// Puts a pipe in place of standard input: the status line then runs without
// a terminal, as under CI.
class PipedStandardInput {
public:
    PipedStandardInput()
    {
        // fd 0 is saved with dup, then replaced by the pipe's read end until the destructor
        // restores it.
        EXPECT_EQ(0, ::pipe(_fds));
        _saved = ::dup(0);
        ::dup2(_fds[0], 0);
    }

    ~PipedStandardInput()
    {
        ::dup2(_saved, 0);
        ::close(_saved);
        ::close(_fds[0]);
        // Guarded, since a test may already have closed the writer to end the input.
        closeWriter();
    }

    void type(const std::string& keys) { EXPECT_EQ(ssize_t(keys.size()), ::write(_fds[1], keys.data(), keys.size())); }

    // With the write end closed, a read on fd 0 sees end of input, which is how ended input is
    // played.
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

// Puts a terminal of the given width in place of standard input, for as long
// as the object lives.
class TerminalStandardInput {
public:
    explicit TerminalStandardInput(unsigned short columns)
    {
        // The pair's slave side gets the window size, so asking standard input for its size yields
        // `columns`. Its descriptor is closed after dup2, and fd 0 keeps the terminal open. Keys
        // written to the master arrive as input.
        _master = ::posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(_master, 0);
        EXPECT_EQ(0, ::grantpt(_master));
        EXPECT_EQ(0, ::unlockpt(_master));
        const int terminal = ::open(::ptsname(_master), O_RDWR | O_NOCTTY);
        EXPECT_GE(terminal, 0);
        winsize size{};
        size.ws_row = 24;
        size.ws_col = columns;
        EXPECT_EQ(0, ::ioctl(terminal, TIOCSWINSZ, &size));
        _saved = ::dup(0);
        ::dup2(terminal, 0);
        ::close(terminal);
    }

    ~TerminalStandardInput()
    {
        ::dup2(_saved, 0);
        ::close(_saved);
        ::close(_master);
    }

    void type(const std::string& keys) { EXPECT_EQ(ssize_t(keys.size()), ::write(_master, keys.data(), keys.size())); }

private:
    int _master = -1;
    int _saved = -1;
};

// Standard output captured where another thread may read it while the
// status line is written.
class SharedConsoleOutput : public std::streambuf {
public:
    // No put area is set, so every character goes through overflow or xsputn under the mutex. That
    // lets the event thread poll text() while the main thread writes.
    SharedConsoleOutput() : _saved(std::cout.rdbuf(this)) {}
    ~SharedConsoleOutput() override { std::cout.rdbuf(_saved); }

    std::string text() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _text;
    }

    bool contains(const std::string& part) const { return text().find(part) != std::string::npos; }

protected:
    int_type overflow(int_type c) override
    {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            std::lock_guard<std::mutex> lock(_mutex);
            _text += traits_type::to_char_type(c);
        }
        // Reports success even for eof, which is not stored.
        return traits_type::not_eof(c);
    }

    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _text.append(s, static_cast<std::size_t>(n));
        return n;
    }

private:
    std::streambuf* _saved;
    mutable std::mutex _mutex;
    std::string _text;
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
    // detections, and once the line shows them all lets `then` end the wait.
    void deliverWhileListening(int detections, const std::function<void()>& then)
    {
        _eventThread = std::thread([this, detections, then] {
            // Detections sent before the status line installs its listener would only be logged,
            // not counted.
            EXPECT_TRUE(testsupport::eventually([this] { return _dispatcher->uiListener() != nullptr; }));
            for (int i = 0; i < detections; ++i)
                _dispatcher->onProcessDetected(ProcessDetectedEvent("cc", "/usr/bin/cc"));
            // For 3 detections the wait is for "Monitoring status: 3 processes detected". `then`
            // runs only after that, so the key cannot end the wait early.
            const std::string shown = "Monitoring status: " + std::to_string(detections) + " processes detected";
            EXPECT_TRUE(testsupport::eventually([this, &shown] { return _console.contains(shown); })) << shown;
            then();
        });
    }

    // Declared first so standard output is redirected before the engine exists and restored after
    // everything else is gone.
    SharedConsoleOutput _console;
    std::shared_ptr<KSLibEventListenerDispatcher> _dispatcher;
    CliEngine _engine;
    PipedStandardInput _input;
    // Destroyed first, so each test must join it before returning, or std::terminate is called.
    std::thread _eventThread;
};

} // namespace

TEST_F(MonitorStatus, CountsDetectionsUntilEnterAndDropsOtherKeys)
{
    // The 'x' is dropped and the line break ends the wait.
    deliverWhileListening(3, [this] { _input.type("x\n"); });
    _engine.updateMonitorStatus("");
    _eventThread.join();

    EXPECT_EQ(nullptr, _dispatcher->uiListener());
    const std::string output = _console.text();
    // The zero line ends in "\r" so later updates overwrite it in place. The last update ends with
    // an hh:mm:ss time and "\n".
    EXPECT_EQ(0u, output.find("\n\n\rMonitoring status: 0 processes detected; last detection at \r"));
    EXPECT_TRUE(std::regex_search(
        output, std::regex("\rMonitoring status: 3 processes detected; last detection at \\d\\d:\\d\\d:\\d\\d\n$")))
        << output;
}

TEST_F(MonitorStatus, EndedInputStopsTheWaitAndRemovesTheListener)
{
    deliverWhileListening(1, [this] { _input.closeWriter(); });
    // Ended input throws out of the wait, yet the listener is still removed.
    EXPECT_THROW(_engine.updateMonitorStatus(""), ConsoleInputEnded);
    _eventThread.join();
    EXPECT_EQ(nullptr, _dispatcher->uiListener());
}

TEST_F(MonitorStatus, TheLineIsCutToTheTerminalWidthSoItNeverWraps)
{
    // Replaces the fixture's pipe on fd 0. It is destroyed before the fixture, so it restores the
    // pipe first.
    TerminalStandardInput terminal(40);
    deliverWhileListening(2, [&terminal] { terminal.type("\r"); });
    _engine.updateMonitorStatus("");
    _eventThread.join();

    const std::string output = _console.text();
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Splits at every "\r" or "\n", so each rewrite of the status line counts as a line of its
    // own.
    for (std::size_t end; (end = output.find_first_of("\r\n", start)) != std::string::npos; start = end + 1)
        lines.push_back(output.substr(start, end - start));
    for (const auto& line : lines)
        EXPECT_LT(line.size(), 40u) << line;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(0u, lines.back().rfind("Monitoring status: ", 0)) << lines.back();
    // At 40 columns the last status text is cut to 39 characters, one short of the width.
    EXPECT_EQ(39u, lines.back().size()) << lines.back();
}
