// Watches the host for new processes while a build runs: a thread of its own
// takes process-list snapshots at a fixed rate and reports every process it
// has not reported before, once, to each subscriber.
#pragma once

#include "ErrorCode.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Poco {
class Event;
}

namespace tarvo {
namespace kestrin {

class IProcessMonitorReactor;
struct ProcessInformation;
class ProcessListInterface;
class ProcessMonitorImpl;
struct ProcessTraitsInfo;

class ProcessMonitor {
public:
    enum State {
        Running = 0,
        Stopped = 1,
        FinalizeFailed = 2,
        NotInit = 3,
        Ready = 4,
    };

    // Passed to subscribeOnEvent; the monitor reports one kind of event only.
    enum EventsFlags {
        ProcessFoundEvent = 1,
    };

    // What the monitor takes from its host. An empty member stands for the
    // platform's own: the process list of the platform built for, the
    // process's processor time in microseconds, and a wait on the stop event.
    // Tests replace them to drive the loop with a list and a clock of theirs.
    struct Services {
        std::function<std::unique_ptr<ProcessListInterface>(std::shared_ptr<ProcessTraitsInfo>)>
            createProcessList;
        std::function<std::int64_t()> processorTimeUs;
        std::function<bool(Poco::Event& stopEvent, long timeoutMs)> waitForStop;
        // A monotonic wall clock in microseconds.
        std::function<std::int64_t()> wallTimeUs;
    };

    explicit ProcessMonitor(std::shared_ptr<ProcessTraitsInfo> traitsInfo);
    ProcessMonitor(std::shared_ptr<ProcessTraitsInfo> traitsInfo, Services services);
    // A loop that still runs is stopped and joined first.
    ~ProcessMonitor();

    ProcessMonitor(const ProcessMonitor&) = delete;
    ProcessMonitor& operator=(const ProcessMonitor&) = delete;

    [[nodiscard]] error::ErrorCode initialize(int rate);
    void subscribeOnEvent(IProcessMonitorReactor* reactor, EventsFlags flags);
    // Has the processes running when the monitor starts that match no tool
    // definition put on the skip list, so the build's report does not
    // include them. Nothing is read before start.
    [[nodiscard]] error::ErrorCode skipActiveProcess();
    [[nodiscard]] error::ErrorCode start();
    // Stops after a last look: what the list was told of until now (the
    // kernel's announcements) is still reported.
    [[nodiscard]] error::ErrorCode stop(long timeoutMs);
    // Once a stop overran its bound, from the stopping thread: the records
    // read before the stop and not yet reported, which the loop will no
    // longer report; `unread` tells how many processes announced before the
    // stop were not read yet.
    std::vector<std::unique_ptr<ProcessInformation>> takeReadNotReported(std::size_t& unread);
    State getState() const;
    [[nodiscard]] error::ErrorCode finalize();

private:
    std::unique_ptr<ProcessMonitorImpl> _impl;
};

} // namespace kestrin
} // namespace tarvo
