/*
 * Runs a caller's work on a thread of its own and waits for it, replacing that thread when a read
 * holds it too long. The thread starts on the first run(). run() puts a pointer to the work into
 * the shared State and wakes the thread. The thread marks the work taken, runs it unlocked, then
 * stores done and any failure. While waiting, run() wakes at each nextLook() and asks whether the
 * read is held. If it is, the thread is detached, taken is cleared and a fresh thread picks the
 * same work up again.
 */
#include "ReadingWorker.h"

#include <pthread.h>

#include <utility>

namespace tarvo {
namespace kestrin {

ReadingWorker::ReadingWorker(std::string threadName) : _threadName(std::move(threadName)) {}

ReadingWorker::~ReadingWorker()
{
    // No run() ever came, so there is no thread to end.
    if (!_thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(_state->mutex);
        _state->quit = true;
    }
    _state->changed.notify_all();
    _thread.join();
}

void ReadingWorker::startThread()
{
    _reads = std::make_shared<procread::ReadingThread>();
    // The lambda holds State and the ReadingThread by shared_ptr copy, so a detached thread keeps
    // them after the worker moves on to a fresh pair.
    _thread = std::thread([state = _state, reads = _reads, name = _threadName] {
        ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
        procread::ReadingThread::bind(reads);
        std::unique_lock<std::mutex> lock(state->mutex);
        for (;;) {
            // `taken` keeps a thread from running one posted work twice; run() clears it after a
            // give-up so the fresh thread runs it.
            state->changed.wait(lock, [&] { return state->quit || (state->work && !state->taken); });
            if (state->quit)
                return;
            state->taken = true;
            const std::function<void()>& work = *state->work;
            lock.unlock();
            std::exception_ptr failure;
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            state->failure = failure;
            state->done = true;
            // Clearing `work` means a spurious wake-up finds nothing to run until run() posts
            // again.
            state->work = nullptr;
            state->changed.notify_all();
        }
    });
}

void ReadingWorker::run(const std::function<void()>& work,
                        const std::function<void(const procread::Subject&)>& givenUp)
{
    if (!_thread.joinable())
        startThread();
    std::unique_lock<std::mutex> lock(_state->mutex);
    // Stored by pointer: the caller's function, which lives for as long as run() waits.
    _state->work = &work;
    _state->taken = false;
    _state->done = false;
    _state->failure = nullptr;
    _state->changed.notify_all();
    // The deadline is the next time the read must be checked against its bound, not a limit on the
    // work itself.
    while (!_state->changed.wait_until(lock, _reads->nextLook(), [this] { return _state->done; })) {
        if (!_reads->giveUpIfHeld())
            continue;
        // The thread never comes back from its call; the work, still posted,
        // goes to the next one.
        _thread.detach();
        const std::shared_ptr<procread::ReadingThread> held = _reads;
        _state->taken = false;
        // Unlocked for givenUp and for starting the thread, whose first act is to take this mutex.
        lock.unlock();
        givenUp(held->heldSubject());
        startThread();
        lock.lock();
        _state->changed.notify_all();
    }
    if (_state->failure)
        std::rethrow_exception(std::exchange(_state->failure, nullptr));
}

} // namespace kestrin
} // namespace tarvo
