// The kernel's process events (the process connector): every exec on the
// host announced with its pid, taken by whichever thread finds them ready
// (an idle reader, see ReaderPool.h), which hands each on and reads no
// process while it takes. Ends of processes come on a socket of their own
// that wakes no one: they are taken with the next execs, in the kernel's
// order. They serve
// only a reporter that may join the connector's group (root or
// CAP_NET_ADMIN) and whose /proc numbers processes as the kernel's events
// do, i.e. not inside a PID namespace of its own.
#pragma once

#include "DeadlineMutex.h"
#include "Descriptor.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <vector>
#include <mutex>
#include <string>

namespace tarvo {
namespace kestrin {

// One event as taken from either socket: the kernel's stamp, the process.
struct TakenEvent {
    std::uint64_t at;
    pid_t pid;
    bool exec;
};

// The execs just taken (in the order they came) and the exits waiting (in
// the order they came), merged in the order the kernel stamped them. Only
// the exits stamped at or before `bound` are merged, the others wait in
// `exits`: an exit is never handed on before the exec it ends.
std::vector<TakenEvent> inKernelOrder(const std::vector<TakenEvent>& execs, std::deque<TakenEvent>& exits,
                                      std::uint64_t bound);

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

    // Joins the events: from now on they are queued for take(). False when
    // the events cannot be joined.
    [[nodiscard]] bool start(Handlers handlers);

    // Readable while execs wait to be taken.
    [[nodiscard]] int descriptor() const { return _socket.get(); }

    // Runs the handlers, on the calling thread, for the events queued now, in
    // the order the kernel announced them; never waits for more. False once
    // no more events will come.
    bool take();

    // Runs the handlers for every event the kernel announced before this
    // call; false when another take held them past `deadline`, or no more
    // events will come.
    bool catchUp(std::chrono::steady_clock::time_point deadline);

    // As take(), unless another thread takes meanwhile: the ends queued
    // while no exec came are handed on too. Never waits.
    void keepUp();

    // No event is handled any more, and the kernel queues none: monitoring
    // has ended.
    void stopListening();

    // From now on take() and catchUp() take nothing; returns once a thread
    // taking events meanwhile has done.
    void endTakes();

private:
    ProcessEventsListener(Descriptor socket, Descriptor exits);
    // Takes what is queued (under _taking); false when no more will come.
    bool takeQueued(std::uint64_t caughtUpAt);
    // Moves the queued ends to _exitsWaiting (under _taking); false when no
    // more will come.
    bool takeExits();
    enum class Failure { kNone, kRetry, kDrained, kEnded };
    // What the receive that failed with `errno` means.
    Failure failure();

    Descriptor _socket;
    Descriptor _exits;
    std::vector<TakenEvent> _execsTaken;
    std::deque<TakenEvent> _exitsWaiting;
    Handlers _handlers;
    // One thread takes at a time, so that the handlers see the kernel's
    // order.
    DeadlineMutex _taking;
    std::vector<char> _buffer;
    bool _ended = false;
    std::atomic<bool> _listening{true};
};

} // namespace kestrin
} // namespace tarvo
