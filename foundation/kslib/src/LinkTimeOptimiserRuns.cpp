#include "LinkTimeOptimiserRuns.h"

namespace tarvo {
namespace kestrin {

namespace {

const char* const kWrapperName = "lto-wrapper";

} // namespace

LinkTimeOptimiserRuns::Origin LinkTimeOptimiserRuns::originOf(const ProcessInformation& process)
{
    const ProcessLineage& lineage = process.lineage;
    Origin origin = Origin::kUntold;
    if (lineage.parentStartTime != kUnknownStartTime && lineage.realUid != kUnknownUid) {
        // A parent without a record was never reported, as the wrapper and
        // what it starts are: a shell the build ran, or one that was there
        // before the monitor.
        const auto parent = _byIdentity.find({process.ppid, lineage.parentStartTime});
        if (parent == _byIdentity.end())
            origin = Origin::kBuild;
        else if (parent->second.realUid == lineage.realUid)
            origin = parent->second.startsLinkRuns ? Origin::kLinkRun : Origin::kBuild;
    }
    if (lineage.startTime != kUnknownStartTime)
        _byIdentity[{process.pid, lineage.startTime}] =
            Known{lineage.realUid, origin == Origin::kLinkRun || process.name == kWrapperName};
    return origin;
}

} // namespace kestrin
} // namespace tarvo
