// First-in-first-out queue of library events with a thread of its own that
// hands them to the listener, so neither the monitor thread nor the main
// thread ever runs a listener callback.
#pragma once

#include "IKSLibEventsListener.h"

#include <Poco/AtomicCounter.h>
#include <Poco/Event.h>
#include <Poco/Mutex.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include <list>
#include <memory>

namespace tarvo {
namespace kestrin {

class EventGeneratorFifoThread {
public:
    explicit EventGeneratorFifoThread(IKSLibEventsListener& listener);
    ~EventGeneratorFifoThread();

    EventGeneratorFifoThread(const EventGeneratorFifoThread&) = delete;
    EventGeneratorFifoThread& operator=(const EventGeneratorFifoThread&) = delete;

    // Throws std::logic_error when already started.
    void start();

    // Takes ownership of the event (null is queued and skipped); callable
    // from any thread.
    void push(IKSLibEvent* event);

    // Asks the loop to end and waits for it (0: without limit). False when
    // the wait ran out: the loop may still run and use this object.
    // Throws std::logic_error when not started.
    bool stop(int timeoutMs);

    // After a stop that ran out: waits again (0: without limit) for the loop
    // to end; true when it has, and the queue may then be destroyed.
    bool waitForEnd(int timeoutMs);

    // Between start and stop.
    bool isStarted() const { return _started; }

    // A loop was started and has not been seen to end.
    bool loopPending() const { return _threadMethod != nullptr; }

private:
    class EventGeneratorThreadMethod : public Poco::Runnable {
    public:
        explicit EventGeneratorThreadMethod(EventGeneratorFifoThread& owner) : _owner(owner) {}
        void run() override;

    private:
        EventGeneratorFifoThread& _owner;
    };

    void runLoop();
    void deliver(IKSLibEvent& event);
    void discardQueued();

    IKSLibEventsListener& _listener;
    std::list<std::unique_ptr<IKSLibEvent>> _events;
    Poco::Thread _thread;
    Poco::Mutex _eventsMutex;
    Poco::Event _eventsAvailable;
    Poco::AtomicCounter _stopCounter;
    Poco::Event _loopDone;
    bool _started;
    std::unique_ptr<EventGeneratorThreadMethod> _threadMethod;
};

} // namespace kestrin
} // namespace tarvo
