// Tells the compiler drivers that gcc's link-time optimiser runs on its own
// (through lto-wrapper, for its whole-program and partition steps) from the
// runs a build asked for: such a run is part of the link that started it.
#pragma once

#include "ProcessInformation.h"

#include <cstdint>
#include <unordered_map>

namespace tarvo {
namespace kestrin {

class LinkTimeOptimiserRuns {
public:
    // A run of the optimiser's own: one that lto-wrapper started, itself or
    // through make (whose line may be gone with it), or one whose line holds
    // the switches only the wrapper gives (-fwpa, -fltrans). Records are
    // given in the order they were grabbed: a parent is the last record of
    // its id before the child, as ids are used again. The records given
    // must outlive this object.
    bool isOptimiserRun(const ProcessInformation& process);

private:
    // lto-wrapper, make and a shell between it and the driver.
    static constexpr int kAncestorsAsked = 4;

    std::unordered_map<std::int32_t, const ProcessInformation*> _latestById;
};

} // namespace kestrin
} // namespace tarvo
