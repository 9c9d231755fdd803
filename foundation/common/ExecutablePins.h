// The executables of the tools a build ran, held open (O_PATH) from when
// their processes were read, one descriptor per file, so that a version
// probe runs the very file the process ran even after its name was removed
// and its number given to another file.
#pragma once

#include "ProcessInformation.h"

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace tarvo {
namespace kestrin {

class ExecutablePins {
public:
    // Files held at once. A build runs a few dozen distinct tool files; a
    // user who starts thousands of programs named like tools must not spend
    // the reporter's descriptors, which the walk's kept records, the probes'
    // pipes and the opener also need (1024 by default). Beyond it a file is
    // told by its number, birth and change (FileIdentity::provenSame).
    static constexpr std::size_t kBudget = 256;

    // Pins the executable of the process `pid` of the /proc root open as
    // `procRootFd` into record.exePin: the one already held for that file,
    // or a new one. What opens as another file than the identity recorded
    // leaves the identity unknown, so that nothing is run for the process.
    // A process already gone, or no room left, leaves the record unpinned.
    void pin(int procRootFd, pid_t pid, ProcessInformation& record);

    // Files held now by any record.
    std::size_t heldCount();

private:
    using Key = std::pair<dev_t, ino_t>;

    // Pins the file already held under key into record, if any.
    bool heldLocked(const Key& key, ProcessInformation& record);

    void dropReleased();

    // The records own the descriptors: a file is closed when the last record
    // of it goes (the run's records cleared), not when the list does.
    std::mutex _mutex;
    std::map<Key, std::weak_ptr<const Descriptor>> _held;
};

} // namespace kestrin
} // namespace tarvo
