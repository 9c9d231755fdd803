#include "ProcessMonitorReactor.h"

#include "EventsGeneratorFifoThread.h"
#include "LogRecord.h"

#include <Poco/Logger.h>

namespace tarvo {
namespace kestrin {

namespace {

const char* const kLogSourcePath = "foundation/kslib/src/ProcessMonitorReactor";

} // namespace

ProcessMonitorReactor::ProcessMonitorReactor(EventGeneratorFifoThread* eventFifo, std::size_t keptCommandLineBytes)
    : _commandLines(keptCommandLineBytes), _eventFifo(eventFifo)
{
}

ProcessMonitorReactor::~ProcessMonitorReactor()
{
    freeGrabbedCollection();
}

error::ErrorCode ProcessMonitorReactor::doOnProcessFound(unsigned int, const ProcessInformation& process)
{
    // Kept before it is announced, so a failing announcement never loses
    // the process for the processing.
    _grabbedCollection.push_back(std::make_unique<ProcessInformation>(process));
    ProcessInformation& kept = *_grabbedCollection.back();
    for (const CommandLineShares::Cut& cut : _commandLines.keep(kept)) {
        if (!_cutSaid.insert(cut.user).second)
            continue;
        KS_LOG_WARNING(Poco::Logger::get("ProcessMonitorReactor"),
                       "The command lines kept for this run reached %z bytes at process %s: those of %s, the most "
                       "of any user, were cut to %z bytes, and more of them is dropped as other users' lines come",
                       _commandLines.cap(), displayName(kept), CommandLineShares::whose(cut.user), cut.keptBytes);
    }
    if (_eventFifo)
        _eventFifo->push(new ProcessDetectedEvent(process.name, process.exePath));
    return core::error::kSuccess;
}

void ProcessMonitorReactor::freeGrabbedCollection()
{
    _commandLines.clear();
    _grabbedCollection.clear();
}

} // namespace kestrin
} // namespace tarvo
