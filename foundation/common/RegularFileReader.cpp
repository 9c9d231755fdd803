#include "RegularFileReader.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo {
namespace kestrin {
namespace core {
namespace utils {

namespace {

// Whether reader may search "/" and every directory of the canonical path
// before its last slash; errno EACCES when not.
bool searchableOnTheWay(char* resolved, const ProcessCredentials& reader)
{
    struct stat status;
    bool searchable = ::stat("/", &status) == 0 && reader.maySearch(status);
    for (char* slash = std::strchr(resolved + 1, '/'); searchable && slash; slash = std::strchr(slash + 1, '/')) {
        *slash = '\0';
        searchable = ::stat(resolved, &status) == 0 && reader.maySearch(status);
        *slash = '/';
    }
    if (!searchable)
        errno = EACCES;
    return searchable;
}

int openWithoutBlocking(const char* path, int flags)
{
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The one policy; without a reader the kernel alone judges the rights, as
// for the reporter's own files.
int openJudged(const std::string& path, const ProcessCredentials* reader)
{
    // Links are resolved first, so that what is judged is where they lead.
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved))
        return -1;
    if (reader && !searchableOnTheWay(resolved, *reader))
        return -1;

    struct stat status;
#ifdef O_PATH
    // A path descriptor opens nothing behind it, so no device acts on its
    // open; the file is reopened for reading through it once its type and
    // rights were judged on it.
    int fd = openWithoutBlocking(resolved, O_PATH | O_NOFOLLOW);
#else
    // Opening a device node can act on the device: what is not a regular
    // file is refused before it is opened, and again on the descriptor, in
    // case the name was swapped in between.
    if (::lstat(resolved, &status) != 0)
        return -1;
    if (!S_ISREG(status.st_mode)) {
        errno = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    int fd = openWithoutBlocking(resolved, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
#endif
    if (fd < 0)
        return -1;
    int error = 0;
    if (::fstat(fd, &status) != 0)
        error = errno;
    else if (!S_ISREG(status.st_mode))
        error = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    else if (reader && !reader->mayRead(status))
        error = EACCES;
#ifdef O_PATH
    if (error == 0) {
        char reopen[64];
        std::snprintf(reopen, sizeof(reopen), "/proc/self/fd/%d", fd);
        const int readable = openWithoutBlocking(reopen, O_RDONLY | O_NONBLOCK | O_NOCTTY);
        if (readable < 0)
            error = errno;
        ::close(fd);
        fd = readable;
    }
#endif
    if (error == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    errno = error;
    return -1;
}

bool readJudged(const std::string& path, const ProcessCredentials* reader, std::string& text, std::size_t limit,
                unsigned lineFeeds, bool* complete)
{
    const int fd = openJudged(path, reader);
    if (fd < 0)
        return false;

    std::string content;
    bool atEnd = false;
    int error = 0;
    unsigned feedsSeen = 0;
    char buffer[16384];
    while (content.size() < limit && !atEnd) {
        const std::size_t wanted = std::min(sizeof buffer, limit - content.size());
        bool failed = false;
        const std::size_t got = readUpTo(fd, buffer, wanted, atEnd, failed);
        if (failed) {
            error = errno;
            break;
        }
        std::size_t taken = got;
        if (lineFeeds != 0) {
            // Stops right behind the last line feed wanted; the rest is not needed.
            for (std::size_t i = 0; i < taken; ++i) {
                if (buffer[i] == '\n' && ++feedsSeen == lineFeeds) {
                    taken = i + 1;
                    break;
                }
            }
        }
        content.append(buffer, taken);
        if (taken < got)
            atEnd = false; // what follows the last line feed wanted was not taken
        if (lineFeeds != 0 && feedsSeen == lineFeeds)
            break;
    }
    ::close(fd);
    if (error != 0) {
        errno = error;
        return false;
    }
    text.swap(content);
    if (complete)
        *complete = atEnd;
    return true;
}

} // namespace

int openRegularFile(const std::string& path, const ProcessCredentials& reader)
{
    return openJudged(path, &reader);
}

int openRegularFile(const std::string& path)
{
    return openJudged(path, nullptr);
}

bool mayEnterDirectory(const std::string& path, const ProcessCredentials& reader)
{
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved))
        return false;
    struct stat status;
    if (::stat(resolved, &status) != 0 || !S_ISDIR(status.st_mode) || !reader.maySearch(status))
        return false;
    return searchableOnTheWay(resolved, reader);
}

std::size_t readUpTo(int fd, char* buffer, std::size_t size, bool& atEnd, bool& failed)
{
    std::size_t total = 0;
    atEnd = false;
    failed = false;
    while (total < size) {
        const ssize_t count = ::read(fd, buffer + total, size - total);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            failed = true;
            break;
        }
        if (count == 0) {
            atEnd = true;
            break;
        }
        total += static_cast<std::size_t>(count);
    }
    return total;
}

bool readRegularFile(const std::string& path, const ProcessCredentials& reader, std::string& text, std::size_t limit,
                     unsigned lineFeeds, bool* complete)
{
    return readJudged(path, &reader, text, limit, lineFeeds, complete);
}

bool readRegularFile(const std::string& path, std::string& text, std::size_t limit, unsigned lineFeeds,
                     bool* complete)
{
    return readJudged(path, nullptr, text, limit, lineFeeds, complete);
}

} // namespace utils
} // namespace core
} // namespace kestrin
} // namespace tarvo
