/*
 * Keeps a copy of each process the monitor reports and trims its command line against a per-user
 * byte budget. One mutex guards keeping, stopKeeping and freeGrabbedCollection. After stopKeeping,
 * reports still return success but are dropped.
 */
#include "ProcessMonitorReactor.h"

#include "EventsGeneratorFifoThread.h"

namespace tarvo {
namespace kestrin {

ProcessMonitorReactor::ProcessMonitorReactor(EventGeneratorFifoThread* eventFifo, std::size_t keptCommandLineBytes)
    : _commandLines(keptCommandLineBytes, "the run"), _eventFifo(eventFifo)
{
}

ProcessMonitorReactor::~ProcessMonitorReactor()
{
    freeGrabbedCollection();
}

error::ErrorCode ProcessMonitorReactor::doOnProcessFound(unsigned int, const ProcessInformation& process)
{
    std::lock_guard<std::mutex> lock(_keepingMutex);
    if (!_keeping)
        return core::error::kSuccess;
    // Kept before it is announced, so a failing announcement never loses
    // the process for the processing.
    _grabbedCollection.push_back(std::make_unique<ProcessInformation>(process));
    ProcessInformation& kept = *_grabbedCollection.back();
    (void)_commandLines.keep(kept);
    if (_eventFifo)
        _eventFifo->push(new ProcessDetectedEvent(process.name, process.exePath));
    return core::error::kSuccess;
}

void ProcessMonitorReactor::stopKeeping()
{
    std::lock_guard<std::mutex> lock(_keepingMutex);
    _keeping = false;
}

void ProcessMonitorReactor::freeGrabbedCollection()
{
    std::lock_guard<std::mutex> lock(_keepingMutex);
    _commandLines.clear();
    _grabbedCollection.clear();
}

} // namespace kestrin
} // namespace tarvo
