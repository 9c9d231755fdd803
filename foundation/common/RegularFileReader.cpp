#include "RegularFileReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo {
namespace kestrin {
namespace core {
namespace utils {

int openRegularFile(const std::string& path)
{
    // Opening a device node can act on the device: what is not a regular
    // file is refused before it is opened, and again on the descriptor, in
    // case the name was swapped in between.
    struct stat status;
    if (::stat(path.c_str(), &status) != 0)
        return -1;
    if (!S_ISREG(status.st_mode)) {
        errno = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    int error = 0;
    if (::fstat(fd, &status) != 0)
        error = errno;
    else if (!S_ISREG(status.st_mode))
        error = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    if (error == 0)
        return fd;
    ::close(fd);
    errno = error;
    return -1;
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

bool readRegularFile(const std::string& path, std::string& text, std::size_t limit, unsigned lineFeeds,
                     bool* complete)
{
    const int fd = openRegularFile(path);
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

} // namespace utils
} // namespace core
} // namespace kestrin
} // namespace tarvo
