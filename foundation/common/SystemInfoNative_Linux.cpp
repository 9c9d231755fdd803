// Linux has no architecture query of its own; uname's machine field answers
// the same question.
#include "SystemInfoNative.h"

#include <sys/utsname.h>

#include <cstring>

namespace tarvo {
namespace kestrin {
namespace core {
namespace native {

long queryArchitecture(char* buffer, long size)
{
    struct utsname names;
    if (uname(&names) != 0 || size <= 0)
        return -1;
    const std::size_t length = strnlen(names.machine, sizeof(names.machine));
    const std::size_t kept = length < static_cast<std::size_t>(size) ? length : static_cast<std::size_t>(size) - 1;
    std::memcpy(buffer, names.machine, kept);
    buffer[kept] = '\0';
    return static_cast<long>(length + 1);
}

} // namespace native
} // namespace core
} // namespace kestrin
} // namespace tarvo
