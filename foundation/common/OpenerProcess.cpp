#include "OpenerProcess.h"

#include "ChildIdentity.h"
#include "LogRecord.h"

#include <Poco/Logger.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarvo {
namespace kestrin {

// The source path this file's log records carry.
const char* const kLogSourcePath = "foundation/common/OpenerProcess";

namespace {

// A read names one path; the questions name many, each ended by a zero
// byte, and are answered with one byte each: 0 or the errno.
enum Kind : std::uint32_t { kRead = 1, kMayReadEach = 2, kMayEnterEach = 3 };

struct RequestHead {
    std::uint32_t kind;
    std::uint32_t lineFeeds; // for a question: how many paths

    std::uint64_t limit;
};

// One message of an answer; a read comes back in several, the last marked.
struct ReplyHead {
    std::int32_t error;
    std::uint32_t last;
    std::uint32_t atEnd;
    std::uint32_t size;
};

constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kPathsRoom = 32 * 1024;
static_assert(kPathsRoom >= PATH_MAX && kPathsRoom / 2 <= kChunk, "a path and the answers fit");
constexpr std::size_t kRequestRoom = sizeof(RequestHead) + kPathsRoom;
constexpr std::size_t kReplyRoom = sizeof(ReplyHead) + kChunk;

Poco::Logger& openerLogger()
{
    return Poco::Logger::get("OpenerProcess");
}

// ---- The opener's side: after fork, raw calls and these fixed buffers only.

alignas(8) char gRequest[kRequestRoom + 1];
alignas(8) char gReply[kReplyRoom];

int openEintr(const char* path, int flags) noexcept
{
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// "/proc/self/fd/N" without the formatting functions, which may allocate.
void descriptorLink(int fd, char* link) noexcept
{
    static const char prefix[] = "/proc/self/fd/";
    std::memcpy(link, prefix, sizeof prefix - 1);
    char digits[16];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + fd % 10);
        fd /= 10;
    } while (fd > 0);
    char* out = link + sizeof prefix - 1;
    while (count > 0)
        *out++ = digits[--count];
    *out = '\0';
}

// The path's file open for reading, or -errno. Opened first as a path only,
// so that no device acts on an open and what is not a regular file is
// refused on the object itself; then reopened for reading through it, which
// is where the kernel judges the read right (mode bits, ACLs, /proc's rules).
int openRegular(const char* path) noexcept
{
    const int held = openEintr(path, O_PATH);
    if (held < 0)
        return -errno;
    struct stat status;
    int result;
    if (::fstat(held, &status) != 0) {
        result = -errno;
    } else if (!S_ISREG(status.st_mode)) {
        result = S_ISDIR(status.st_mode) ? -EISDIR : -EINVAL;
    } else {
        char link[32];
        descriptorLink(held, link);
        result = openEintr(link, O_RDONLY | O_NONBLOCK | O_NOCTTY);
        if (result < 0)
            result = -errno;
    }
    ::close(held);
    return result;
}

bool sendReply(int socket, int error, bool last, bool atEnd, std::size_t size) noexcept
{
    ReplyHead head{error, last ? 1U : 0U, atEnd ? 1U : 0U, static_cast<std::uint32_t>(size)};
    std::memcpy(gReply, &head, sizeof head);
    ssize_t sent;
    do {
        sent = ::send(socket, gReply, sizeof head + size, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(sizeof head + size);
}

// Sends the file in chunks, each read straight into the reply buffer; the
// last one carries the error, if any, and whether the end was reached.
bool serveRead(int socket, int fd, std::uint64_t limit, unsigned lineFeeds) noexcept
{
    char* data = gReply + sizeof(ReplyHead);
    std::uint64_t total = 0;
    unsigned feedsSeen = 0;
    bool atEnd = false;
    for (;;) {
        std::size_t taken = 0;
        int error = 0;
        bool done = true;
        if (total < limit) {
            const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, limit - total));
            std::size_t got = 0;
            while (got < wanted) {
                const ssize_t count = ::read(fd, data + got, wanted - got);
                if (count < 0 && errno == EINTR)
                    continue;
                if (count < 0) {
                    error = errno;
                    break;
                }
                if (count == 0) {
                    atEnd = true;
                    break;
                }
                got += static_cast<std::size_t>(count);
            }
            taken = got;
            if (lineFeeds != 0) {
                for (std::size_t i = 0; i < got; ++i) {
                    if (data[i] == '\n' && ++feedsSeen == lineFeeds) {
                        taken = i + 1;
                        break;
                    }
                }
            }
            if (taken < got)
                atEnd = false; // what follows the last line feed wanted was not taken
            total += taken;
            done = error != 0 || atEnd || total >= limit || (lineFeeds != 0 && feedsSeen == lineFeeds);
        }
        if (!sendReply(socket, error, done, atEnd, taken))
            return false;
        if (done)
            return true;
    }
}

// 0 when the folder may be entered with the opener's ids, otherwise an errno.
int enterable(const char* path) noexcept
{
    const int held = openEintr(path, O_PATH | O_DIRECTORY);
    if (held < 0)
        return errno;
    // Entering is what the kernel judges; the opener's own folder does not
    // matter, relative paths are refused before they come here.
    const int error = ::fchdir(held) == 0 ? 0 : errno;
    ::close(held);
    return error;
}

int readable(const char* path) noexcept
{
    const int fd = openRegular(path);
    if (fd < 0)
        return -fd;
    ::close(fd);
    return 0;
}

bool serveOne(int socket, const RequestHead& head, const char* payload, std::size_t size) noexcept
{
    if (head.kind == kRead) {
        const int fd = openRegular(payload);
        if (fd < 0)
            return sendReply(socket, -fd, true, false, 0);
        const bool sent = serveRead(socket, fd, head.limit, head.lineFeeds);
        ::close(fd);
        return sent;
    }
    char* answers = gReply + sizeof(ReplyHead);
    std::size_t count = 0;
    for (std::size_t at = 0; at < size && count < head.lineFeeds; ++count) {
        const char* path = payload + at;
        const int error = head.kind == kMayEnterEach ? enterable(path) : readable(path);
        answers[count] = static_cast<char>(error > 255 ? 255 : error);
        at += ::strnlen(path, size - at) + 1;
    }
    return sendReply(socket, 0, true, false, count);
}

// Moves the socket to 0 and closes every other descriptor.
int keepOnly(int& socket) noexcept
{
    if (socket != 0) {
        if (::dup2(socket, 0) < 0)
            return errno;
        socket = 0;
    }
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, 1U, ~0U, 0U) == 0)
        return 0;
