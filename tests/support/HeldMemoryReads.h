// Holds the reporter's reads of some processes' memory until opened, as a
// process whose memory lock is held holds the kernel's read. The hook owns
// what it waits on: a reader may come to it after the gate has gone.
#pragma once

#include "ProcessMemoryReader.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace testsupport {

class HeldMemoryReads {
public:
    using Subject = tarvo::kestrin::procmemory::Subject;

    explicit HeldMemoryReads(std::function<bool(const Subject&)> held) : _state(std::make_shared<State>())
    {
        tarvo::kestrin::procmemory::setBeforeReadForTests(
            [state = _state, held = std::move(held)](const Subject& subject) {
                if (!held(subject))
                    return;
                std::unique_lock<std::mutex> lock(state->mutex);
                ++state->entered;
                state->changed.notify_all();
                state->changed.wait(lock, [&] { return state->open; });
            });
    }
    ~HeldMemoryReads()
    {
        open();
        tarvo::kestrin::procmemory::setBeforeReadForTests(nullptr);
    }
    HeldMemoryReads(const HeldMemoryReads&) = delete;
    HeldMemoryReads& operator=(const HeldMemoryReads&) = delete;

    // Reads held so far.
    unsigned entered() const
    {
        std::lock_guard<std::mutex> lock(_state->mutex);
        return _state->entered;
    }

    void open()
    {
        std::lock_guard<std::mutex> lock(_state->mutex);
        _state->open = true;
        _state->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        unsigned entered = 0;
        bool open = false;
    };
    std::shared_ptr<State> _state;
};

} // namespace testsupport
