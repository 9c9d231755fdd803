// What a subscriber of the process monitor implements: one call per new
// process, made on the monitor thread.
#pragma once

#include "ErrorCode.h"
#include "ProcessInformation.h"

namespace tarvo {
namespace kestrin {

class IProcessMonitorReactor {
public:
    virtual ~IProcessMonitorReactor() = default;

    // What the monitor calls: runs doOnProcessFound and keeps its exceptions
    // (logged) from reaching the monitor thread. `info` lives only for the
    // call; a subscriber that keeps the process keeps a copy.
    [[nodiscard]] error::ErrorCode onProcessFound(unsigned int snapshotNumber, const ProcessInformation& info);

    [[nodiscard]] virtual error::ErrorCode doOnProcessFound(unsigned int snapshotNumber,
                                                            const ProcessInformation& info) = 0;
};

} // namespace kestrin
} // namespace tarvo
