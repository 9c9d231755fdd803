// The kernel's process events (the process connector): every exec on the
// host announced with its pid, received on a thread of their own. They serve
// only a reporter that may join the connector's group (root or
// CAP_NET_ADMIN) and whose /proc numbers processes as the kernel's events
// do, i.e. not inside a PID namespace of its own.
#pragma once

#include "Descriptor.h"

#include <sys/types.h>

#include <functional>
#include <memory>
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

    // A subscribed listener whose events were seen to carry the pids of
    // procRoot, or null with the reason in `reason`.
    static std::unique_ptr<ProcessEventsListener> open(const std::string& procRoot, std::string& reason);
    ~ProcessEventsListener();

    ProcessEventsListener(const ProcessEventsListener&) = delete;
    ProcessEventsListener& operator=(const ProcessEventsListener&) = delete;

    // Starts the receiving thread; the handlers run on it.
    void start(Handlers handlers);

private:
    ProcessEventsListener(Descriptor socket, Descriptor wake);
    void receive();

    Descriptor _socket;
    // Written once to end the receiving thread.
    Descriptor _wake;
    Handlers _handlers;
    std::thread _thread;
};

} // namespace kestrin
} // namespace tarvo
