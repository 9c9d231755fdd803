#include "LogFileChannel.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/FormattingChannel.h>
#include <Poco/Message.h>
#include <Poco/Mutex.h>
#include <Poco/PatternFormatter.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace tarvo {
namespace kestrin {

namespace {

// POCO's file channel follows a link at the log's path; the logs lie in a
// working directory others may write to, and the reporter often runs as
// root, so a planted link would have it append to any file.
class NoFollowFileChannel : public Poco::Channel {
public:
    explicit NoFollowFileChannel(std::string path) : _path(std::move(path)) {}

    void open() override
    {
        Poco::FastMutex::ScopedLock lock(_mutex);
        openLocked();
    }

    void close() override
    {
        Poco::FastMutex::ScopedLock lock(_mutex);
        if (_fd >= 0)
            ::close(_fd);
        _fd = -1;
    }

    void log(const Poco::Message& message) override
    {
        Poco::FastMutex::ScopedLock lock(_mutex);
        openLocked();
        const std::string line = message.getText() + "\n";
        std::size_t written = 0;
        while (written < line.size()) {
            const ssize_t count = ::write(_fd, line.data() + written, line.size() - written);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                throw Poco::WriteFileException(_path, std::strerror(errno));
            written += static_cast<std::size_t>(count);
        }
    }

protected:
    ~NoFollowFileChannel() override
    {
        if (_fd >= 0)
            ::close(_fd);
    }

private:
    void openLocked()
    {
        if (_fd >= 0)
            return;
        do {
            _fd = ::open(_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
        } while (_fd < 0 && errno == EINTR);
        if (_fd < 0) {
            if (errno == ELOOP)
                throw Poco::OpenFileException(_path, "a symbolic link is not followed");
            Poco::File::handleLastError(_path);
        }
    }

    const std::string _path;
    int _fd = -1;
    Poco::FastMutex _mutex;
};

} // namespace

Poco::AutoPtr<Poco::Channel> makeLogFileChannel(const std::string& path, bool openNow)
{
    Poco::AutoPtr<Poco::PatternFormatter> formatter(new Poco::PatternFormatter);
    formatter->setProperty("pattern", "%Y-%m-%d %H:%M:%S - %p - %s: %t");
    Poco::AutoPtr<Poco::Channel> file(new NoFollowFileChannel(path));
    if (openNow)
        file->open();
    return new Poco::FormattingChannel(formatter, file);
}

} // namespace kestrin
} // namespace tarvo
