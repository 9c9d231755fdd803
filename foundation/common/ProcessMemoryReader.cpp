#include "ProcessMemoryReader.h"

#include "CutNotices.h"
#include "KsUtils.h"
#include "OwnBounds.h"
#include "UserWaitBudget.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

// Linux marks a policy whose privilege a thread's children lose; a new
// thread's attributes take the policy without the mark.
#ifndef SCHED_RESET_ON_FORK
#define SCHED_RESET_ON_FORK 0
#endif

namespace tarvo {
namespace kestrin {
namespace procmemory {

namespace {

// A reader with nothing to do this long ends: a user seen once keeps no thread.
constexpr std::chrono::seconds kIdleEnd{5};
// A read answered this fast costs its user nothing: a loaded host's slow
// answers must not spend the budget.
constexpr std::chrono::milliseconds kFreeWait{20};

struct Job {
    std::shared_ptr<UserShare> user;
    Descriptor file;
    std::size_t limit = 0;
    Subject subject;
    Reading reading;
    bool started = false;
    bool done = false;
    // Its caller stopped waiting: a reader that has it is left behind.
    bool abandoned = false;
};

// The scheduling of the thread that asks.
struct Scheduling {
    int policy = SCHED_OTHER;
    sched_param param{};
};

const Scheduling& callerScheduling()
{
    // A thread's class is set once, when it starts.
    thread_local const Scheduling scheduling = [] {
        Scheduling own;
        if (::pthread_getschedparam(::pthread_self(), &own.policy, &own.param) != 0)
            own = Scheduling();
        return own;
    }();
    return scheduling;
}

// One user's readers for callers of one scheduling class, which they run in:
// the events' real-time reader, which must read a process before it ends on
// a busy host, is served as fast as it would read itself. Never destroyed
// while a reader runs: each holds it.
struct UserReaders {
    Scheduling scheduling;
    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable done;
    std::deque<std::shared_ptr<Job>> queue;
    unsigned idle = 0;
    unsigned stuck = 0;
};

const UserWaitBudget::Spent kMemoryWaits{
    "ProcessMemoryReader",
    "Command lines and environments of uid %u's processes are no longer read in this run: waiting on reads of "
    "their memory took all of its %d ms",
    "its budget of %s of waits on reading its processes' memory",
    "its processes' command lines and environments were no longer read"};

using ReadersKey = std::pair<uid_t, int>;

} // namespace

// What a user's reads may cost, whichever thread makes them.
struct UserShare {
    // Its budget for the run.
    std::shared_ptr<UserWaitBudget> budget;
    // Its reads that were given up and have not come back, in place or on
    // a reader of any class. Signed: one may come back before its giving
    // up is counted.
    std::atomic<int> held{0};
    // One was, in this run: its reads are handed to readers.
    bool handedOn = false;
};

namespace {

struct Registry {
    std::mutex mutex;
    std::map<ReadersKey, std::shared_ptr<UserReaders>> users;
    std::map<uid_t, std::shared_ptr<UserShare>> shares;
    std::function<void(const Subject&)> beforeRead;
};

Registry& registry()
{
    // Never destroyed: readers left behind may still come back as the
    // program exits.
    static Registry* const instance = new Registry;
    return *instance;
}

// The user's share, with its budget for the run; `inPlace`: whether its reads
// may be made in place.
std::shared_ptr<UserShare> shareOf(uid_t uid, std::shared_ptr<UserWaitBudget>& budget, bool& inPlace)
{
    Registry& all = registry();
    std::lock_guard<std::mutex> lock(all.mutex);
    std::shared_ptr<UserShare>& share = all.shares[uid];
    if (!share)
        share = std::make_shared<UserShare>();
    if (!share->budget)
        share->budget = std::make_shared<UserWaitBudget>(uid, ownBound(kWaitBudget), kMemoryWaits);
    budget = share->budget;
    inPlace = !share->handedOn && share->held.load() <= 0;
    return share;
}

std::shared_ptr<UserReaders> readersOf(uid_t uid)
{
    Registry& all = registry();
    std::lock_guard<std::mutex> lock(all.mutex);
    const Scheduling& scheduling = callerScheduling();
    std::shared_ptr<UserReaders>& readers = all.users[ReadersKey(uid, scheduling.policy)];
    if (!readers) {
        readers = std::make_shared<UserReaders>();
        readers->scheduling = scheduling;
    }
    return readers;
}

thread_local std::shared_ptr<InPlaceReads> tInPlace;

// Set only by tests: a run asks no lock for the hook.
std::atomic<bool> gBeforeReadSet{false};

std::function<void(const Subject&)> beforeRead()
{
    if (!gBeforeReadSet.load(std::memory_order_acquire))
        return nullptr;
    Registry& all = registry();
    std::lock_guard<std::mutex> lock(all.mutex);
    return all.beforeRead;
}

std::int64_t nanosecondsOf(InPlaceReads::Clock::time_point at)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

// A thread given up in place whose read came back: nobody waits for it any
// more, and the frames it would return to may be gone.
[[noreturn]] void stayGivenUp()
{
    for (;;)
        ::pause();
}

int readUpTo(int fd, std::size_t limit, std::string& bytes)
{
    char chunk[4096];
    while (bytes.size() < limit) {
        const ssize_t got = ::read(fd, chunk, std::min(sizeof(chunk), limit - bytes.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        if (got == 0)
            break;
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
    return 0;
}

Reading readNow(Descriptor& file, std::size_t limit)
{
    Reading reading;
    reading.error = readUpTo(file.get(), limit, reading.bytes);
    reading.outcome = reading.error == 0 ? Outcome::kRead : Outcome::kFailed;
    file.reset();
    return reading;
}

void serve(const std::shared_ptr<UserReaders>& readers)
{
    std::unique_lock<std::mutex> lock(readers->mutex);
    for (;;) {
        if (!readers->work.wait_for(lock, kIdleEnd, [&] { return !readers->queue.empty(); })) {
            --readers->idle;
            return;
        }
        const std::shared_ptr<Job> job = readers->queue.front();
        readers->queue.pop_front();
        --readers->idle;
        job->started = true;
        lock.unlock();
        if (const auto hook = beforeRead())
            hook(job->subject);
        Reading reading = readNow(job->file, job->limit);
        lock.lock();
        if (job->abandoned) {
            --readers->stuck;
            job->user->held.fetch_sub(1);
        }
        job->reading = std::move(reading);
        job->done = true;
        ++readers->idle;
        readers->done.notify_all();
    }
}

std::string processOf(const Subject& subject)
{
    return "process " + std::to_string(subject.pid) + " (" + subject.name + ")";
}

void* runReader(void* started)
{
    const std::unique_ptr<std::shared_ptr<UserReaders>> readers(static_cast<std::shared_ptr<UserReaders>*>(started));
    serve(*readers);
    return nullptr;
}

// A detached reader, started in the class of the callers it serves: one
// that had to wait for an ordinary turn first would come too late for a
// process of a few milliseconds on a busy host. Without the privilege for
// that class it starts in the ordinary one.
bool startReader(const std::shared_ptr<UserReaders>& readers)
{
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0)
        return false;
    ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    auto* started = new std::shared_ptr<UserReaders>(readers);
    pthread_t thread;
    bool made = false;
    if (readers->scheduling.policy != SCHED_OTHER) {
        ::pthread_attr_setinheritsched(&attributes, PTHREAD_EXPLICIT_SCHED);
        ::pthread_attr_setschedpolicy(&attributes, readers->scheduling.policy & ~SCHED_RESET_ON_FORK);
        ::pthread_attr_setschedparam(&attributes, &readers->scheduling.param);
        made = ::pthread_create(&thread, &attributes, runReader, started) == 0;
        ::pthread_attr_setinheritsched(&attributes, PTHREAD_INHERIT_SCHED);
    }
    if (!made)
        made = ::pthread_create(&thread, &attributes, runReader, started) == 0;
    ::pthread_attr_destroy(&attributes);
    if (!made)
        delete started;
    return made;
}

// The user is told once by the notice of the first read it was late for,
// which names the process.
void tellLate(const Subject& subject)
{
    CutNotices::record(subject.realUid,
                       "the bound of " + core::utils::durationText(kReadBound) + " on reading a process's memory",
                       "the " + std::string(subject.what) + " of " + processOf(subject) +
                           " was not read (its memory stayed locked past the bound), nor is what any of its "
                           "processes whose memory stays locked holds");
}

// And once by that of the first read refused for the readers left behind.
void tellRefused(const Subject& subject)
{
    CutNotices::record(subject.realUid,
                       "the " + std::to_string(kStuckReadersPerUser) + " reads of its processes' memory that may "
                       "wait at once",
                       "the " + std::string(subject.what) + " of " + processOf(subject) +
                           " was not read, nor are those of its later processes while as many of its reads wait "
                           "on locked memory");
}

Reading notRead(Outcome outcome, int error)
{
    Reading reading;
    reading.outcome = outcome;
    reading.error = error;
    return reading;
}

Reading refusal()
{
    return notRead(Outcome::kRefused, EAGAIN);
}

// Answers within kFreeWait cost the user nothing.
void chargeIfSlow(UserWaitBudget& budget, std::chrono::nanoseconds waited)
{
    if (waited > kFreeWait)
        budget.charge(waited);
}

// The read made on a reader of the user's, for the caller's class.
Reading handOn(const Subject& subject, const std::shared_ptr<UserShare>& user, UserWaitBudget& budget,
               Descriptor file, std::size_t limit)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const std::shared_ptr<UserReaders> readers = readersOf(subject.realUid);
    auto job = std::make_shared<Job>();
    job->user = user;
    job->file = std::move(file);
    job->limit = limit;
    job->subject = subject;
    {
        std::unique_lock<std::mutex> lock(readers->mutex);
        if (readers->stuck >= kStuckReadersPerUser) {
            lock.unlock();
            tellRefused(subject);
            return refusal();
        }
        if (readers->idle <= readers->queue.size()) {
            // No thread to spare: the read is refused, not made here.
            if (!startReader(readers))
                return refusal();
            ++readers->idle;
        }
        readers->queue.push_back(job);
        readers->work.notify_one();
        const Clock::time_point deadline =
            start + ownBound(user->held.load() > 0 ? kStuckUserReadBound : kReadBound);
        if (readers->done.wait_until(lock, deadline, [&] { return job->done; })) {
            lock.unlock();
            chargeIfSlow(budget, Clock::now() - start);
            return std::move(job->reading);
        }
        job->abandoned = true;
        if (job->started) {
            ++readers->stuck;
            user->held.fetch_add(1);
        } else {
            readers->queue.erase(std::find(readers->queue.begin(), readers->queue.end(), job));
        }
    }
    budget.charge(Clock::now() - start);
    tellLate(subject);
    return notRead(Outcome::kLate, ETIMEDOUT);
}

} // namespace

InPlaceReads::Clock::time_point InPlaceReads::boundEnd() const
{
    const std::int64_t until = _until.load(std::memory_order_acquire);
    return until > 0 ? Clock::time_point(std::chrono::nanoseconds(until)) : Clock::now() + ownBound(kReadBound);
}

bool InPlaceReads::giveUpIfHeld()
{
    std::int64_t until = _until.load(std::memory_order_acquire);
    const Clock::time_point now = Clock::now();
    if (until <= 0 || nanosecondsOf(now) < until ||
        !_until.compare_exchange_strong(until, kGivenUp, std::memory_order_acq_rel))
        return false;
    _user->held.fetch_add(1);
    std::shared_ptr<UserWaitBudget> budget;
    {
        Registry& all = registry();
        std::lock_guard<std::mutex> lock(all.mutex);
        _user->handedOn = true;
        budget = _user->budget;
    }
    if (budget)
        budget->charge(now - _since);
    tellLate(_subject);
    return true;
}

Reading InPlaceReads::read(const Subject& subject, const std::shared_ptr<UserShare>& user, Descriptor& file,
                           std::size_t limit)
{
    _subject = subject;
    _user = user;
    _since = Clock::now();
    // The bound as it is when the read begins.
    std::int64_t until = nanosecondsOf(_since + ownBound(kReadBound));
    _until.store(until, std::memory_order_release);
    if (const auto hook = beforeRead())
        hook(subject);
    Reading reading = readNow(file, limit);
    if (!_until.compare_exchange_strong(until, kIdle, std::memory_order_acq_rel)) {
        user->held.fetch_sub(1);
        stayGivenUp();
    }
    return reading;
}

void readInPlace(std::shared_ptr<InPlaceReads> reads)
{
    tInPlace = std::move(reads);
}

Reading readFile(const Subject& subject, Descriptor file, std::size_t limit)
{
    std::shared_ptr<UserWaitBudget> budget;
    bool inPlace = false;
    const std::shared_ptr<UserShare> user = shareOf(subject.realUid, budget, inPlace);
    if (budget->left() <= std::chrono::nanoseconds::zero())
        return refusal();
    if (!inPlace || !tInPlace)
        return handOn(subject, user, *budget, std::move(file), limit);
    const InPlaceReads::Clock::time_point start = InPlaceReads::Clock::now();
    Reading reading = tInPlace->read(subject, user, file, limit);
    chargeIfSlow(*budget, InPlaceReads::Clock::now() - start);
    return reading;
}

void newRun()
{
    Registry& all = registry();
    std::lock_guard<std::mutex> lock(all.mutex);
    for (auto& share : all.shares) {
        share.second->budget.reset();
        share.second->handedOn = false;
    }
}

void setBeforeReadForTests(std::function<void(const Subject&)> hook)
{
    Registry& all = registry();
    std::lock_guard<std::mutex> lock(all.mutex);
    gBeforeReadSet.store(static_cast<bool>(hook), std::memory_order_release);
    all.beforeRead = std::move(hook);
}

} // namespace procmemory
} // namespace kestrin
} // namespace tarvo
