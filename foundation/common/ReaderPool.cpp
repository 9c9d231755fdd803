#include "ReaderPool.h"

#include "ProcFsProcessList.h"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <utility>
#include <vector>

namespace tarvo {
namespace kestrin {

namespace {

// What a reader given up was reading with: its thread never comes back to
// it, but its frames still name it, so it is kept for the rest of the
// program.
void leaveBehind(std::unique_ptr<ReaderPool::Job> job, std::unique_ptr<ProcFsProcessList> context)
{
    static std::mutex* const mutex = new std::mutex;
    static auto* const jobs = new std::vector<std::unique_ptr<ReaderPool::Job>>;
    static auto* const contexts = new std::vector<std::unique_ptr<ProcFsProcessList>>;
    std::lock_guard<std::mutex> lock(*mutex);
    jobs->push_back(std::move(job));
    contexts->push_back(std::move(context));
}

// Set on a reader while it takes from the pool's source: the first job it
// posts is its own to read next, and wakes no other reader.
thread_local const ReaderPool* tTakingFor = nullptr;
thread_local bool tClaimed = false;

void poke(int wake)
{
    const std::uint64_t one = 1;
    // Only a full counter fails, and then the reader is woken already.
    (void)!::write(wake, &one, sizeof(one));
}

} // namespace

bool ReaderPool::Batch::wait(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock<std::mutex> lock(_mutex);
    if (!_changed.wait_until(lock, deadline, [this] { return _open == 0; }))
        return false;
    if (_failure)
        std::rethrow_exception(std::exchange(_failure, nullptr));
    return true;
}

std::size_t ReaderPool::Batch::open()
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _open;
}

void ReaderPool::Batch::done(std::exception_ptr failure)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (failure && !_failure)
        _failure = failure;
    if (--_open == 0)
        _changed.notify_all();
}

ReaderPool::ReaderPool(std::string name, std::size_t readers, ContextFactory factory, bool runAhead)
    : _name(std::move(name)), _most(std::max<std::size_t>(readers, 1)), _factory(std::move(factory)),
      _runAhead(runAhead)
{
    _keeper = std::thread([this] { keep(); });
}

ReaderPool::~ReaderPool()
{
    std::deque<Queued> dropped;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _quit = true;
        dropped.swap(_queue);
        for (Reader& reader : _readers)
            poke(reader.wake.get());
    }
    _keeperWake.notify_all();
    for (Queued& queued : dropped)
        if (queued.batch)
            queued.batch->done(nullptr);
    // The keeper stays until no reader reads: one held meanwhile is given up.
    _keeper.join();
    for (Reader& reader : _readers)
        reader.thread.join();
}

void ReaderPool::post(Job job, const std::shared_ptr<Batch>& batch)
{
    if (batch) {
        std::lock_guard<std::mutex> lock(batch->_mutex);
        ++batch->_open;
    }
    std::lock_guard<std::mutex> lock(_mutex);
    _queue.push_back(Queued{std::move(job), batch});
    if (tTakingFor == this && !tClaimed) {
        tClaimed = true;
        return;
    }
    if (!_idle.empty()) {
        Reader* const idle = _idle.back();
        _idle.pop_back();
        idle->woken = true;
        ++_woken;
        poke(idle->wake.get());
    } else if (_readers.size() < mayRead()) {
        startReader();
    }
}

void ReaderPool::listen(int source, std::function<bool()> take)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _source = source;
    _take = std::move(take);
    for (Reader* idle : _idle)
        poke(idle->wake.get());
    if (wantsReader())
        startReader();
}

void ReaderPool::stopListening()
{
    std::lock_guard<std::mutex> lock(_mutex);
    _source = -1;
    _take = nullptr;
    for (Reader* idle : _idle)
        poke(idle->wake.get());
}

bool ReaderPool::wantsReader() const
{
    if (_quit || _readers.size() >= mayRead())
        return false;
    return _queue.size() > _idle.size() + _woken || (_source >= 0 && _idle.empty() && _woken == 0);
}

std::size_t ReaderPool::mayRead() const
{
    // A reader that waits on a process's response files is back within
    // that bound: the reads queued meanwhile get readers of their own, up to
    // as many again.
    const auto waiting = static_cast<std::size_t>(std::count_if(
        _readers.begin(), _readers.end(),
        [](const Reader& reader) { return reader.job && reader.reads->waitsElsewhere(); }));
    return _most + std::min(waiting, _most);
}

bool ReaderPool::reading() const
{
    return std::any_of(_readers.begin(), _readers.end(), [](const Reader& reader) { return reader.job != nullptr; });
}

void ReaderPool::startReader()
{
    Descriptor wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    Descriptor ready(::epoll_create1(EPOLL_CLOEXEC));
    epoll_event woken{};
    woken.events = EPOLLIN;
    woken.data.fd = wake.get();
    if (!wake || !ready || ::epoll_ctl(ready.get(), EPOLL_CTL_ADD, wake.get(), &woken) != 0)
        throw std::system_error(errno, std::generic_category(), "a reader cannot be made");
    _readers.emplace_back();
    Reader& reader = _readers.back();
    reader.wake = std::move(wake);
    reader.ready = std::move(ready);
    reader.reads = std::make_shared<procread::ReadingThread>();
    reader.thread = std::thread([this, &reader] { read(reader); });
}

