// Captures the log records of every logger while a test runs, so tests can
// compare logged texts exactly.
#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/Mutex.h>

#include <string>
#include <vector>

namespace testsupport {

class CapturingChannel : public Poco::Channel {
public:
    void log(const Poco::Message& message) override
    {
        Poco::FastMutex::ScopedLock lock(_mutex);
        _messages.push_back(message);
    }

    std::vector<Poco::Message> messages() const
    {
        Poco::FastMutex::ScopedLock lock(_mutex);
        return _messages;
    }

    std::vector<std::string> texts() const
    {
        std::vector<std::string> result;
        for (const auto& message : messages())
            result.push_back(message.getText());
        return result;
    }

    void clear()
    {
        Poco::FastMutex::ScopedLock lock(_mutex);
        _messages.clear();
    }

private:
    mutable Poco::FastMutex _mutex;
    std::vector<Poco::Message> _messages;
};

// Puts a capturing channel on the root logger and on every logger that
// exists, at the given level; restores "no channel, level none" on exit.
class LogCapture {
public:
    explicit LogCapture(const std::string& level = "trace")
        : _channel(new CapturingChannel)
    {
        // The static setters reach only loggers that exist: make sure the
        // root does, so loggers created later inherit the capture.
        Poco::Logger::root();
        Poco::Logger::setChannel("", Poco::Channel::Ptr(_channel.get(), true));
        Poco::Logger::setLevel("", Poco::Logger::parseLevel(level));
    }

    ~LogCapture()
    {
        Poco::Logger::setChannel("", Poco::Channel::Ptr());
        Poco::Logger::setLevel("", Poco::Message::PRIO_FATAL - 1);
    }

    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> texts() const { return _channel->texts(); }
    std::vector<Poco::Message> messages() const { return _channel->messages(); }
    void clear() { _channel->clear(); }

    bool contains(const std::string& text) const
    {
        for (const auto& t : texts())
            if (t == text)
                return true;
        return false;
    }

private:
    Poco::AutoPtr<CapturingChannel> _channel;
};

} // namespace testsupport
