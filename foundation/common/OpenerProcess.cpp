#include "OpenerProcess.h"

#include "ChildIdentity.h"
#include "HeldFileSystems.h"
#include "LogRecord.h"
#include "OpenerService.h"
#include "OwnBounds.h"

#include <Poco/Logger.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <map>

#include <fcntl.h>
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

// Kills and reaps, waiting at most `wait` for the child to go.
void killAndReap(pid_t pid, std::chrono::milliseconds wait)
{
    ::kill(pid, SIGKILL);
#ifdef SYS_pidfd_open
    // Until reaped, the pid names our child and no other process.
    const Descriptor handle(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (handle) {
        pollfd gone{handle.get(), POLLIN, 0};
        while (::poll(&gone, 1, static_cast<int>(wait.count())) < 0 && errno == EINTR) {
        }
    }
#else
    (void)wait;
#endif
    const pid_t got = ::waitpid(pid, nullptr, WNOHANG);
    if (got != pid && !(got < 0 && errno == ECHILD)) {
        std::lock_guard<std::mutex> lock(gUnreapedMutex);
        gUnreaped.push_back(pid);
    }
    reapLater();
}

// Whether our child is stopped (by a signal, or held by a tracer): its user
// may stop it and resume it just before any bound.
bool stoppedNow(pid_t pid)
{
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const Descriptor stat(::open(path, O_RDONLY | O_CLOEXEC));
    if (!stat)
        return false;
    char text[512];
    const ssize_t got = ::read(stat.get(), text, sizeof text - 1);
    if (got <= 0)
        return false;
    text[got] = '\0';
    // The state follows the command's closing parenthesis and a space.
    const char* close = std::strrchr(text, ')');
    return close && close[1] == ' ' && (close[2] == 'T' || close[2] == 't');
}

// How often a wait looks whether the opener was stopped.
constexpr std::chrono::milliseconds kStopLook{50};

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<OpenerProcess>> openers;
    std::map<uid_t, std::shared_ptr<UserWaitBudget>> budgets;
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

} // namespace

OpenerProcess::OpenerProcess(const ProcessCredentials& ids, std::chrono::milliseconds replyBound,
                             std::chrono::milliseconds budget)
    : OpenerProcess(ids, std::make_shared<UserWaitBudget>(ids.realUid, budget), replyBound)
{
}

OpenerProcess::OpenerProcess(const ProcessCredentials& ids, std::shared_ptr<UserWaitBudget> budget,
                             std::chrono::milliseconds replyBound)
    : _uid(ids.realUid), _gid(ids.realGid), _groups(ids.groups), _bound(replyBound), _budget(std::move(budget))
{
    // The kernel keeps groups sorted: so are they read back and compared.
    std::sort(_groups.begin(), _groups.end());
    _groups.erase(std::unique(_groups.begin(), _groups.end()), _groups.end());
}

OpenerProcess::~OpenerProcess()
{
    stop();
    HeldFileSystems::dropNote(_note);
}

std::shared_ptr<OpenerProcess> OpenerProcess::of(const ProcessCredentials& ids)
{
    Registry& all = registry();
    std::lock_guard<std::mutex> lock(all.mutex);
    std::shared_ptr<OpenerProcess>& opener = all.openers[ids.key()];
    if (!opener) {
        // Set-id programs give one user's processes other ids: they are the
        // same user, with one budget.
        std::shared_ptr<UserWaitBudget>& budget = all.budgets[shareUserOf(ids)];
        if (!budget)
            budget = std::make_shared<UserWaitBudget>(shareUserOf(ids), ownBound(kWaitBudget));
        opener = std::make_shared<OpenerProcess>(ids, budget, ownBound(kReplyBound));
    }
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
        all.budgets.clear();
    }
    for (auto& entry : ending)
        entry.second->end();
    reapLater();
}

