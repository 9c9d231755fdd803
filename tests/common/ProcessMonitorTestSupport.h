// Helpers for the process monitor's tests: tool traits from a small
// document, a subscriber that records what it receives, a processor clock and
// stop wait that the test steps, and a process list over a scripted host.
#pragma once

#include "ErrorCode.h"
#include "IProcessMonitorReactor.h"
#include "LoadProofBounds.h"
#include "ProcessInformation.h"
#include "ProcessListInterface.h"
#include "ProcessMonitorRev.h"
#include "ToolDefinitionsParsing.h"

#include <Poco/Event.h>
#include <json/reader.h>
#include <json/value.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace monitortest {

using namespace tarvo::kestrin;
using ErrorCode = tarvo::kestrin::core::error::ErrorCode;

// Waits on other threads: only a hang reaches the bound.
constexpr std::chrono::milliseconds kPatience = testsupport::kBoundNoLoadReaches;
constexpr long kPatientStopMs = testsupport::kBoundNoLoadReachesMs;

// One defined tool, "sleep" and "tool" by name; "tail" and "ignored" are
// executables never to report.
inline std::shared_ptr<ProcessTraitsInfo> makeTraits()
{
    const char* const document = R"({
        "tools": [
            { "name": "Sleeper", "toolRole": "BAS",
              "NamesArrayMatcher": ["sleep", "tool"],
              "skipExeListArray": ["tail", "ignored"] }
        ],
        "Defaults": { "defaultRSPPrefixesArray": ["@"] }
    })";
    Json::Value value;
    Json::Reader reader;
    if (!reader.parse(document, value))
        throw std::runtime_error("bad traits document");
    std::shared_ptr<ProcessTraitsInfo> traits(
        ToolDefinitionParsingTools::createProcessTraitsInfo(value, false));
    if (!traits)
        throw std::runtime_error("no traits from the document");
    return traits;
}

inline pid_t currentThreadId()
{
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

// True once the thread has ended (its task is gone from this process).
inline bool threadGone(pid_t tid)
{
    return ::access(("/proc/self/task/" + std::to_string(tid)).c_str(), F_OK) != 0;
}

template <typename Predicate>
bool eventually(Predicate predicate)
{
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

struct Report {
    int subscriber;
    unsigned int snapshot;
    ProcessInformation info;
};

// Reports of every subscriber, in the order they were made.
class Journal {
public:
    void add(Report report)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _reports.push_back(std::move(report));
        _changed.notify_all();
    }

    std::vector<Report> reports() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _reports;
    }

    // Waits until a report satisfies the predicate; false only on a hang.
    bool waitFor(const std::function<bool(const Report&)>& predicate) const
    {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, kPatience, [&] {
            for (const auto& report : _reports)
                if (predicate(report))
                    return true;
            return false;
        });
    }

    std::vector<Report> about(std::int32_t pid) const
    {
        std::vector<Report> result;
        for (const auto& report : reports())
            if (report.info.pid == pid)
                result.push_back(report);
        return result;
    }

private:
    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    std::vector<Report> _reports;
};

class RecordingReactor : public IProcessMonitorReactor {
public:
    enum class Behaviour { Record, ThrowStd, ThrowOther, BlockFirst };

    RecordingReactor(Journal& journal, int id, Behaviour behaviour = Behaviour::Record)
        : _journal(journal), _id(id), _behaviour(behaviour)
    {
    }

    ErrorCode doOnProcessFound(unsigned int snapshotNumber, const ProcessInformation& info) override
    {
        _journal.add({_id, snapshotNumber, info});
        switch (_behaviour) {
        case Behaviour::ThrowStd:
            throw std::runtime_error("subscriber failed");
        case Behaviour::ThrowOther:
            throw 42;
        case Behaviour::BlockFirst:
            _blocking.set();
            _release.wait();
            break;
        case Behaviour::Record:
            break;
        }
        return ErrorCode(0);
    }

    // For BlockFirst: set once the first call blocks; release lets every
    // call through.
    Poco::Event& blocking() { return _blocking; }
    void release() { _release.set(); }

private:
    Journal& _journal;
    int _id;
    Behaviour _behaviour;
    Poco::Event _blocking{Poco::Event::EVENT_MANUALRESET};
    Poco::Event _release{Poco::Event::EVENT_MANUALRESET};
};

