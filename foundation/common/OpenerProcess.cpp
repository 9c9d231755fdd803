#include "OpenerProcess.h"

#include "ChildIdentity.h"
#include "LogRecord.h"
#include "OpenerService.h"

#include <Poco/Logger.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>

#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarvo {
namespace kestrin {

// The source path this file's log records carry.
const char* const kLogSourcePath = "foundation/common/OpenerProcess";

namespace {

using RequestHead = OpenerService::RequestHead;
using ReplyHead = OpenerService::ReplyHead;

Poco::Logger& openerLogger()
{
    return Poco::Logger::get("OpenerProcess");
}

// Children that did not end at once when killed (an uninterruptible wait):
// reaped later, never waited on without bound.
std::mutex gUnreapedMutex;
std::vector<pid_t> gUnreaped;

void reapLater()
{
    std::lock_guard<std::mutex> lock(gUnreapedMutex);
    gUnreaped.erase(std::remove_if(gUnreaped.begin(), gUnreaped.end(),
                                   [](pid_t pid) {
                                       const pid_t got = ::waitpid(pid, nullptr, WNOHANG);
                                       return got == pid || (got < 0 && errno == ECHILD);
                                   }),
                    gUnreaped.end());
}

// Kills and reaps, waiting at most a second for the child to go.
void killAndReap(pid_t pid)
{
    ::kill(pid, SIGKILL);
#ifdef SYS_pidfd_open
    // Until reaped, the pid names our child and no other process.
    const Descriptor handle(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (handle) {
        pollfd gone{handle.get(), POLLIN, 0};
        while (::poll(&gone, 1, 1000) < 0 && errno == EINTR) {
        }
    }
#endif
    const pid_t got = ::waitpid(pid, nullptr, WNOHANG);
    if (got != pid && !(got < 0 && errno == ECHILD)) {
        std::lock_guard<std::mutex> lock(gUnreapedMutex);
        gUnreaped.push_back(pid);
    }
    reapLater();
}

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<OpenerProcess>> openers;
    pid_t owner = ::getpid();
};

void endAllAtExit()
{
    OpenerProcess::endAll();
}

Registry& registry()
{
    // Never destroyed: threads may still ask while the program exits.
    static Registry* const instance = [] {
        auto* made = new Registry;
        std::atexit(endAllAtExit);
        return made;
    }();
    return *instance;
}

using Clock = std::chrono::steady_clock;

// Waits for one message until the deadline; its size, 0 when the opener
// closed its end, -1 with errno (ETIMEDOUT at the deadline).
ssize_t receiveBy(int socket, char* buffer, std::size_t size, Clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        pollfd ready{socket, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
        if (polled < 0 && errno != EINTR)
            return -1;
        if (polled <= 0)
            continue;
        const ssize_t got = ::recv(socket, buffer, size, MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        return got;
    }
}

} // namespace

OpenerProcess::OpenerProcess(const ProcessCredentials& ids, std::chrono::milliseconds replyBound)
    : _uid(ids.realUid), _gid(ids.realGid), _groups(ids.groups), _bound(replyBound)
{
    // The kernel keeps groups sorted: so are they read back and compared.
    std::sort(_groups.begin(), _groups.end());
    _groups.erase(std::unique(_groups.begin(), _groups.end()), _groups.end());
}

OpenerProcess::~OpenerProcess()
{
    stop();
}

std::shared_ptr<OpenerProcess> OpenerProcess::of(const ProcessCredentials& ids)
{
    Registry& all = registry();
    std::lock_guard<std::mutex> lock(all.mutex);
    std::shared_ptr<OpenerProcess>& opener = all.openers[ids.key()];
    if (!opener)
        opener = std::make_shared<OpenerProcess>(ids);
    return opener;
}

void OpenerProcess::endAll()
{
    Registry& all = registry();
    if (::getpid() != all.owner)
        return; // a forked copy of the reporter ends no opener of the reporter's
    std::map<std::string, std::shared_ptr<OpenerProcess>> ending;
    {
        std::lock_guard<std::mutex> lock(all.mutex);
        ending.swap(all.openers);
    }
    for (auto& entry : ending)
        entry.second->end();
    reapLater();
}

namespace {

// Why the opener is not asked about the name: it serves from "/", which is
// not the folder of the process that named a relative path, and a name with
// a zero byte names nothing.
int refusedName(const std::string& path)
{
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos)
        return ENOENT;
    return path.size() >= PATH_MAX ? ENAMETOOLONG : 0;
}

std::string requestOf(std::uint32_t kind, std::uint32_t lineFeeds, std::uint64_t limit)
{
    const RequestHead head{kind, lineFeeds, limit};
    return std::string(reinterpret_cast<const char*>(&head), sizeof head);
}

} // namespace

OpenerProcess::Reading OpenerProcess::read(const std::string& path, std::size_t limit, unsigned lineFeeds)
{
    Reading reading;
    reading.error = refusedName(path);
    if (reading.error != 0)
        return reading;
    return ask(requestOf(OpenerService::kRead, lineFeeds, limit) + path, path, limit);
}

int OpenerProcess::mayRead(const std::string& path)
{
    return mayReadEach({path}).front();
}

int OpenerProcess::mayEnter(const std::string& path)
{
    return mayEnterEach({path}).front();
}

std::vector<int> OpenerProcess::mayReadEach(const std::vector<std::string>& paths)
{
    return askEach(OpenerService::kMayReadEach, paths);
}

std::vector<int> OpenerProcess::mayEnterEach(const std::vector<std::string>& paths)
{
    return askEach(OpenerService::kMayEnterEach, paths);
}

// As many paths to a question as fit in one message: one round trip for
// what would be hundreds.
std::vector<int> OpenerProcess::askEach(unsigned kind, const std::vector<std::string>& paths)
{
    std::vector<int> errors(paths.size(), 0);
    std::size_t next = 0;
    while (next < paths.size()) {
        std::vector<std::size_t> asked;
        std::string names;
        for (; next < paths.size(); ++next) {
            errors[next] = refusedName(paths[next]);
            if (errors[next] != 0)
                continue;
            if (names.size() + paths[next].size() + 1 > OpenerService::kPathsRoom)
                break;
            names.append(paths[next]).push_back('\0');
            asked.push_back(next);
        }
        if (asked.empty())
            break;
        const Reading reading =
            ask(requestOf(kind, static_cast<std::uint32_t>(asked.size()), 0) + names, paths[asked.front()],
                asked.size());
        for (std::size_t i = 0; i < asked.size(); ++i) {
            if (reading.error != 0)
                errors[asked[i]] = reading.error;
            else
                errors[asked[i]] = i < reading.bytes.size() ? static_cast<unsigned char>(reading.bytes[i]) : EIO;
        }
    }
    return errors;
}

pid_t OpenerProcess::pid() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _pid;
}