namespace {

// Why the opener is not asked about the name: it serves from "/", which is
// not the folder of the process that named a relative path, and a name with
// a zero byte names nothing.
// A name under a file system that held a read before is refused at once.
int refusedName(const std::string& path)
{
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos)
        return ENOENT;
    return path.size() >= PATH_MAX ? ENAMETOOLONG : HeldFileSystems::refusal(path);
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

namespace {

std::vector<int> errorsOf(const std::vector<OpenerService::FileLook>& answers)
{
    std::vector<int> errors;
    for (const OpenerService::FileLook& answer : answers)
        errors.push_back(answer.error);
    return errors;
}

} // namespace

std::vector<int> OpenerProcess::mayReadEach(const std::vector<std::string>& paths)
{
    return errorsOf(askEach(OpenerService::kMayReadEach, paths, true));
}

std::vector<int> OpenerProcess::mayEnterEach(const std::vector<std::string>& paths)
{
    return errorsOf(askEach(OpenerService::kMayEnterEach, paths, true));
}

std::vector<OpenerService::FileLook> OpenerProcess::lookEach(const std::vector<std::string>& paths, bool followLinks)
{
    return askEach(OpenerService::kLookEach, paths, followLinks);
}

// As many paths to a question as fit in one message: one round trip for
// what would be hundreds. Questions but looks are answered by an errno alone.
std::vector<OpenerService::FileLook> OpenerProcess::askEach(unsigned kind, const std::vector<std::string>& paths,
                                                            bool followLinks)
{
    const std::size_t size = kind == OpenerService::kLookEach ? sizeof(OpenerService::FileLook) : 1;
    std::vector<OpenerService::FileLook> answers(paths.size(), OpenerService::FileLook{});
    std::size_t next = 0;
    while (next < paths.size()) {
        std::vector<std::size_t> asked;
        std::string names;
        for (; next < paths.size(); ++next) {
            answers[next].error = refusedName(paths[next]);
            if (answers[next].error != 0)
                continue;
            if (names.size() + paths[next].size() + 1 > OpenerService::kPathsRoom ||
                (asked.size() + 1) * size > OpenerService::kChunk)
                break;
            names.append(paths[next]).push_back('\0');
            asked.push_back(next);
        }
        if (asked.empty())
            break;
        const Reading reading = ask(requestOf(kind, static_cast<std::uint32_t>(asked.size()), followLinks ? 1 : 0) + names,
                                    paths[asked.front()], asked.size() * size);
        // The others are asked again: what held is refused at once now.
        if (reading.held) {
            next = asked.front();
            continue;
        }
        for (std::size_t i = 0; i < asked.size(); ++i) {
            OpenerService::FileLook& answer = answers[asked[i]];
            if (reading.error != 0)
                answer.error = reading.error;
            else if ((i + 1) * size > reading.bytes.size())
                answer.error = EIO;
            else if (size == 1)
                answer.error = static_cast<unsigned char>(reading.bytes[i]);
            else
                std::memcpy(&answer, reading.bytes.data() + i * size, size);
        }
    }
    return answers;
}

pid_t OpenerProcess::pid() const
{
    std::lock_guard<DeadlineMutex> lock(_mutex);
    return _pid;
}

std::chrono::milliseconds OpenerProcess::budgetLeft() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(_budget->left());
}

bool OpenerProcess::firstTimeLate()
{
    return _budget->firstTimeLate();
}

void OpenerProcess::end()
{
    std::lock_guard<DeadlineMutex> lock(_mutex);
    stop();
}

