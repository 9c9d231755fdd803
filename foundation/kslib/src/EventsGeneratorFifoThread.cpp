#include "EventsGeneratorFifoThread.h"

#include "ExceptionLogger.h"
#include "LogRecord.h"

#include <Poco/Logger.h>

#include <stdexcept>

namespace tarvo {
namespace kestrin {

// The source path this file's log records carry.
const char* const kLogSourcePath = "foundation/kslib/src/EventsGeneratorFifoThread";

namespace {
Poco::Logger& logger()
{
    return Poco::Logger::get("EventGeneratorThread");
}

// A failing mutex or event ends the loop: nothing more can be delivered safely.
void nothingMoreCanBeDelivered(std::exception*) {}

// A listener that throws loses this event, never the loop; nor does a log
// that cannot take the word of it, as the failure may be that very log's.
void listenerFailed(std::exception*)
{
    try {
        KS_LOG_ERROR(logger(), "EXCEPTION: in event genrator loop");
    } catch (...) {
    }
}
} // namespace

EventGeneratorFifoThread::EventGeneratorFifoThread(IKSLibEventsListener& listener)
    : _listener(listener),
      _eventsAvailable(Poco::Event::EVENT_MANUALRESET),
      _stopCounter(0),
      _loopDone(Poco::Event::EVENT_MANUALRESET),
      _started(false)
{
}

EventGeneratorFifoThread::~EventGeneratorFifoThread()
{
    // The owner destroys the queue only after a successful stop. Should a loop
    // still run (never stopped, or a stop that timed out), wait for it rather
    // than pull the object from under it.
    if (_started)
        stop(0);
    else
        waitForEnd(0);
    // Events pushed after the loop ended go with the queue, undelivered.
}

void EventGeneratorFifoThread::start()
{
    // A loop that outlived its stop still counts as started.
    if (_started || _threadMethod)
        throw std::logic_error("EventGeneratorFifoThread already started (start requested)");
    _stopCounter = 0;
    _loopDone.reset();
    _eventsAvailable.reset();
    _threadMethod = std::make_unique<EventGeneratorThreadMethod>(*this);
    _thread.start(*_threadMethod);
    _started = true;
}

void EventGeneratorFifoThread::push(IKSLibEvent* event)
{
    std::unique_ptr<IKSLibEvent> owned(event);
    Poco::Mutex::ScopedLock lock(_eventsMutex);
    _events.push_back(std::move(owned));
    _eventsAvailable.set();
}

bool EventGeneratorFifoThread::stop(int timeoutMs)
{
    if (!_started)
        throw std::logic_error("EventGeneratorFifoThread is not started (stop requested)");
    {
        // Under the queue's mutex, so the loop cannot reset the wake-up
        // between reading the counter and going back to wait.
        Poco::Mutex::ScopedLock lock(_eventsMutex);
        ++_stopCounter;
        _eventsAvailable.set();
    }
    _started = false;
    return waitForEnd(timeoutMs);
}

bool EventGeneratorFifoThread::waitForEnd(int timeoutMs)
{
    if (!_threadMethod)
        return true;
    if (timeoutMs == 0)
        _loopDone.wait();
    else if (!_loopDone.tryWait(timeoutMs))
        return false;

    // The loop's last act was to signal _loopDone: the thread ends at once.
    _thread.join();
    _threadMethod.reset();
    return true;
}

void EventGeneratorFifoThread::EventGeneratorThreadMethod::run()
{
    _owner.runLoop();
}

void EventGeneratorFifoThread::runLoop()
{
    guarded(nothingMoreCanBeDelivered, [&] {
        for (;;) {
            _eventsAvailable.wait();
            if (_stopCounter.value() != 0)
                break;

            bool stopRequested = false;
            for (;;) {
                std::unique_ptr<IKSLibEvent> event;
                bool empty = false;
                {
                    Poco::Mutex::ScopedLock lock(_eventsMutex);
                    if (!_events.empty()) {
                        event = std::move(_events.front());
                        _events.pop_front();
                    } else if (_stopCounter.value() != 0) {
                        stopRequested = true;
                    } else {
                        _eventsAvailable.reset();
                        empty = true;
                    }
                }
                if (stopRequested || empty)
                    break;
                if (event)
                    deliver(*event);
            }
            if (stopRequested)
                break;
        }
    });
    discardQueued();
    _loopDone.set();
}

void EventGeneratorFifoThread::deliver(IKSLibEvent& event)
{
    guarded(listenerFailed, [&] {
        if (auto* detected = dynamic_cast<ProcessDetectedEvent*>(&event))
            _listener.onProcessDetected(*detected);
        else if (auto* tool = dynamic_cast<DefinedToolDetectedEvent*>(&event))
            _listener.onDefinedToolDetected(*tool);
    });
}

void EventGeneratorFifoThread::discardQueued()
{
    std::list<std::unique_ptr<IKSLibEvent>> left;
    try {
        Poco::Mutex::ScopedLock lock(_eventsMutex);
        left.swap(_events);
    } catch (...) {
    }
}

} // namespace kestrin
} // namespace tarvo
