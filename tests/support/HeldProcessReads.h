// Holds the reporter's reads of some processes until opened, as a process
// stuck in an exec, or whose memory lock is held, holds the kernel's call.
// The hook owns what it waits on: a reader may come to it after the gate has
// gone.
#pragma once

#include "CutNotices.h"
#include "ProcessReads.h"

#include <algorithm>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace testsupport {

class HeldProcessReads {
public:
    using Subject = tarvo::kestrin::procread::Subject;
    // Which calls are held: whose read it is, and what the call reads
    // ("cmdline", "environ", "stat", "exe", ... or a path under the root).
    using Held = std::function<bool(const Subject&, const std::string& what)>;

    explicit HeldProcessReads(Held held) : _state(std::make_shared<State>())
    {
        tarvo::kestrin::procread::setBeforeCallForTests(
            [state = _state, held = std::move(held)](const Subject& subject, const char* what) {
                if (!held(subject, what))
                    return;
                std::unique_lock<std::mutex> lock(state->mutex);
                ++state->entered;
                state->changed.notify_all();
                state->changed.wait(lock, [&] { return state->open; });
            });
    }
    ~HeldProcessReads()
    {
        open();
        tarvo::kestrin::procread::setBeforeCallForTests(nullptr);
    }
    HeldProcessReads(const HeldProcessReads&) = delete;
    HeldProcessReads& operator=(const HeldProcessReads&) = delete;

    // A read of the process's memory, as a process whose memory lock is held.
    static Held memoryOf(std::string name)
    {
        return [name = std::move(name)](const Subject& subject, const std::string& what) {
            return subject.name == name && (what == "cmdline" || what == "environ");
        };
    }

    // Calls held so far.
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

// Whether the account of uid is among those a notice of cap counted.
inline bool accountCutBy(uid_t uid, const std::string& cap)
{
    for (const tarvo::kestrin::CutNotice& notice : tarvo::kestrin::CutNotices::all())
        if (notice.cap == cap && std::find(notice.accounts.begin(), notice.accounts.end(), uid) != notice.accounts.end())
            return true;
    return false;
}

} // namespace testsupport