OpenerProcess::Reading OpenerProcess::ask(const std::string& message, const std::string& about, std::size_t room)
{
    Reading reading;
    reading.error = ETIMEDOUT;
    const WaitLimit* const limit = WaitLimit::current();
    std::unique_lock<DeadlineMutex> lock(_mutex, std::defer_lock);
    if (!limit)
        lock.lock();
    else if (!lock.try_lock_until(limit->deadline())) {
        WaitLimit::noteUnanswered();
        return reading;
    }
    if (_budget->left() <= std::chrono::nanoseconds::zero()) {
        WaitLimit::noteUnanswered();
        reading.error = EIO;
        return reading;
    }

    if (limit && (limit->deadline() <= Clock::now() || !limit->bytesLeft())) {
        WaitLimit::noteUnanswered();
        return reading;
    }

    // An opener found gone (its parent thread ended, or someone killed it)
    // is replaced once for the same request.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const Clock::time_point began = Clock::now();
        const Clock::time_point bound =
            began + std::min<Clock::duration>(_bound, std::chrono::duration_cast<Clock::duration>(_budget->left()));
        const bool limited = limit && limit->deadline() < bound;
        const Clock::time_point deadline = limited ? limit->deadline() : bound;
        Wait outcome = _socket ? Wait::Answered : start(deadline);
        if (outcome == Wait::Answered) {
            reading = Reading();
            outcome = exchange(message, reading, room, deadline);
        }
        const auto waited = Clock::now() - began;
        if (outcome == Wait::Answered) {
            if (waited > kFreeWait)
                _budget->charge(waited);
            if (limit)
                WaitLimit::current()->noteBytes(reading.bytes.size());
            return reading;
        }
        if (outcome == Wait::Cut) {
            // Its answer may still come, and is taken before the next one.
            WaitLimit::noteUnanswered();
            _budget->charge(waited);
            reading = Reading();
            reading.error = ETIMEDOUT;
            return reading;
        }
        // What it was opening then held, whichever request it was serving:
        // its file system is not asked again.
        const bool held =
            outcome == Wait::TimedOut && _note && !HeldFileSystems::held(*_note, _budget->uid()).empty();
        // One held in the kernel may not end at a kill: it is reaped later.
        stop(held ? std::chrono::milliseconds(0)
             : limited ? std::chrono::duration_cast<std::chrono::milliseconds>(std::max<Clock::duration>(
                             limit->deadline() - Clock::now(), Clock::duration::zero()))
                       : std::chrono::milliseconds(1000));
        if (outcome == Wait::Gone && attempt == 0)
            continue;
        WaitLimit::noteUnanswered();
        reading = Reading();
        reading.error = outcome == Wait::Gone ? EIO : ETIMEDOUT;
        reading.held = held;
        _budget->charge(std::max<Clock::duration>(waited, _bound));
        if (outcome == Wait::Stopped)
            KS_LOG_WARNING(openerLogger(),
                           "The opener for uid %u was found stopped while asked about '%s'; it was ended",
                           unsigned(_uid), about);
        else if (outcome == Wait::TimedOut)
            KS_LOG_WARNING(openerLogger(), "The opener for uid %u did not answer in time about '%s'; it was ended",
                           unsigned(_uid), about);
        else
            KS_LOG_ERROR(openerLogger(),
                         "No opener of uid %u could be started, or it ended without answering about '%s'",
                         unsigned(_uid), about);
        return reading;
    }
    return reading;
}

// Waits for one message until the deadline, looking now and then whether
// the opener was stopped; got is its size, 0 when the opener closed its end.
OpenerProcess::Wait OpenerProcess::receive(char* buffer, std::size_t size, Clock::time_point deadline, ssize_t& got)
{
    const WaitLimit* const limit = WaitLimit::current();
    const bool limited = limit && limit->deadline() <= deadline;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return limited ? Wait::Cut : Wait::TimedOut;
        pollfd ready{_socket.get(), POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(std::min(left, kStopLook).count()));
        if (polled < 0 && errno != EINTR)
            return Wait::Gone;
        if (polled == 0 && stoppedNow(_pid))
            return Wait::Stopped;
        if (polled <= 0)
            continue;
        got = ::recv(_socket.get(), buffer, size, MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        return got <= 0 ? Wait::Gone : Wait::Answered;
    }
}

