#include "LinkTimeOptimiserRuns.h"

namespace tarvo {
namespace kestrin {

namespace {

const char* const kWrapperName = "lto-wrapper";

} // namespace

bool LinkTimeOptimiserRuns::startedByWrapper(const ProcessInformation& process)
{
    const ProcessLineage& lineage = process.lineage;
    bool started = false;
    if (lineage.parentStartTime != kUnknownStartTime && lineage.realUid != kUnknownUid) {
        const auto parent = _byIdentity.find({process.ppid, lineage.parentStartTime});
        started = parent != _byIdentity.end() && parent->second.realUid == lineage.realUid &&
                  parent->second.startsLinkRuns;
    }
    if (lineage.startTime != kUnknownStartTime)
        _byIdentity[{process.pid, lineage.startTime}] = Known{lineage.realUid, started || process.name == kWrapperName};
    return started;
}

} // namespace kestrin
} // namespace tarvo
