// Tells the runs that gcc's link-time optimiser makes on its own (through
// lto-wrapper: the driver again for its whole-program and partition steps,
// make and what make runs) from the runs a build asked for: such a run is
// part of the link that started it.
#pragma once

#include "ProcessInformation.h"

#include <cstdint>
#include <map>
#include <utility>

namespace tarvo {
namespace kestrin {

class LinkTimeOptimiserRuns {
public:
    // Where a process comes from: lto-wrapper started it, itself or through
    // processes it started, each of them known by its pid and start time,
    // never by its number alone, and each of the process's own real uid; a
    // parent without a record ends the search, and so does one of another
    // user's or one that cannot be told, and the process is then the build's.
    // Records are given in the order they were grabbed, each once: a
    // process's latest record before its children's stands for it, as an
    // exec keeps both.
    enum class Origin {
        kLinkRun, // lto-wrapper started it
        kBuild,   // its parent was read: no record, or one of its user that is no link's run
        kUntold   // its parent's start time or its ids were not read, or the parent is another user's
    };
    Origin originOf(const ProcessInformation& process);

private:
    struct Known {
        uid_t realUid;
        // It is lto-wrapper, or was started by one.
        bool startsLinkRuns;
    };
    std::map<std::pair<std::int32_t, std::uint64_t>, Known> _byIdentity;
};

} // namespace kestrin
} // namespace tarvo
