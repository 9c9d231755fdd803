#include "ProcessEvents_Linux.h"


#include <linux/cn_proc.h>
#include <arpa/inet.h>
#include <linux/connector.h>
#include <linux/filter.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <chrono>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

namespace tarvo {
namespace kestrin {

namespace {

// The kernel's fixed inode of the initial PID namespace.
const char* const kInitialPidNamespace = "pid:[4026531836]";
const int kReceiveBufferBytes = 8 << 20;
// How long the subscription may take to show the reporter's own fork.
const int kCalibrationMs = 2000;
// A take hands on at most this many datagrams, so that the reads they ask
// for start while more come.
const int kDatagramsPerTake = 256;
// Ends kept for the next exec at most; past that a walk finds what ended.
const std::size_t kExitsWaitingMost = 1 << 16;

std::string linkTarget(const std::string& path)
{
    char buffer[256];
    const ssize_t length = ::readlink(path.c_str(), buffer, sizeof(buffer));
    return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
}

bool subscribe(int socket, proc_cn_mcast_op operation)
{
    alignas(nlmsghdr) char request[NLMSG_SPACE(sizeof(cn_msg) + sizeof(proc_cn_mcast_op))] = {};
    auto* header = reinterpret_cast<nlmsghdr*>(request);
    header->nlmsg_len = NLMSG_LENGTH(sizeof(cn_msg) + sizeof(proc_cn_mcast_op));
    header->nlmsg_type = NLMSG_DONE;
    header->nlmsg_pid = static_cast<__u32>(::getpid());
    auto* message = static_cast<cn_msg*>(NLMSG_DATA(header));
    message->id.idx = CN_IDX_PROC;
    message->id.val = CN_VAL_PROC;
    message->len = sizeof(proc_cn_mcast_op);
    std::memcpy(message->data, &operation, sizeof(operation));
    return ::send(socket, request, header->nlmsg_len, 0) == static_cast<ssize_t>(header->nlmsg_len);
}

// Calls onEvent for every process event in one datagram from the kernel.
template <typename OnEvent>
void forEachEvent(const char* buffer, ssize_t length, OnEvent onEvent)
{
    for (auto* header = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(header, static_cast<unsigned>(length));
         header = NLMSG_NEXT(header, length)) {
        if (header->nlmsg_type == NLMSG_ERROR || header->nlmsg_type == NLMSG_NOOP)
            continue;
        const auto* message = static_cast<const cn_msg*>(NLMSG_DATA(header));
        // Kernels differ in the size of the event's union: read what this
        // one sent, as far as the members used here reach.
        const std::size_t needed = offsetof(proc_event, event_data) + sizeof(proc_event::event_data.fork);
        if (header->nlmsg_len < NLMSG_LENGTH(sizeof(cn_msg)) || message->id.idx != CN_IDX_PROC ||
            message->id.val != CN_VAL_PROC || message->len < needed ||
            header->nlmsg_len < NLMSG_LENGTH(sizeof(cn_msg) + needed))
            continue;
        proc_event event{};
        std::memcpy(&event, message->data, std::min<std::size_t>(message->len, sizeof(event)));
        onEvent(event);
    }
}

// Only the kernel speaks on the connector's group.
ssize_t receiveFromKernel(int socket, char* buffer, std::size_t size, int flags = 0)
{
    sockaddr_nl sender{};
    socklen_t senderLength = sizeof(sender);
    const ssize_t length =
        ::recvfrom(socket, buffer, size, flags, reinterpret_cast<sockaddr*>(&sender), &senderLength);
    if (length > 0 && sender.nl_pid != 0)
        return 0;
    return length;
}

// Lets only execs through, or only the ends of whole processes: the kernel
// drops forks, thread ends and the rest before they wake a reader.
// Classic filters load words in network order, hence htonl.
void keepOnly(int socket, bool execs)
{
    const std::uint32_t event = NLMSG_LENGTH(0) + offsetof(cn_msg, data);
    const std::uint32_t what = event + offsetof(proc_event, what);
    const std::uint32_t exitPid = event + offsetof(proc_event, event_data.exit.process_pid);
    const std::uint32_t exitTgid = event + offsetof(proc_event, event_data.exit.process_tgid);
    sock_filter onlyExecs[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, what),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, htonl(proc_event::PROC_EVENT_EXEC), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0xffffffff),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    sock_filter onlyExits[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, what),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, htonl(proc_event::PROC_EVENT_EXIT), 0, 5),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, exitTgid),
        BPF_STMT(BPF_MISC | BPF_TAX, 0),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, exitPid),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_X, 0, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0xffffffff),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    sock_fprog filter = execs ? sock_fprog{static_cast<unsigned short>(std::size(onlyExecs)), onlyExecs}
                              : sock_fprog{static_cast<unsigned short>(std::size(onlyExits)), onlyExits};
    // Without the filter every event still arrives and is sorted here.
    ::setsockopt(socket, SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof(filter));
}

