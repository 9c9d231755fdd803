#include "ProcessReads.h"

#include "CutNotices.h"
#include "KsUtils.h"
#include "OwnBounds.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include <unistd.h>

namespace tarvo {
namespace kestrin {
namespace procread {

namespace {

// A read answered this fast costs its user nothing: a loaded host's slow
// answers must not spend the share.
constexpr std::chrono::milliseconds kFreeWait{20};
// How often a thread held past its bound, but not asleep in the kernel (it
// waits for a processor), is looked at again.
constexpr std::chrono::milliseconds kLookAgain{10};

struct Account {
    unsigned givenUp = 0;
    std::chrono::nanoseconds waited{0};
};

struct Registry {
    std::mutex mutex;
    std::map<uid_t, Account> users;
    Account own;
    Account others;
    std::set<std::pair<pid_t, ino_t>> held;
    std::function<void(const Subject&, const char*)> beforeCall;
};

Registry& registry()
{
    // Never destroyed: threads given up may come back from their call as the
    // program exits.
    static Registry* const instance = new Registry;
    return *instance;
}

// Set once a share is spent: until then no process's user need be known
// before it is read.
std::atomic<bool> gSpent{false};
// Set once a read was given up in this run.
std::atomic<bool> gAnyHeld{false};
// Every run's, never reset.
std::atomic<unsigned> gThreadsGivenUp{0};
// Set only by tests: a run asks no lock for the hook.
std::atomic<bool> gBeforeCallSet{false};

thread_local std::shared_ptr<ReadingThread> tReads;

bool isOwn(uid_t uid)
{
    return uid == ::getuid();
}

std::int64_t nanosecondsOf(Clock::time_point at)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

Clock::time_point timeOf(std::int64_t nanoseconds)
{
    return Clock::time_point(std::chrono::nanoseconds(nanoseconds));
}

std::string processOf(const Subject& subject)
{
    return "process " + std::to_string(subject.pid) + (subject.name.empty() ? "" : " (" + subject.name + ")");
}

std::string readsGivenUp(unsigned count, const char* whose)
{
    return "the " + std::to_string(count) + " reads of " + whose + " processes that may be given up in a run";
}

std::string waitsOn(std::chrono::milliseconds budget, bool others)
{
    const std::string spent = core::utils::durationText(budget) + " of waits on reading ";
    return others ? "the " + spent + "other users' processes in a run" : "its " + spent + "its processes in a run";
}

// Which share refuses the user, as its notice names it; empty when none does.
std::string spentShare(uid_t uid, const Registry& all)
{
    if (isOwn(uid))
        return all.own.givenUp >= kGivenUpOwn ? readsGivenUp(kGivenUpOwn, "its") : std::string();
    if (all.others.givenUp >= kGivenUpOthers)
        return readsGivenUp(kGivenUpOthers, "other users'");
    if (all.others.waited >= kWaitOthers)
        return waitsOn(kWaitOthers, true);
    const auto user = all.users.find(uid);
    if (user == all.users.end())
        return std::string();
    if (user->second.givenUp >= kGivenUpPerUser)
        return readsGivenUp(kGivenUpPerUser, "its");
    if (user->second.waited >= kWaitPerUser)
        return waitsOn(kWaitPerUser, false);
    return std::string();
}

void updateSpentLocked(const Registry& all)
{
    bool spent = all.own.givenUp >= kGivenUpOwn || all.others.givenUp >= kGivenUpOthers ||
                 all.others.waited >= kWaitOthers;
    for (const auto& user : all.users)
        spent = spent || user.second.givenUp >= kGivenUpPerUser || user.second.waited >= kWaitPerUser;
    gSpent.store(spent, std::memory_order_release);
}

void chargeLocked(Registry& all, uid_t uid, std::chrono::nanoseconds waited, bool givenUp)
{
    if (isOwn(uid)) {
        all.own.givenUp += givenUp ? 1 : 0;
        return;
    }
    for (Account* account : {&all.users[uid], &all.others}) {
        account->givenUp += givenUp ? 1 : 0;
        account->waited += waited;
    }
}

// The bound as it holds for the process: the tests' floor serves only their
// own subjects, so that another process stuck on the host costs a test no
// more than it costs a run.
std::chrono::milliseconds boundFor(int procRootFd, pid_t pid)
{
    const std::chrono::milliseconds raised = ownBound(kProcessBound);
    if (raised == kProcessBound || !descendsFromThisProcess(procRootFd, pid))
        return kProcessBound;
    return raised;
}

} // namespace

void ReadingThread::bind(const std::shared_ptr<ReadingThread>& reads)
{
    reads->_tid = ownThreadId();
    tReads = reads;
}

void ReadingThread::begin(int procRootFd, pid_t pid)
{
    _procRootFd = procRootFd;
    _subject = Subject();
    _subject.pid = pid;
    _since = Clock::now();
    _inCalls = Clock::duration::zero();
    const std::int64_t until = nanosecondsOf(_since + boundFor(procRootFd, pid));
    _until.store(until & ~std::int64_t(1), std::memory_order_release);
}

void ReadingThread::identify(uid_t realUid, const std::string& name)
{
    if (realUid != kUnknownUid)
        _subject.realUid = realUid;
    if (!name.empty())
        _subject.name = name;
}

void ReadingThread::extend(std::chrono::nanoseconds waited)
{
    const std::int64_t until = _until.load(std::memory_order_relaxed);
    if (until > 0)
        _until.store((until + waited.count()) & ~std::int64_t(1), std::memory_order_release);
}

void ReadingThread::end()
{
    _until.store(kIdle, std::memory_order_release);
    const std::chrono::nanoseconds waited = _inCalls;
    if (waited <= kFreeWait || isOwn(_subject.realUid))
        return;
    Registry& all = registry();
    std::lock_guard<std::mutex> lock(all.mutex);
    chargeLocked(all, _subject.realUid, waited, false);
    updateSpentLocked(all);
}

Clock::time_point ReadingThread::nextLook() const
{
    const std::int64_t until = _until.load(std::memory_order_acquire);
    const Clock::time_point soon = Clock::now() + kLookAgain;
    if (until <= 0)
        return Clock::now() + kProcessBound;
    return std::max(timeOf(until & ~std::int64_t(1)), soon);
}

bool ReadingThread::giveUpIfHeld()
{
    std::int64_t until = _until.load(std::memory_order_acquire);
    const Clock::time_point now = Clock::now();
    if (until <= 0 || (until & 1) == 0 || now < timeOf(until & ~std::int64_t(1)) || !sleepsInKernel(_tid) ||
        !_until.compare_exchange_strong(until, kGivenUp, std::memory_order_acq_rel))
        return false;
    gThreadsGivenUp.fetch_add(1, std::memory_order_relaxed);
    StatusRecord status;
    if ((_subject.realUid == kUnknownUid || _subject.name.empty()) && readStatus(_procRootFd, _subject.pid, status))
        identify(status.realUid, status.name);
    {
        Registry& all = registry();
        std::lock_guard<std::mutex> lock(all.mutex);
        chargeLocked(all, _subject.realUid, now - _since, true);
        updateSpentLocked(all);
    }
    CutNotices::record(_subject.realUid,
                       "the bound of " + core::utils::durationText(kProcessBound) + " on reading a process",
                       processOf(_subject) +
                           " was reported with what was read of it: a read of its /proc files stayed blocked past "
                           "the bound; so is any of its processes whose read stays blocked");
    return true;
}

CallScope::CallScope(const char* what) : _reads(tReads.get())
{
    if (!_reads)
        return;
    _deadline = _reads->_until.load(std::memory_order_relaxed);
    if (_deadline <= 0) {
        _reads = nullptr;
        return;
    }
    _start = Clock::now();
    if (!gBeforeCallSet.load(std::memory_order_acquire)) {
        _reads->_until.store(_deadline | 1, std::memory_order_release);
        return;
    }
    // Copied first: once in the call, whoever gives the thread up owns it.
    const Subject subject = _reads->_subject;
    std::function<void(const Subject&, const char*)> hook;
    {
        Registry& all = registry();
        std::lock_guard<std::mutex> lock(all.mutex);
        hook = all.beforeCall;
    }
    _reads->_until.store(_deadline | 1, std::memory_order_release);
    if (!hook)
        return;
    hook(subject, what);
    // Given up while the hook held it: the call it stands before must not
    // touch what is another's now.
    if (_reads->_until.load(std::memory_order_acquire) == ReadingThread::kGivenUp)
        for (;;)
            ::pause();
}

CallScope::~CallScope()
{
    if (!_reads)
        return;
    const int saved = errno;
    std::int64_t inCall = _deadline | 1;
    if (!_reads->_until.compare_exchange_strong(inCall, _deadline, std::memory_order_acq_rel)) {
        // Given up: nobody waits for this thread any more, and what it would
        // go on with is another's now.
        for (;;)
            ::pause();
    }
    _reads->_inCalls += Clock::now() - _start;
    errno = saved;
}

bool readOpenFile(int fd, const char* what, std::size_t limit, std::string& bytes)
{
    char chunk[4096];
    while (bytes.size() < limit) {
        const std::size_t wanted = std::min(sizeof(chunk), limit - bytes.size());
        const ssize_t got = call(what, [&] { return ::read(fd, chunk, wanted); });
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
    return true;
}

ProcessRead::ProcessRead(int procRootFd, pid_t pid)
{
    if (tReads)
        tReads->begin(procRootFd, pid);
}

ProcessRead::~ProcessRead()
{
    if (tReads)
        tReads->end();
}

void identify(uid_t realUid, const std::string& name)
{
    if (tReads)
        tReads->identify(realUid, name);
}

BoundedElsewhere::~BoundedElsewhere()
{
    if (tReads)
        tReads->extend(Clock::now() - _start);
}

bool sharesSpent()
{
    return gSpent.load(std::memory_order_acquire);
}

bool mayRead(const Subject& subject, int procRootFd)
{
    Registry& all = registry();
    std::string cap;
    {
        std::lock_guard<std::mutex> lock(all.mutex);
        cap = spentShare(subject.realUid, all);
        if (cap.empty())
            return true;
    }
    if (boundFor(procRootFd, subject.pid) != kProcessBound)
        return true;
    CutNotices::record(subject.realUid, cap,
                       processOf(subject) + " and its later processes were read by their status only: name, "
                                            "parent and user");
    return false;
}

bool heldBefore(pid_t pid, ino_t folder)
{
    if (!gAnyHeld.load(std::memory_order_acquire))
        return false;
    Registry& all = registry();
    std::lock_guard<std::mutex> lock(all.mutex);
    return all.held.count(std::make_pair(pid, folder)) != 0;
}

void rememberHeld(pid_t pid, ino_t folder)
{
    Registry& all = registry();
    std::lock_guard<std::mutex> lock(all.mutex);
    all.held.emplace(pid, folder);
    gAnyHeld.store(true, std::memory_order_release);
}

void newRun()
{
    Registry& all = registry();
    std::lock_guard<std::mutex> lock(all.mutex);
    all.users.clear();
    all.own = Account();
    all.others = Account();
    all.held.clear();
    gAnyHeld.store(false, std::memory_order_release);
    updateSpentLocked(all);
}

unsigned threadsGivenUp()
{
    return gThreadsGivenUp.load(std::memory_order_relaxed);
}

void setBeforeCallForTests(std::function<void(const Subject&, const char* what)> hook)
{
    Registry& all = registry();
    std::lock_guard<std::mutex> lock(all.mutex);
    gBeforeCallSet.store(static_cast<bool>(hook), std::memory_order_release);
    all.beforeCall = std::move(hook);
}

} // namespace procread
} // namespace kestrin
} // namespace tarvo
