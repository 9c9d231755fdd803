// The readers every read of another process's /proc files is made on (see
// ProcessReads.h): the threads the run waits for (the walk's caller, the
// wizard's main thread) only list and hand on. A read that holds its reader
// past the bound costs only that reader: the pool's keeper gives it up, hands
// on what was read, and another reader takes what was queued behind it at
// once. The kernel's process events are received by the idle readers
// themselves, so that an exec costs one thread's wake-up, not two.
#pragma once

#include "Descriptor.h"
#include "ProcessReads.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarvo {
namespace kestrin {

class ProcFsProcessList;

class ReaderPool {
public:
    // What a reader reads with: a list of its own, so that readers share no
    // state but what is guarded. May be null (then readers get none).
    using ContextFactory = std::function<std::unique_ptr<ProcFsProcessList>()>;

    struct Job {
        // On a reader: the read, with the reader's own list (null without a
        // factory).
        std::function<void(ProcFsProcessList* reader)> read;
        // On the keeper, once the read held its reader and was given up:
        // with that reader's list and whose read it was. May be empty.
        std::function<void(ProcFsProcessList* reader, const procread::Subject& held)> givenUp;
        // After a give-up, `read` runs again on another reader: it goes on
        // from where it stands.
        bool resumes = false;
    };

    // Jobs posted together, for whoever waits for all of them.
    class Batch {
    public:
        // Until every job of the batch returned or was given up, or until
        // the deadline; false when the deadline came first. Rethrows what a
        // job threw.
        bool wait(std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());
        // Jobs not done yet.
        std::size_t open();

    private:
        friend class ReaderPool;
        void done(std::exception_ptr failure);

        std::mutex _mutex;
        std::condition_variable _changed;
        std::size_t _open = 0;
        std::exception_ptr _failure;
    };

    // `readers` threads at most, started as jobs come, and as many again
    // while readers wait on a bound of their own; `runAhead`:
    // each in the lowest real-time class, so that a process of a few
    // milliseconds is read before it ends.
    ReaderPool(std::string name, std::size_t readers, ContextFactory factory, bool runAhead = false);
    // Ends the idle readers; a reader given up is left.
    ~ReaderPool();

    ReaderPool(const ReaderPool&) = delete;
    ReaderPool& operator=(const ReaderPool&) = delete;

    // Queues the job; never waits on a read.
    void post(Job job, const std::shared_ptr<Batch>& batch = nullptr);

    // From now on, when `source` is readable, one idle reader (not all) wakes
    // and calls `take`, which posts what it found and answers false once the
    // source is done for good; that reader then reads the first job itself.
    // `take` may never wait on a read. The descriptor outlives the pool's
    // listening: stopListening() before it is closed.
    void listen(int source, std::function<bool()> take);
    void stopListening();

    bool runsAhead() const { return _runAhead; }

private:
    struct Reader {
        std::shared_ptr<procread::ReadingThread> reads;
        std::unique_ptr<ProcFsProcessList> context;
        // The job being read, null when idle.
        std::unique_ptr<Job> job;
        std::shared_ptr<Batch> batch;
        std::thread thread;
        // What an idle reader waits on: its own wake-up and the source.
        Descriptor wake;
        Descriptor ready;
        int listened = -1;
        bool woken = false;
    };
    struct Queued {
        Job job;
        std::shared_ptr<Batch> batch;
    };

    void startReader();
    // Readers the pool may run now (under the lock).
    std::size_t mayRead() const;
    // Whether some reader has a job (under the lock).
    bool reading() const;
    void read(Reader& reader);
    // An idle reader waits (the lock released meanwhile) until it is woken,
    // the pool ends, or the source is readable; it takes from the source.
    void waitIdle(Reader& reader, std::unique_lock<std::mutex>& lock);
    // Whether the pool should start a reader now (under the lock): for a job
    // no reader is coming to, or to listen while every reader reads.
    bool wantsReader() const;
    void keep();
    // Gives up, under the lock, each reader held past its bound; answers
    // when to look next.
    std::chrono::steady_clock::time_point giveUpHeld(std::unique_lock<std::mutex>& lock);

    const std::string _name;
    const std::size_t _most;
    const ContextFactory _factory;
    const bool _runAhead;
    std::mutex _mutex;
    std::condition_variable _keeperWake;
    std::deque<Queued> _queue;
    std::list<Reader> _readers;
    // Idle readers, the last one to go idle at the back: it is woken first,
    // its caches still warm, so that a trickle of reads keeps to one thread.
    std::vector<Reader*> _idle;
    // Readers woken that have not come to the queue yet.
    std::size_t _woken = 0;
    int _source = -1;
    std::function<bool()> _take;
    bool _keeperWaitsForWork = false;
    bool _quit = false;
    std::thread _keeper;
};

} // namespace kestrin
} // namespace tarvo