// Forks a child that ends at once and waits for the kernel to announce that
// fork with this process's own pids: then the events' pids are ours.
bool seesOwnFork(int socket)
{
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCalibrationMs);
    char buffer[8192];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd ready{socket, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            continue;
        const ssize_t length = receiveFromKernel(socket, buffer, sizeof(buffer));
        if (length <= 0)
            continue;
        bool seen = false;
        forEachEvent(buffer, length, [&](const proc_event& event) {
            if (event.what == proc_event::PROC_EVENT_FORK && event.event_data.fork.parent_tgid == parent &&
                event.event_data.fork.child_tgid == child)
                seen = true;
        });
        if (seen)
            return true;
    }
}

// The clock of the events' timestamps.
std::uint64_t kernelNowNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}

// Joins or leaves the connector's group: out of it, nothing is queued for
// this socket, so no event from before the start is ever taken.
bool setMembership(int socket, bool member)
{
    const int group = CN_IDX_PROC;
    return ::setsockopt(socket, SOL_NETLINK, member ? NETLINK_ADD_MEMBERSHIP : NETLINK_DROP_MEMBERSHIP, &group,
                        sizeof(group)) == 0;
}

void discardQueued(int socket)
{
    char buffer[8192];
    for (;;) {
        const ssize_t length = ::recv(socket, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (length < 0 && errno != ENOBUFS && errno != EINTR)
            return;
    }
}

} // namespace

std::unique_ptr<ProcessEventsListener> ProcessEventsListener::open(const std::string& procRoot, std::string& reason)
{
    if (linkTarget("/proc/self/ns/pid") != kInitialPidNamespace) {
        reason = "the reporter runs in a PID namespace of its own";
        return nullptr;
    }
    if (linkTarget(procRoot + "/self") != std::to_string(::getpid())) {
        reason = procRoot + " does not number processes as the kernel's events do";
        return nullptr;
    }
    Descriptor socket(::socket(PF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_CONNECTOR));
    if (!socket) {
        reason = std::string("no process connector: ") + std::strerror(errno);
        return nullptr;
    }
    Descriptor exits(::socket(PF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_CONNECTOR));
    if (!exits) {
        reason = std::string("no process connector: ") + std::strerror(errno);
        return nullptr;
    }
    // Owned by the listener once made; the numbers stay valid as long.
    const int events = socket.get();
    const int ends = exits.get();
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = CN_IDX_PROC;
    // A large buffer rides out bursts; the kernel drops events (ENOBUFS)
    // only when the readers fall far behind.
    for (const int socket : {events, ends})
        if (::setsockopt(socket, SOL_SOCKET, SO_RCVBUFFORCE, &kReceiveBufferBytes, sizeof(kReceiveBufferBytes)) != 0)
            ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &kReceiveBufferBytes, sizeof(kReceiveBufferBytes));
    // The ends' socket joins the group at the start; bound, it has a number
    // of its own, else it would pass for the kernel and be skipped.
    sockaddr_nl unjoined{};
    unjoined.nl_family = AF_NETLINK;
    if (::bind(events, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::bind(ends, reinterpret_cast<sockaddr*>(&unjoined), sizeof(unjoined)) != 0 ||
        !subscribe(events, PROC_CN_MCAST_LISTEN)) {
        reason = std::string("cannot join the process events: ") + std::strerror(errno);
        return nullptr;
    }
    std::unique_ptr<ProcessEventsListener> listener(new ProcessEventsListener(std::move(socket), std::move(exits)));
    if (!seesOwnFork(events)) {
        reason = "the process events do not announce this process's own children";
        return nullptr;
    }
    keepOnly(events, true);
    keepOnly(ends, false);
    if (!setMembership(events, false)) {
        reason = std::string("cannot pause the process events: ") + std::strerror(errno);
        return nullptr;
    }
    discardQueued(events);
    return listener;
}

ProcessEventsListener::ProcessEventsListener(Descriptor socket, Descriptor exits)
    : _socket(std::move(socket)), _exits(std::move(exits)), _buffer(64 << 10)
{
}

ProcessEventsListener::~ProcessEventsListener()
{
    subscribe(_socket.get(), PROC_CN_MCAST_IGNORE);
}

bool ProcessEventsListener::start(Handlers handlers)
{
    discardQueued(_socket.get());
    discardQueued(_exits.get());
    _handlers = std::move(handlers);
    // Ends first: no exec taken can miss the end that follows it.
    if (setMembership(_exits.get(), true) && setMembership(_socket.get(), true))
        return true;
    (void)setMembership(_exits.get(), false);
    return false;
}

void ProcessEventsListener::stopListening()
{
    _listening = false;
    (void)setMembership(_socket.get(), false);
    (void)setMembership(_exits.get(), false);
}

