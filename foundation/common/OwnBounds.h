// The bounds the reporter sets itself on a wait (a program's run, a stage of
// programs, an opener's reply and budget) as they hold in this process. A test
// whose subject is not a bound raises them all at once, so that a loaded host
// never meets one; in a run of the reporter they are as written.
#pragma once

#include <chrono>

namespace tarvo {
namespace kestrin {

// The bound as it holds: the one written, or the tests' floor when higher.
[[nodiscard]] long ownBoundMs(long writtenMs) noexcept;
[[nodiscard]] std::chrono::milliseconds ownBound(std::chrono::milliseconds written) noexcept;

// Tests only: no bound of the reporter's own is shorter than this from now
// on; 0 gives them back as written.
void raiseOwnBoundsForTests(long floorMs) noexcept;

} // namespace kestrin
} // namespace tarvo
