#include "Descriptor.h"

#include <cerrno>

namespace tarvo {
namespace kestrin {

void Descriptor::reset(int fd) noexcept
{
    if (_fd >= 0 && _fd != fd) {
        const int saved = errno;
        // Never retried on EINTR: Linux releases the number either way, and a
        // second close could close what another thread opened meanwhile.
        ::close(_fd);
        errno = saved;
    }
    _fd = fd;
}

int Descriptor::close() noexcept
{
    const int fd = release();
    if (fd < 0)
        return 0;
    return ::close(fd) == 0 ? 0 : errno;
}

} // namespace kestrin
} // namespace tarvo
