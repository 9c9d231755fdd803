// The readers every read of another process's /proc files is made on (see
// ProcessReads.h): the threads the run waits for (the events' listener, the
// walk's caller, the wizard's main thread) only list and hand on. A read that
// holds its reader past the bound costs only that reader: the pool's keeper
// gives it up, hands on what was read, and another reader takes what was
// queued behind it at once.
#pragma once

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

private:
    struct Reader {
        std::shared_ptr<procread::ReadingThread> reads;
        std::unique_ptr<ProcFsProcessList> context;
        // The job being read, null when idle.
        std::unique_ptr<Job> job;
        std::shared_ptr<Batch> batch;
        std::thread thread;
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
    void keep();
    // Gives up, under the lock, each reader held past its bound; answers
    // when to look next.
    std::chrono::steady_clock::time_point giveUpHeld(std::unique_lock<std::mutex>& lock);

    const std::string _name;
    const std::size_t _most;
    const ContextFactory _factory;
    const bool _runAhead;
    std::mutex _mutex;
    std::condition_variable _work;
    std::condition_variable _keeperWake;
    std::deque<Queued> _queue;
    std::list<Reader> _readers;
    std::size_t _idle = 0;
    bool _keeperWaitsForWork = false;
    bool _quit = false;
    std::thread _keeper;
};

} // namespace kestrin
} // namespace tarvo
