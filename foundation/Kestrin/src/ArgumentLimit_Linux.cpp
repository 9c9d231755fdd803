#include "ArgumentLimit.h"

#include <unistd.h>

#include <algorithm>

namespace tarvo {
namespace kestrin {

std::size_t maxArgumentLength()
{
    // The kernel refuses any single argument of 32 pages or more, and the
    // whole argument list beyond ARG_MAX.
    const long page = sysconf(_SC_PAGESIZE);
    const long argMax = sysconf(_SC_ARG_MAX);
    long limit = 32 * (page > 0 ? page : 4096);
    if (argMax > 0)
        limit = std::min(limit, argMax);
    return static_cast<std::size_t>(limit - 1);
}

} // namespace kestrin
} // namespace tarvo
