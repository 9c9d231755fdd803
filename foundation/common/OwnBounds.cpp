/*
 * Raises each bound the reporter sets itself to one floor shared by all threads; the floor stays 0
 * until a test stores one, so ownBound gives back the written value.
 */
#include "OwnBounds.h"

#include <algorithm>
#include <atomic>

namespace tarvo {
namespace kestrin {

namespace {

std::atomic<long> testsFloorMs{0};

} // namespace

long ownBoundMs(long writtenMs) noexcept
{
    return std::max(writtenMs, testsFloorMs.load(std::memory_order_relaxed));
}

std::chrono::milliseconds ownBound(std::chrono::milliseconds written) noexcept
{
    return std::chrono::milliseconds(ownBoundMs(static_cast<long>(written.count())));
}

void raiseOwnBoundsForTests(long floorMs) noexcept
{
    testsFloorMs.store(floorMs, std::memory_order_relaxed);
}

} // namespace kestrin
} // namespace tarvo
