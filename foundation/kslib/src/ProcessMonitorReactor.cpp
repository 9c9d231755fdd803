#include "ProcessMonitorReactor.h"

#include "EventsGeneratorFifoThread.h"
#include "LogRecord.h"

#include <Poco/Logger.h>

namespace tarvo {
namespace kestrin {

namespace {

const char* const kLogSourcePath = "foundation/kslib/src/ProcessMonitorReactor";

} // namespace

ProcessMonitorReactor::ProcessMonitorReactor(EventGeneratorFifoThread* eventFifo) : _eventFifo(eventFifo)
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
    auto kept = std::make_unique<ProcessInformation>(process);
    keepCommandLine(*kept, kept->cmdLine);
    keepCommandLine(*kept, kept->rawCmdLine);
    _grabbedCollection.push_back(std::move(kept));
    if (_eventFifo)
        _eventFifo->push(new ProcessDetectedEvent(process.name, process.exePath));
    return core::error::kSuccess;
}

void ProcessMonitorReactor::freeGrabbedCollection()
{
    _grabbedCollection.clear();
    _keptCommandLineBytes = 0;
}

void ProcessMonitorReactor::keepCommandLine(ProcessInformation& kept, std::string& line)
{
    const std::size_t room = kMaxKeptCommandLineBytes - _keptCommandLineBytes;
    if (line.size() > room) {
        line.resize(room);
        line.shrink_to_fit();
        kept.cmdLineCut = true;
        if (!_cutSaid) {
            _cutSaid = true;
            KS_LOG_WARNING(Poco::Logger::get("ProcessMonitorReactor"),
                           "The command lines kept for this run reached %z bytes at process %s: the rest of its "
                           "line, and the lines of every later process, are dropped",
                           kMaxKeptCommandLineBytes, displayName(kept));
        }
    }
    _keptCommandLineBytes += line.size();
}

} // namespace kestrin
} // namespace tarvo
