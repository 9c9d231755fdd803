// The analysis library's subscriber of the build-process monitor: keeps a
// copy of every reported process for the processing pipeline and announces
// it to the listener through the event queue.
#pragma once

#include "CommandLineShares.h"
#include "IProcessMonitorReactor.h"
#include "ProcessInformation.h"

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>

namespace tarvo {
namespace kestrin {

class EventGeneratorFifoThread;

class ProcessMonitorReactor : public IProcessMonitorReactor {
public:
    using GrabbedCollection = std::list<std::unique_ptr<ProcessInformation>>;

    // The command lines kept for the run, read and expanded together: some
    // hundreds of full compiler lines, or hundreds of thousands of ordinary
    // ones. Shared out by user (the process's real uid): past it the user
    // holding the most loses its latest bytes (cmdLineCut).
    static constexpr std::size_t kMaxKeptCommandLineBytes = 64 * 1024 * 1024;

    // eventFifo may be null (no listener): processes are then kept silently.
    // Only tests choose another cap.
    explicit ProcessMonitorReactor(EventGeneratorFifoThread* eventFifo,
                                   std::size_t keptCommandLineBytes = kMaxKeptCommandLineBytes);
    ~ProcessMonitorReactor() override;

    ProcessMonitorReactor(const ProcessMonitorReactor&) = delete;
    ProcessMonitorReactor& operator=(const ProcessMonitorReactor&) = delete;

    // Runs on the monitor thread, the only writer of the grabbed list.
    [[nodiscard]] error::ErrorCode doOnProcessFound(unsigned int snapshotNumber,
                                                    const ProcessInformation& process) override;

    // Whatever the monitor reports from now on is dropped: a monitor whose
    // stop overran its bound may still report while the run processes what
    // it kept.
    void stopKeeping();

    // Read only once the monitor has stopped or the keeping has: the list
    // has no lock for its readers.
    const GrabbedCollection& grabbedCollection() const { return _grabbedCollection; }

    void freeGrabbedCollection();

private:
    std::mutex _keepingMutex;
    bool _keeping = true;
    GrabbedCollection _grabbedCollection;
    CommandLineShares _commandLines;
    EventGeneratorFifoThread* _eventFifo;
};

} // namespace kestrin
} // namespace tarvo