void ProcessEventsListener::keepUp()
{
    const std::unique_lock<DeadlineMutex> lock(_taking, std::try_to_lock);
    if (lock.owns_lock() && !_ended)
        (void)takeQueued(0);
}

void ProcessEventsListener::endTakes()
{
    const std::lock_guard<DeadlineMutex> lock(_taking);
    _ended = true;
}

bool ProcessEventsListener::take()
{
    const std::lock_guard<DeadlineMutex> lock(_taking);
    return !_ended && takeQueued(0);
}

bool ProcessEventsListener::catchUp(std::chrono::steady_clock::time_point deadline)
{
    const std::uint64_t now = kernelNowNs();
    const std::unique_lock<DeadlineMutex> lock(_taking, deadline);
    return lock.owns_lock() && !_ended && takeQueued(now);
}

ProcessEventsListener::Failure ProcessEventsListener::failure()
{
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        return Failure::kDrained;
    if (errno == EINTR)
        return Failure::kRetry;
    if (errno == ENOBUFS) {
        _handlers.lost(false);
        return Failure::kRetry;
    }
    _ended = true;
    _handlers.lost(true);
    return Failure::kEnded;
}

bool ProcessEventsListener::takeExits()
{
    for (;;) {
        const ssize_t length = receiveFromKernel(_exits.get(), _buffer.data(), _buffer.size(), MSG_DONTWAIT);
        const Failure failed = length < 0 ? failure() : Failure::kNone;
        if (failed == Failure::kRetry)
            continue;
        if (failed != Failure::kNone)
            return failed == Failure::kDrained;
        forEachEvent(_buffer.data(), length, [this](const proc_event& event) {
            // Only the end of a whole process, not of one of its threads.
            if (event.what == proc_event::PROC_EVENT_EXIT &&
                event.event_data.exit.process_pid == event.event_data.exit.process_tgid)
                _exitsWaiting.push_back(TakenEvent{event.timestamp_ns, event.event_data.exit.process_tgid, false});
        });
        // No exec for that long: a walk finds what ended meanwhile.
        if (_exitsWaiting.size() > kExitsWaitingMost) {
            _exitsWaiting.clear();
            _handlers.lost(false);
        }
    }
}

bool ProcessEventsListener::takeQueued(std::uint64_t caughtUpAt)
{
    // An exec is queued before its process can end: once the execs are
    // taken to their end, every end stamped before they were may follow.
    const std::uint64_t before = kernelNowNs();
    _execsTaken.clear();
    bool drained = false;
    bool newer = false;
    // A burst of execs costs one wake-up. Catching up, it goes on until the
    // events are newer than the request, whatever their number.
    for (int taken = 0; !drained && !newer && (caughtUpAt != 0 || taken < kDatagramsPerTake); ++taken) {
        const ssize_t length = receiveFromKernel(_socket.get(), _buffer.data(), _buffer.size(), MSG_DONTWAIT);
        const Failure failed = length < 0 ? failure() : Failure::kNone;
        if (failed == Failure::kEnded)
            return false;
        drained = failed == Failure::kDrained;
        if (failed != Failure::kNone)
            continue;
        forEachEvent(_buffer.data(), length, [this, caughtUpAt, &newer](const proc_event& event) {
            newer = newer || (caughtUpAt != 0 && event.timestamp_ns > caughtUpAt);
            if (event.what == proc_event::PROC_EVENT_EXEC)
                _execsTaken.push_back(TakenEvent{event.timestamp_ns, event.event_data.exec.process_tgid, true});
        });
    }
    if (!takeExits())
        return false;
    // An end stamped before an exec taken follows the exec of its own
    // process, which came earlier still.
    std::uint64_t bound = drained ? before : 0;
    for (const TakenEvent& exec : _execsTaken)
        bound = std::max(bound, exec.at);
    for (const TakenEvent& event : inKernelOrder(_execsTaken, _exitsWaiting, bound)) {
        if (!_listening)
            break;
        if (event.exec)
            _handlers.exec(event.pid);
        else
            _handlers.exit(event.pid);
    }
    return true;
}

std::vector<TakenEvent> inKernelOrder(const std::vector<TakenEvent>& execs, std::deque<TakenEvent>& exits,
                                      std::uint64_t bound)
{
    std::vector<TakenEvent> ordered(execs);
    std::deque<TakenEvent> waiting;
    for (const TakenEvent& exit : exits) {
        if (exit.at <= bound)
            ordered.push_back(exit);
        else
            waiting.push_back(exit);
    }
    exits.swap(waiting);
    // Stamps from different processors may come in either order; one
    // process's come in its own.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const TakenEvent& a, const TakenEvent& b) { return a.at < b.at; });
    return ordered;
}

} // namespace kestrin
} // namespace tarvo