#endif
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return errno;
    const rlim_t end = limit.rlim_cur == RLIM_INFINITY ? 1U << 20 : limit.rlim_cur;
    for (rlim_t fd = 1; fd < end; ++fd)
        ::close(static_cast<int>(fd));
    return 0;
}

// Signal handlers of the reporter are no business of the opener's.
void defaultSignals() noexcept
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        ::sigaction(signal, &action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

int becomeOpener(int& socket, const ChildIds& ids, pid_t parent) noexcept
{
    defaultSignals();
    int error = leaveSession();
    if (error == 0)
        error = keepOnly(socket);
    if (error == 0 && ::chdir("/") != 0)
        error = errno;
    // Not dumpable before and after the change of ids: it holds a copy of the
    // reporter's memory, which the user must not read through ptrace or /proc.
    if (error == 0 && ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        error = errno;
    if (error == 0)
        error = takeChildIds(ids);
    if (error == 0 && ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        error = errno;
    // After the change of ids, which clears it.
    if (error == 0 && ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0)
        error = errno;
    if (error == 0 && ::getppid() != parent)
        error = ESRCH;
    return error;
}

[[noreturn]] void serve(int socket, const ChildIds& ids, pid_t parent) noexcept
{
    const int error = becomeOpener(socket, ids, parent);
    if (!sendReply(socket, error, true, false, 0) || error != 0)
        ::_exit(1);
    for (;;) {
        const ssize_t got = ::recv(socket, gRequest, kRequestRoom, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < static_cast<ssize_t>(sizeof(RequestHead)))
            ::_exit(0); // the reporter closed its end
        RequestHead head;
        std::memcpy(&head, gRequest, sizeof head);
        gRequest[got] = '\0';
        if (!serveOne(socket, head, gRequest + sizeof head, static_cast<std::size_t>(got) - sizeof head))
            ::_exit(0);
    }
}

// ---- The reporter's side.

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
    return ask(requestOf(kRead, lineFeeds, limit) + path, path);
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
    return askEach(kMayReadEach, paths);
}

std::vector<int> OpenerProcess::mayEnterEach(const std::vector<std::string>& paths)
{
    return askEach(kMayEnterEach, paths);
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
            if (names.size() + paths[next].size() + 1 > kPathsRoom)
                break;
            names.append(paths[next]).push_back('\0');
            asked.push_back(next);
        }
        if (asked.empty())
            break;
        const Reading reading =
            ask(requestOf(kind, static_cast<std::uint32_t>(asked.size()), 0) + names, paths[asked.front()]);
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

OpenerProcess::Reading OpenerProcess::ask(const std::string& message, const std::string& about)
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
        const int outcome = exchange(message, reading);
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
// ETIMEDOUT, or EPIPE when the opener is gone.
int OpenerProcess::exchange(const std::string& message, Reading& reading)
{
    ssize_t sent;
    do {
        sent = ::send(_socket.get(), message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(message.size()))
        return EPIPE;

    const Clock::time_point deadline = Clock::now() + _bound;
    _reply.resize(kReplyRoom);
    for (;;) {
        const ssize_t got = receiveBy(_socket.get(), _reply.data(), _reply.size(), deadline);
        if (got < 0)
            return errno == ETIMEDOUT ? ETIMEDOUT : EPIPE;
        if (got < static_cast<ssize_t>(sizeof(ReplyHead)))
            return EPIPE;
        ReplyHead head;
        std::memcpy(&head, _reply.data(), sizeof head);
        if (head.size > static_cast<std::size_t>(got) - sizeof head)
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
        serve(theirs.get(), ids, parent);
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
