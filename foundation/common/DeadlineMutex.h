// A mutex that a caller may wait for only until a deadline, built on a plain
// mutex and a condition variable: the thread sanitizer does not see a
// std::timed_mutex taken with a deadline (pthread_mutex_clocklock), and then
// reports its release as the unlock of an unlocked mutex, hiding any real
// race behind it. Meets TimedLockable, so the standard guards take it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tarvo {
namespace kestrin {

class DeadlineMutex {
public:
    void lock()
    {
        std::unique_lock<std::mutex> guard(_state);
        _released.wait(guard, [this] { return !_held; });
        _held = true;
    }

    [[nodiscard]] bool try_lock()
    {
        const std::lock_guard<std::mutex> guard(_state);
        if (_held)
            return false;
        _held = true;
        return true;
    }

    template <class Clock, class Duration>
    [[nodiscard]] bool try_lock_until(const std::chrono::time_point<Clock, Duration>& deadline)
    {
        std::unique_lock<std::mutex> guard(_state);
        if (!_released.wait_until(guard, deadline, [this] { return !_held; }))
            return false;
        _held = true;
        return true;
    }

    void unlock()
    {
        {
            const std::lock_guard<std::mutex> guard(_state);
            _held = false;
        }
        _released.notify_one();
    }

private:
    std::mutex _state;
    std::condition_variable _released;
    bool _held = false;
};

} // namespace kestrin
} // namespace tarvo
