// A thread that reads processes for a caller who waits for it (a walk of
// /proc, at the start or in the monitor's loop), replaced once a process's
// read holds it past its bound (see ProcessReads.h): the caller learns whose
// read it was, and the work goes on, from where it stands, on a fresh thread.
#pragma once

#include "ProcessReads.h"

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tarvo {
namespace kestrin {

class ReadingWorker {
public:
    explicit ReadingWorker(std::string threadName);
    // Ends the thread, which is idle between runs; one given up is left.
    ~ReadingWorker();

    ReadingWorker(const ReadingWorker&) = delete;
    ReadingWorker& operator=(const ReadingWorker&) = delete;

    // Runs `work` on the worker's thread and waits until it returns,
    // rethrowing what it threw. Whenever a process's read holds the thread
    // past its bound, `givenUp` runs here with whose read it was, and `work`
    // runs again on a fresh thread: it must go on from where it stands.
    void run(const std::function<void()>& work, const std::function<void(const procread::Subject&)>& givenUp);

private:
    // Shared with the threads: one given up keeps it for good.
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        const std::function<void()>* work = nullptr;
        bool taken = false;
        bool done = false;
        bool quit = false;
        std::exception_ptr failure;
    };

    void startThread();

    const std::string _threadName;
    std::shared_ptr<State> _state = std::make_shared<State>();
    std::shared_ptr<procread::ReadingThread> _reads;
    std::thread _thread;
};

} // namespace kestrin
} // namespace tarvo