// Processor time and the stop wait under the test's control: the clock moves
// only when a snapshot spends it, and each wait of the loop is recorded and
// then holds the loop until the test allows another cycle or stops it.
class SteppedClock {
public:
    std::int64_t now()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _cpuUs;
    }

    void spend(std::int64_t microseconds)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _cpuUs += microseconds;
    }

    bool wait(Poco::Event& stopEvent, long timeoutMs)
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _waits.push_back(timeoutMs);
            _changed.notify_all();
        }
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(_mutex);
                if (_permits > 0) {
                    --_permits;
                    return false;
                }
            }
            if (stopEvent.tryWait(1))
                return true;
        }
    }

    // Lets the loop finish `cycles` more waits without a stop.
    void allow(int cycles)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _permits += cycles;
    }

    // Waits until the loop has entered its n-th wait; false only on a hang.
    bool waitForWaits(std::size_t n)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, kPatience, [&] { return _waits.size() >= n; });
    }

    std::vector<long> waits()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _waits;
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    std::int64_t _cpuUs = 1000000;
    int _permits = 0;
    std::vector<long> _waits;
};

// The processes a FakeProcessList sees, and what its operations answer.
struct FakeHost {
    std::mutex mutex;
    std::vector<ProcessEntry> running;
    std::deque<ErrorCode> snapshotCodes;      // next answers; 0 when empty
    std::deque<std::int64_t> snapshotCosts;   // processor time each snapshot spends
    std::deque<ErrorCode> finalizeCodes;      // next answers; 0 when empty
    ErrorCode initializeCode = ErrorCode(0);
    bool createList = true;
    int snapshots = 0;
    int listsAlive = 0;
    pid_t snapshotThread = 0;
    SteppedClock* clock = nullptr;

    void setRunning(std::vector<ProcessEntry> entries)
    {
        std::lock_guard<std::mutex> lock(mutex);
        running = std::move(entries);
    }

    int snapshotCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return snapshots;
    }
};

// A process list that follows the list contract over a FakeHost: every
// process on no skip list is handed over, also in a snapshot that fails.
class FakeProcessList : public ProcessListInterface {
public:
    FakeProcessList(std::shared_ptr<ProcessTraitsInfo> traits, FakeHost& host)
        : ProcessListInterface(std::move(traits)), _host(host)
    {
        std::lock_guard<std::mutex> lock(_host.mutex);
        ++_host.listsAlive;
    }

    ~FakeProcessList() override
    {
        std::lock_guard<std::mutex> lock(_host.mutex);
        --_host.listsAlive;
    }

protected:
    ErrorCode doInitialize() override { return _host.initializeCode; }

    ErrorCode doFinalize() override
    {
        std::lock_guard<std::mutex> lock(_host.mutex);
        return next(_host.finalizeCodes);
    }

    ErrorCode doTakeSnapshot() override
    {
        std::vector<ProcessEntry> running;
        ErrorCode code;
        std::int64_t cost = 0;
        {
            std::lock_guard<std::mutex> lock(_host.mutex);
            ++_host.snapshots;
            _host.snapshotThread = currentThreadId();
            running = _host.running;
            code = next(_host.snapshotCodes);
            if (!_host.snapshotCosts.empty()) {
                cost = _host.snapshotCosts.front();
                _host.snapshotCosts.pop_front();
            }
        }
        // Interrupted, as a walk, it reads nothing.
        if (snapshotsInterrupted())
            running.clear();
        onNewSnaphotBegin(static_cast<unsigned int>(running.size()));
        for (const auto& entry : running) {
            if (isProcessIgnored(entry)) {
                onIngoredProcessFound(entry);
                continue;
            }
            std::unique_ptr<ProcessInformation> info(new ProcessInformation(entry));
            info->cmdLine = entry.name + " ";
            onProcessInfoGot(std::move(info));
        }
        if (_host.clock)
            _host.clock->spend(cost);
        return code;
    }

private:
    static ErrorCode next(std::deque<ErrorCode>& codes)
    {
        if (codes.empty())
            return ErrorCode(0);
        const ErrorCode code = codes.front();
        codes.pop_front();
        return code;
    }

    FakeHost& _host;
};

// Services that put a FakeHost's list, and optionally a stepped clock, under
// the monitor.
inline ProcessMonitor::Services fakeServices(FakeHost& host, SteppedClock* clock = nullptr)
{
    ProcessMonitor::Services services;
    services.createProcessList = [&host](std::shared_ptr<ProcessTraitsInfo> traits) {
        std::unique_ptr<ProcessListInterface> list;
        if (host.createList)
            list.reset(new FakeProcessList(std::move(traits), host));
        return list;
    };
    host.clock = clock;
    if (clock) {
        services.processorTimeUs = [clock] { return clock->now(); };
        services.waitForStop = [clock](Poco::Event& stop, long ms) { return clock->wait(stop, ms); };
    }
    return services;
}

} // namespace monitortest
