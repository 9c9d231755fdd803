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

// A read answered this fast costs its account nothing: a loaded host's slow
// answers must not spend the share.
constexpr std::chrono::milliseconds kFreeWait{20};
// How long a reader past its bound must be seen asleep in one call, without
// a moment on a processor, before it is given up; and how often one past its
// bound is looked at.
constexpr std::chrono::milliseconds kAsleepFor{20};
constexpr std::chrono::milliseconds kLookAgain{10};

struct Account {
    unsigned givenUp = 0;
    std::chrono::nanoseconds waited{0};
};

struct Registry {
    std::mutex mutex;
    std::map<uid_t, Account> accounts;
    unsigned givenUpInAll = 0;
    std::vector<SubordinateRange> ranges;
    std::set<std::pair<pid_t, ino_t>> held;
};

Registry& registry()
{
    // Never destroyed: threads given up may come back from their call as the
    // program exits.
    static Registry* const instance = new Registry;
    return *instance;
}

// Set once an account is refused: until then no process's user need be
// known before it is read.
std::atomic<bool> gSpent{false};
// Set once a read was given up in this run.
std::atomic<bool> gAnyHeld{false};
// Every run's, never reset.
std::atomic<unsigned> gThreadsGivenUp{0};

thread_local std::shared_ptr<ReadingThread> tReads;

std::int64_t nanosecondsOf(Clock::time_point at)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

Clock::time_point timeOf(std::int64_t nanoseconds)
{
    return Clock::time_point(std::chrono::nanoseconds(nanoseconds));
}

uid_t accountOfLocked(const Registry& all, uid_t uid)
{
    for (const SubordinateRange& range : all.ranges)
        if (uid >= range.first && uid - range.first < range.count)
            return range.owner;
    return uid;
}

bool isOwn(uid_t account)
{
    return account == ::getuid();
}

// Which share refuses the account, as its notice names it; empty when none.
std::string spentShare(uid_t account, const Registry& all)
{
    if (!isOwn(account) && all.givenUpInAll >= kGivenUpInAll)
        return "the " + std::to_string(kGivenUpInAll) + " reads of all users that may be given up in a run";
    const auto found = all.accounts.find(account);
    if (found == all.accounts.end())
        return std::string();
    const Account& spent = found->second;
    const unsigned share = isOwn(account) ? kGivenUpOwn : kGivenUpPerAccount;
    if (spent.givenUp >= share)
        return "its share of " + std::to_string(share) + (share == 1 ? " read" : " reads") +
               " that may be given up in a run";
    if (!isOwn(account) && spent.waited >= kWaitPerAccount)
        return "its share of " + core::utils::durationText(kWaitPerAccount) + " of waits on reading its processes";
    return std::string();
}

void updateSpentLocked(const Registry& all)
{
    bool spent = all.givenUpInAll >= kGivenUpInAll;
    for (const auto& account : all.accounts)
        spent = spent || !spentShare(account.first, all).empty();
    gSpent.store(spent, std::memory_order_release);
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

ReadingThread::ReadingThread() = default;

void ReadingThread::bind(const std::shared_ptr<ReadingThread>& reads)
{
    openOwnRecords(reads->_stat, reads->_schedstat);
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
    if (waited <= kFreeWait || _subject.realUid == kUnknownUid)
        return;
    Registry& all = registry();
    std::lock_guard<std::mutex> lock(all.mutex);
    all.accounts[accountOfLocked(all, _subject.realUid)].waited += waited;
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
    if (until <= 0 || (until & 1) == 0 || now < timeOf(until & ~std::int64_t(1)))
        return false;
    // Held is asleep in one call all along: a read that runs or alternates
    // between running and short sleeps goes on, however slow.
    const std::uint64_t call = _calls.load(std::memory_order_acquire);
    std::uint64_t runTime = 0;
    if (!sleepsInKernel(_stat.get(), _schedstat.get(), runTime)) {
        _seenCall = 0;
        return false;
    }
    if (_seenCall != call || _seenRunTime != runTime) {
        _seenCall = call;
        _seenRunTime = runTime;
        _seenAt = now;
        return false;
    }
    if (now - _seenAt < kAsleepFor || !_until.compare_exchange_strong(until, kGivenUp, std::memory_order_acq_rel))
        return false;
    gThreadsGivenUp.fetch_add(1, std::memory_order_relaxed);
    StatusRecord status;
    if ((_subject.realUid == kUnknownUid || _subject.name.empty()) && readStatus(_procRootFd, _subject.pid, status))
        identify(status.realUid, status.name);
    {
        Registry& all = registry();
        std::lock_guard<std::mutex> lock(all.mutex);
        Account& account = all.accounts[accountOfLocked(all, _subject.realUid)];
        ++account.givenUp;
        account.waited += now - _since;
        ++all.givenUpInAll;
        updateSpentLocked(all);
    }
    CutNotices::recordAccount(accountOf(_subject.realUid),
                              "the bound of " + core::utils::durationText(kProcessBound) + " on reading a process",
                              "a read of a process's /proc files stayed blocked past the bound, and the process was "
                              "reported with what was read of it");
    return true;
}

CallScope::CallScope() : _reads(tReads.get())
{
    if (!_reads)
        return;
    _deadline = _reads->_until.load(std::memory_order_relaxed);
    if (_deadline <= 0) {
        _reads = nullptr;
        return;
    }
    _start = Clock::now();
    _reads->_calls.fetch_add(1, std::memory_order_relaxed);
    _reads->_until.store(_deadline | 1, std::memory_order_release);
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

bool readOpenFile(int fd, std::size_t limit, std::string& bytes)
{
    char chunk[4096];
    while (bytes.size() < limit) {
        const std::size_t wanted = std::min(sizeof(chunk), limit - bytes.size());
        const ssize_t got = call([&] { return ::read(fd, chunk, wanted); });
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

BoundedElsewhere::BoundedElsewhere() : _start(Clock::now())
{
    if (tReads)
        tReads->_elsewhere.store(true, std::memory_order_relaxed);
}

BoundedElsewhere::~BoundedElsewhere()
{
    if (!tReads)
        return;
    tReads->_elsewhere.store(false, std::memory_order_relaxed);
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
    uid_t account = subject.realUid;
    {
        std::lock_guard<std::mutex> lock(all.mutex);
        account = accountOfLocked(all, subject.realUid);
        cap = spentShare(account, all);
        if (cap.empty())
            return true;
    }
    if (boundFor(procRootFd, subject.pid) != kProcessBound)
        return true;
    CutNotices::recordAccount(account, cap, "its later processes were read by their status only: name, parent and user");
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

uid_t accountOf(uid_t uid)
{
    Registry& all = registry();
    std::lock_guard<std::mutex> lock(all.mutex);
    return accountOfLocked(all, uid);
}

void newRun()
{
    newRun(readSubordinateRanges());
}

void newRun(std::vector<SubordinateRange> ranges)
{
    Registry& all = registry();
    std::lock_guard<std::mutex> lock(all.mutex);
    all.accounts.clear();
    all.givenUpInAll = 0;
    all.ranges = std::move(ranges);
    all.held.clear();
    gAnyHeld.store(false, std::memory_order_release);
    updateSpentLocked(all);
}

unsigned threadsGivenUp()
{
    return gThreadsGivenUp.load(std::memory_order_relaxed);
}

} // namespace procread
} // namespace kestrin
} // namespace tarvo