// One message of a reply into _reply, its head taken out; got is its size.
OpenerProcess::Wait OpenerProcess::receiveReply(Clock::time_point deadline, ReplyHead& head, ssize_t& got)
{
    const Wait waited = receive(_reply.data(), _reply.size(), deadline, got);
    if (waited != Wait::Answered)
        return waited;
    if (got < static_cast<ssize_t>(sizeof(ReplyHead)))
        return Wait::Gone;
    std::memcpy(&head, _reply.data(), sizeof head);
    return Wait::Answered;
}

// An opener that answers more than room bytes is taken for broken (Gone).
OpenerProcess::Wait OpenerProcess::exchange(const std::string& message, Reading& reading, std::size_t room,
                                            Clock::time_point deadline)
{
    _reply.resize(OpenerService::kReplyRoom);
    const Wait drained = drain(deadline);
    if (drained != Wait::Answered)
        return drained;
    ssize_t sent;
    do {
        sent = ::send(_socket.get(), message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(message.size()))
        return Wait::Gone;

    for (;;) {
        ReplyHead head;
        ssize_t got = 0;
        const Wait waited = receiveReply(deadline, head, got);
        if (waited == Wait::Cut)
            ++_answersOwed;
        if (waited != Wait::Answered)
            return waited;
        if (head.size > static_cast<std::size_t>(got) - sizeof head || head.size > room - reading.bytes.size())
            return Wait::Gone;
        reading.bytes.append(_reply.data() + sizeof head, head.size);
        if (head.last) {
            reading.error = head.error;
            reading.atEnd = head.atEnd != 0;
            if (reading.error != 0)
                reading.bytes.clear();
            return Wait::Answered;
        }
    }
}

// Takes the answers that requests cut short by their callers left to come,
// so that the next answer read is the next request's.
OpenerProcess::Wait OpenerProcess::drain(Clock::time_point deadline)
{
    while (_answersOwed > 0) {
        ReplyHead head;
        ssize_t got = 0;
        const Wait waited = receiveReply(deadline, head, got);
        if (waited != Wait::Answered)
            return waited;
        if (!head.last)
            continue;
        --_answersOwed;
        if (_handshakeOwed) {
            _handshakeOwed = false;
            if (head.error != 0)
                return Wait::Gone;
        }
    }
    return Wait::Answered;
}

// Answered once the opener said it runs with the ids; Gone when it could
// not be made or refused them.
OpenerProcess::Wait OpenerProcess::start(Clock::time_point deadline)
{
    reapLater();
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return Wait::Gone;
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
    // A note of its own: one a killed opener held may still be written.
    HeldFileSystems::dropNote(_note);
    _note = HeldFileSystems::makeNote();
    HeldFileSystems::OpeningNote* const note = _note;

    const pid_t child = ::fork();
    if (child < 0)
        return Wait::Gone;
    if (child == 0) {
        HeldFileSystems::writeNotesTo(note);
        OpenerService::serve(theirs.get(), ids, parent);
    }
    theirs.reset();

    _pid = child;
    _socket = std::move(ours);
    char buffer[sizeof(ReplyHead)];
    ssize_t got = 0;
    Wait outcome = receive(buffer, sizeof buffer, deadline, got);
    if (outcome == Wait::Cut) {
        _answersOwed = 1;
        _handshakeOwed = true;
    }
    if (outcome == Wait::Answered) {
        ReplyHead head;
        std::memcpy(&head, buffer, sizeof head);
        if (got != static_cast<ssize_t>(sizeof buffer) || head.error != 0)
            outcome = Wait::Gone;
    }
    return outcome;
}

void OpenerProcess::stop(std::chrono::milliseconds reapWait)
{
    _socket.reset();
    if (_pid > 0)
        killAndReap(_pid, reapWait);
    _pid = -1;
    _answersOwed = 0;
    _handshakeOwed = false;
}

} // namespace kestrin
} // namespace tarvo