#include "LogFileChannel.h"

#include "CommandLineTools.h"
#include "Descriptor.h"
#include "FolderWalk.h"
#include "KsUtils.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/FormattingChannel.h>
#include <Poco/Message.h>
#include <Poco/Mutex.h>
#include <Poco/PatternFormatter.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo {
namespace kestrin {

namespace {

// Records carry texts other users control (program paths, command lines):
// a line break inside one would forge a record of its own and an escape byte
// would reach the terminal of whoever reads the log. They are shown as the
// plain-text report shows them. Line ends that close a record only leave
// empty lines and stay.
std::string printableRecord(const std::string& text)
{
    const std::size_t bodyEnd = text.find_last_not_of("\r\n") + 1;
    std::string record = CommandLineTools::removeLineBreaks(text.substr(0, bodyEnd));
    core::utils::convertToShownUtf8(record, '?');
    for (std::size_t i = bodyEnd; i < text.size(); ++i)
        if (text[i] == '\n')
            record += '\n';
    return record + "\n";
}

// POCO's file channel follows a link at the log's path or on the way to it;
// the logs lie in a working directory others may write to or swap, and the
// reporter often runs as root, so a planted link would have it append to any
// file.
//
// A log is a help, never a condition of the run: a record that cannot be
// written (a full disk, a log that cannot be opened) is dropped and counted,
// the first loss is said once on standard error, and the gap is marked in
// the log once records reach it again.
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
        _fd.reset();
    }

    void log(const Poco::Message& message) override
    {
        Poco::FastMutex::ScopedLock lock(_mutex);
        try {
            openLocked();
        } catch (const Poco::Exception& e) {
            dropped(e.message());
            return;
        }
        if (_dropped > 0) {
            const std::string gap = std::to_string(_dropped) + " records could not be written here: " + _reason + "\n";
            if (core::utils::writeAll(_fd.get(), gap) == 0)
                _dropped = 0;
        }
        if (const int error = core::utils::writeAll(_fd.get(), printableRecord(message.getText())))
            dropped(std::strerror(error));
    }

private:
    void dropped(const std::string& reason)
    {
        ++_dropped;
        _reason = reason;
        if (_told)
            return;
        _told = true;
        const std::string line = "WARNING: Log " + _path + " cannot be written (" + reason +
                                 "); its records are dropped while this lasts\n";
        (void)core::utils::writeAll(STDERR_FILENO, line);
    }

    void openLocked()
    {
        if (_fd)
            return;
        // Non-blocking only for the open: a FIFO planted at the path would
        // otherwise wait for a reader forever.
        const FolderAndName split = splitAtLastSeparator(_path);
        const FolderWalk folder = walkToFolder(split.folder);
        if (!folder.folder && folder.othersLink)
            throw Poco::OpenFileException(_path, folder.reason);
        if (!folder.folder) {
            errno = folder.error;
            Poco::File::handleLastError(_path);
        }
        Descriptor fd;
        do {
            fd.reset(::openat(folder.folder.get(), split.name.c_str(),
                              O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600));
        } while (!fd && errno == EINTR);
        if (!fd) {
            if (errno == ELOOP)
                throw Poco::OpenFileException(_path, "a symbolic link is not followed");
            // What a FIFO without a reader, or a device that is not there, answers.
            if (errno == ENXIO)
                throw Poco::OpenFileException(_path, "not a regular file");
            Poco::File::handleLastError(_path);
        }
        if (const char* refusal = refusalOf(fd.get()))
            throw Poco::OpenFileException(_path, refusal);
        ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
        _fd = std::move(fd);
    }

    // The log may hold what only its owner may read, so it is appended to
    // only when it is a plain file of ours with no second name (a hard link
    // planted to a file of someone else's, or of ours elsewhere). One that
    // others may read, as earlier versions made them, is narrowed first.
    static const char* refusalOf(int fd)
    {
        struct stat status;
        if (::fstat(fd, &status) != 0)
            return std::strerror(errno);
        if (!S_ISREG(status.st_mode))
            return "not a regular file";
        if (status.st_uid != ::geteuid())
            return "owned by another user";
        if (status.st_nlink > 1)
            return "a file with more than one name";
        if ((status.st_mode & 07077) != 0 && ::fchmod(fd, 0600) != 0)
            return "readable by others, and cannot be made private";
        return nullptr;
    }

    const std::string _path;
    Descriptor _fd;
    Poco::FastMutex _mutex;
    unsigned long _dropped = 0;
    std::string _reason;
    bool _told = false;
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