void ReaderPool::read(Reader& reader)
{
    ::pthread_setname_np(::pthread_self(), _name.substr(0, 15).c_str());
    if (_runAhead)
        procread::runAheadOfTheBuild();
    procread::ReadingThread::bind(reader.reads);
    std::unique_ptr<ProcFsProcessList> context = _factory ? _factory() : nullptr;
    std::unique_lock<std::mutex> lock(_mutex);
    reader.context = std::move(context);
    for (;;) {
        if (_quit)
            return;
        if (_queue.empty()) {
            waitIdle(reader, lock);
            continue;
        }
        reader.job = std::make_unique<Job>(std::move(_queue.front().job));
        reader.batch = std::move(_queue.front().batch);
        _queue.pop_front();
        if (_keeperWaitsForWork)
            _keeperWake.notify_one();
        Job& job = *reader.job;
        ProcFsProcessList* const with = reader.context.get();
        lock.unlock();
        std::exception_ptr failure;
        try {
            job.read(with);
        } catch (...) {
            failure = std::current_exception();
        }
        // A reader given up never comes back from the read: this one is
        // still the pool's.
        lock.lock();
        reader.job.reset();
        if (const std::shared_ptr<Batch> batch = std::exchange(reader.batch, nullptr))
            batch->done(failure);
    }
}

void ReaderPool::waitIdle(Reader& reader, std::unique_lock<std::mutex>& lock)
{
    if (reader.listened != _source) {
        // Gone with its descriptor already, when that was closed.
        if (reader.listened >= 0)
            (void)::epoll_ctl(reader.ready.get(), EPOLL_CTL_DEL, reader.listened, nullptr);
        reader.listened = -1;
        // Exclusive: a readable source wakes one idle reader, not all.
        epoll_event readable{};
        readable.events = EPOLLIN | EPOLLEXCLUSIVE;
        readable.data.fd = _source;
        if (_source >= 0 && ::epoll_ctl(reader.ready.get(), EPOLL_CTL_ADD, _source, &readable) == 0)
            reader.listened = _source;
    }
    _idle.push_back(&reader);
    lock.unlock();
    epoll_event events[2];
    const int count = ::epoll_wait(reader.ready.get(), events, 2, -1);
    bool readable = false;
    for (int i = 0; i < count; ++i) {
        if (events[i].data.fd != reader.wake.get()) {
            readable = true;
            continue;
        }
        std::uint64_t pokes = 0;
        (void)!::read(reader.wake.get(), &pokes, sizeof(pokes));
    }
    lock.lock();
    if (reader.woken) {
        reader.woken = false;
        --_woken;
    } else {
        _idle.erase(std::find(_idle.begin(), _idle.end(), &reader));
    }
    if (!readable || _quit || !_take || reader.listened != _source)
        return;
    const std::function<bool()> take = _take;
    const int source = _source;
    lock.unlock();
    tTakingFor = this;
    tClaimed = false;
    const bool more = take();
    tTakingFor = nullptr;
    lock.lock();
    if (!more && _source == source) {
        _source = -1;
        _take = nullptr;
    }
}

void ReaderPool::keep()
{
    std::unique_lock<std::mutex> lock(_mutex);
    for (;;) {
        const auto next = giveUpHeld(lock);
        const bool busy = reading();
        if (!busy && _quit)
            return;
        if (busy) {
            if (wantsReader())
                startReader();
            _keeperWake.wait_until(lock, next);
            continue;
        }
        _keeperWaitsForWork = true;
        _keeperWake.wait(lock, [this] { return _quit || reading(); });
        _keeperWaitsForWork = false;
    }
}

std::chrono::steady_clock::time_point ReaderPool::giveUpHeld(std::unique_lock<std::mutex>& lock)
{
    // A read begun after this look, on any reader, wakes no keeper: it is
    // looked at in time only if the next look comes within the shortest
    // bound a read has, whatever longer bound the reads under way now have.
    auto next = std::chrono::steady_clock::now() + procread::kProcessBound;
    for (auto reader = _readers.begin(); reader != _readers.end();) {
        if (!reader->job) {
            ++reader;
            continue;
        }
        if (!reader->reads->giveUpIfHeld()) {
            next = std::min(next, reader->reads->nextLook());
            ++reader;
            continue;
        }
        // Its thread parks for good once its call returns, if ever.
        std::unique_ptr<Job> job = std::move(reader->job);
        std::unique_ptr<ProcFsProcessList> context = std::move(reader->context);
        const std::shared_ptr<Batch> batch = std::move(reader->batch);
        const std::shared_ptr<procread::ReadingThread> held = reader->reads;
        reader->thread.detach();
        reader = _readers.erase(reader);
        lock.unlock();
        if (job->givenUp)
            job->givenUp(context.get(), held->heldSubject());
        // Resumed before its batch is told: the batch never looks done
        // between the two.
        if (job->resumes)
            post(Job(*job), batch);
        if (batch)
            batch->done(nullptr);
        leaveBehind(std::move(job), std::move(context));
        lock.lock();
        if (wantsReader())
            startReader();
        // The list changed while unlocked: look at every reader again.
        reader = _readers.begin();
    }
    return next;
}

} // namespace kestrin
} // namespace tarvo
