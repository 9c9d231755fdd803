// The analysis library's subscriber of the build-process monitor: keeps a
// copy of every reported process for the processing pipeline and announces
// it to the listener through the event queue.
#pragma once

#include "IProcessMonitorReactor.h"
#include "ProcessInformation.h"

#include <list>
#include <memory>

namespace tarvo {
namespace kestrin {

class EventGeneratorFifoThread;

class ProcessMonitorReactor : public IProcessMonitorReactor {
public:
    using GrabbedCollection = std::list<std::unique_ptr<ProcessInformation>>;

    // eventFifo may be null (no listener): processes are then kept silently.
    explicit ProcessMonitorReactor(EventGeneratorFifoThread* eventFifo);
    ~ProcessMonitorReactor() override;

    ProcessMonitorReactor(const ProcessMonitorReactor&) = delete;
    ProcessMonitorReactor& operator=(const ProcessMonitorReactor&) = delete;

    // Runs on the monitor thread, the only writer of the grabbed list.
    [[nodiscard]] error::ErrorCode doOnProcessFound(unsigned int snapshotNumber,
                                                    const ProcessInformation& process) override;

    // Read only once the monitor has stopped: the list has no lock.
    const GrabbedCollection& grabbedCollection() const { return _grabbedCollection; }

    void freeGrabbedCollection();

private:
    GrabbedCollection _grabbedCollection;
    EventGeneratorFifoThread* _eventFifo;
};

} // namespace kestrin
} // namespace tarvo
