// The kernel's process events (the process connector): every exec on the
// host announced with its pid, received on a thread of their own, which only
// hands each on and never reads a process itself. They serve
// only a reporter that may join the connector's group (root or
// CAP_NET_ADMIN) and whose /proc numbers processes as the kernel's events
// do, i.e. not inside a PID namespace of its own.
#pragma once

#include "Descriptor.h"

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>
#include <mutex>
#include <string>
#include <thread>

namespace tarvo {
namespace kestrin {

class ProcessEventsListener {
public:
    struct Handlers {
        // A process started a new program image.
        std::function<void(pid_t)> exec;
        // A process ended.
        std::function<void(pid_t)> exit;
        // The kernel dropped events: whatever they announced must be found
        // by walking /proc. forGood: no more events will come.
        std::function<void(bool forGood)> lost;
    };

    // A listener whose events were seen to carry the pids of procRoot, or
    // null with the reason in `reason`. It takes no event until started:
    // what happens on the host before then is never announced to it.
    static std::unique_ptr<ProcessEventsListener> open(const std::string& procRoot, std::string& reason);
    ~ProcessEventsListener();

    ProcessEventsListener(const ProcessEventsListener&) = delete;
    ProcessEventsListener& operator=(const ProcessEventsListener&) = delete;

    // Joins the events and starts the receiving thread; the handlers run on
    // it. False when the events cannot be joined.
    [[nodiscard]] bool start(Handlers handlers);

    // Waits until the handlers have run for every event the kernel announced
    // before this call, or until `deadline`; false when the deadline came
    // first or the thread has ended.
    bool catchUp(std::chrono::steady_clock::time_point deadline);

    // No event is handled any more, and the kernel queues none: monitoring
    // has ended.
    void stopListening();

private:
    ProcessEventsListener(Descriptor socket, Descriptor wake, Descriptor catchUp);
    void receive();
    // Takes what is queued; false when the thread is to end.
    bool takeQueued(std::vector<char>& buffer, std::uint64_t caughtUpAt);
    void caughtUp(std::uint64_t upTo);

    Descriptor _socket;
    // Written once to end the receiving thread.
    Descriptor _wake;
    // Written to ask the thread to take everything queued now.
    Descriptor _catchUp;
    Handlers _handlers;
    std::mutex _caughtUpMutex;
    std::condition_variable _caughtUpChanged;
    // Kernel time (ns) up to which every event has been handled.
    std::uint64_t _caughtUpTo = 0;
    bool _ended = false;
    std::atomic<bool> _listening{true};
    std::thread _thread;
};

} // namespace kestrin
} // namespace tarvo
