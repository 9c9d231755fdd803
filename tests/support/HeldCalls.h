// Holds some calls of the program under test until opened, as the kernel
// holds them on a file system that stopped answering, or for a process stuck
// in an exec, or whose memory lock is held. The test programs that use it are
// linked with openat and stat wrapped (tests/CMakeLists.txt): the code under
// test runs as built, and only the kernel's part is played. What waits at a
// gate owns its state: a thread given up may still wait there after the test.
#pragma once

#include "CutNotices.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include <sys/types.h>

namespace testsupport {

// Calls held until the gate opens, which it does at the latest as it goes.
class Gate {
public:
    Gate();
    ~Gate();
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    // What a held call runs: counted, it waits until the gate opens.
    [[nodiscard]] std::function<void()> waiter() const;
    // Calls held so far.
    [[nodiscard]] unsigned entered() const;
    void open();

private:
    struct State;
    std::shared_ptr<State> _state;
};

// Opens and stats of the paths `held` picks (whole, as the kernel would
// find them from the folder they are named in) wait at a gate. One at a time.
class HeldCalls {
public:
    using Held = std::function<bool(const std::string& path)>;

    explicit HeldCalls(Held held);
    ~HeldCalls();
    HeldCalls(const HeldCalls&) = delete;
    HeldCalls& operator=(const HeldCalls&) = delete;

    [[nodiscard]] unsigned entered() const { return _gate.entered(); }
    void open() { _gate.open(); }

private:
    Gate _gate;
};

// The reads of some processes' /proc files.
class HeldProcessReads : public HeldCalls {
public:
    // Which are held: the process's pid and the file of its /proc folder
    // ("cmdline", "environ", "stat", ...).
    using HeldFile = std::function<bool(pid_t pid, const std::string& file)>;

    explicit HeldProcessReads(HeldFile held);

    // A read of the memory of the process of that name, as of a process
    // whose memory lock is held.
    static HeldFile memoryOf(std::string name);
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