void OpenerProcess::end()
{
    std::lock_guard<std::mutex> lock(_mutex);
    stop();
}

OpenerProcess::Reading OpenerProcess::ask(const std::string& message, const std::string& about, std::size_t room)
{
    Reading reading;
    std::lock_guard<std::mutex> lock(_mutex);
    if (_failures >= kFailuresBeforeGivingUp) {
        reading.error = EIO;
        return reading;
    }
    // An opener found gone (its parent thread ended, or someone killed it)
    // is replaced once for the same request.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!_socket) {
            const int error = start();
            if (error != 0) {
                noteFailure();
                KS_LOG_ERROR(openerLogger(), "No opener could be started for uid %u: %s", unsigned(_uid),
                             std::string(std::strerror(error)));
                reading.error = EIO;
                return reading;
            }
        }
        reading = Reading();
        const int outcome = exchange(message, reading, room);
        if (outcome == 0) {
            _failures = 0;
            return reading;
        }
        stop();
        if (outcome == ETIMEDOUT) {
            noteFailure();
            KS_LOG_WARNING(openerLogger(), "The opener for uid %u did not answer in time about '%s'; it was ended",
                           unsigned(_uid), about);
            reading = Reading();
            reading.error = ETIMEDOUT;
            return reading;
        }
    }
    noteFailure();
    reading = Reading();
    reading.error = EIO;
    return reading;
}

void OpenerProcess::noteFailure()
{
    if (++_failures == kFailuresBeforeGivingUp)
        KS_LOG_ERROR(openerLogger(), "Files of uid %u are no longer read in this run: its opener failed %d times",
                     unsigned(_uid), kFailuresBeforeGivingUp);
}

// 0 when an answer came (its error in reading), otherwise why none did:
// ETIMEDOUT, or EPIPE when the opener is gone or answers more than room.
int OpenerProcess::exchange(const std::string& message, Reading& reading, std::size_t room)
{
    ssize_t sent;
    do {
        sent = ::send(_socket.get(), message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(message.size()))
        return EPIPE;

    const Clock::time_point deadline = Clock::now() + _bound;
    _reply.resize(OpenerService::kReplyRoom);
    for (;;) {
        const ssize_t got = receiveBy(_socket.get(), _reply.data(), _reply.size(), deadline);
        if (got < 0)
            return errno == ETIMEDOUT ? ETIMEDOUT : EPIPE;
        if (got < static_cast<ssize_t>(sizeof(ReplyHead)))
            return EPIPE;
        ReplyHead head;
        std::memcpy(&head, _reply.data(), sizeof head);
        if (head.size > static_cast<std::size_t>(got) - sizeof head || head.size > room - reading.bytes.size())
            return EPIPE;
        reading.bytes.append(_reply.data() + sizeof head, head.size);
        if (head.last) {
            reading.error = head.error;
            reading.atEnd = head.atEnd != 0;
            if (reading.error != 0)
                reading.bytes.clear();
            return 0;
        }
    }
}

int OpenerProcess::start()
{
    reapLater();
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return errno;
    Descriptor ours(pair[0]);
    Descriptor theirs(pair[1]);
    // Everything the child needs is made before fork: it may not allocate.
    std::vector<gid_t> readBack(_groups.size());
    ChildIds ids;
    ids.uid = _uid;
    ids.gid = _gid;
    ids.groups = _groups.data();
    ids.groupCount = _groups.size();
    ids.readBack = readBack.data();
    const pid_t parent = ::getpid();

    const pid_t child = ::fork();
    if (child < 0)
        return errno;
    if (child == 0)
        OpenerService::serve(theirs.get(), ids, parent);
    theirs.reset();

    _pid = child;
    _socket = std::move(ours);
    char buffer[sizeof(ReplyHead)];
    const ssize_t got = receiveBy(_socket.get(), buffer, sizeof buffer, Clock::now() + _bound);
    int error = got < 0 ? errno : got == static_cast<ssize_t>(sizeof buffer) ? 0 : EPIPE;
    if (error == 0) {
        ReplyHead head;
        std::memcpy(&head, buffer, sizeof head);
        error = head.error;
    }
    if (error != 0)
        stop();
    return error;
}

void OpenerProcess::stop()
{
    _socket.reset();
    if (_pid > 0)
        killAndReap(_pid);
    _pid = -1;
}

} // namespace kestrin
} // namespace tarvo