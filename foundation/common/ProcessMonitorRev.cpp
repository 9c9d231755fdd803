#include "ProcessMonitorRev.h"

#include "ExceptionLogger.h"
#include "IProcessMonitorReactor.h"
#include "LogRecord.h"
#include "ProcessInformation.h"
#include "ProcessListImplementationsFactory.h"
#include "ProcessListInterface.h"
#include "ToolDefinitionsParsing.h"
#include "ToolTraitsClass.h"

#include <Poco/Event.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/Mutex.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

#include <time.h>

namespace tarvo {
namespace kestrin {

using core::error::ErrorCode;
using core::error::errorName;
using core::error::kFailue;
using core::error::kLogicalError;
using core::error::kMonitorStopTimedOut;
using core::error::kProcessListImplCrateFailed;
using core::error::kSuccess;
using core::error::succeeded;

namespace {

const char* const kLogSourcePath = "foundation/common/ProcessMonitorRev";
const char* const kBanner = "====================================";

Poco::Logger& monitorLogger()
{
    static Poco::Logger& logger = Poco::Logger::get("ProcessMonitor");
    return logger;
}

void logBanner(const char* middle, int line)
{
    for (const char* text : {kBanner, middle, kBanner})
        logRecord(monitorLogger(), kLogSourcePath, line, Poco::Message::PRIO_INFORMATION, text);
}

// Every snapshot asks for all attributes, response-file expansion included;
// the mandatory bit names no attribute, so an unreadable one stays empty and
// the process is still reported.
const std::uint32_t kRequestedAttributes = 0xFFFFFFBFu;
const std::uint32_t kMandatoryAttributes = 1u;

[[nodiscard]] ErrorCode takeSnapshot(ProcessListInterface& list)
{
    return list.takeProcessesSnaphot(static_cast<ProcessAttributesFlags>(kRequestedAttributes),
                                     static_cast<MandatoryAttributesFlags>(kMandatoryAttributes));
}

long toMilliseconds(std::int64_t microseconds)
{
    return static_cast<long>(microseconds / 1000000.0 * 1000.0);
}

ProcessMonitor::Services completed(ProcessMonitor::Services services)
{
    if (!services.createProcessList)
        services.createProcessList = [](std::shared_ptr<ProcessTraitsInfo> traits) {
            return ProcessListImplementationsFactory::createImplementation(traits);
        };
    if (!services.processorTimeUs)
        // clock() would wrap in a 32-bit build after about 72 minutes.
        services.processorTimeUs = [] {
            timespec now{};
            ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
            return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
        };
    if (!services.wallTimeUs)
        services.wallTimeUs = [] {
            return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                 std::chrono::steady_clock::now().time_since_epoch())
                                                 .count());
        };
    if (!services.waitForStop)
        services.waitForStop = [](Poco::Event& stopEvent, long timeoutMs) {
            return stopEvent.tryWait(std::max(0L, timeoutMs));
        };
    return services;
}

} // namespace

class PMThreadMethod;

class ProcessMonitorImpl {
public:
    ProcessMonitorImpl(std::shared_ptr<ProcessTraitsInfo> traitsInfo, ProcessMonitor::Services services)
        : _toolTraits(std::move(traitsInfo)), _services(completed(std::move(services)))
    {
    }
    ~ProcessMonitorImpl();

    [[nodiscard]] ErrorCode initialize(int rate);
    void subscribe(IProcessMonitorReactor* reactor);
    [[nodiscard]] ErrorCode skipCurrentProcessList();
    [[nodiscard]] ErrorCode start();
    [[nodiscard]] ErrorCode stop(long timeoutMs);
    [[nodiscard]] ErrorCode finalize();
    std::vector<std::unique_ptr<ProcessInformation>> takeReadNotReported(std::size_t& unread)
    {
        if (!_processList || _state != ProcessMonitor::Running)
            return {};
        auto records = _processList->takeReadNotHandedOver(unread);
        for (const auto& record : records)
            _processList->ignoreProcessEntry(*record);
        return records;
    }
    ProcessMonitor::State state() const { return _state; }

private:
    friend class PMThreadMethod;

    // Drops the list, the routine and the events: back to NotInit, after a
    // failed initialize as after a finalize.
    void rollBack();
    std::vector<IProcessMonitorReactor*> subscribersNow() const;

    std::unique_ptr<ProcessListInterface> _processList;
    std::unique_ptr<PMThreadMethod> _monitorRoutine;
    Poco::Thread _monitorThread;
    std::unique_ptr<Poco::Event> _stopEvent;
    std::unique_ptr<Poco::Event> _doneEvent;
    ProcessMonitor::State _state = ProcessMonitor::NotInit;
    // Read by the loop when it begins; a refused initialize may still set it.
    std::atomic<int> _rate{20};
    // The processes running when the monitor starts are to be skipped: they
    // are read at the start, not before.
    bool _skipAtStart = false;
    [[nodiscard]] ErrorCode skipRunningProcesses();
    std::shared_ptr<ProcessTraitsInfo> _toolTraits;
    // Guarded: a subscriber may be added while the loop dispatches.
    mutable Poco::FastMutex _subscribersMutex;
    std::vector<IProcessMonitorReactor*> _subscribers;
    // Only the loop touches it once started; nothing resets it.
    unsigned int _snapshotCounter = 0;
    ProcessMonitor::Services _services;
};

class PMThreadMethod : public Poco::Runnable {
public:
    explicit PMThreadMethod(ProcessMonitorImpl& monitor) : _monitor(monitor) {}

    void run() override;
    void doMonitorLoop();
    void processMonitoringResult();
    bool waitForStopOrTimeout(long timeoutMs);

private:
    ProcessMonitorImpl& _monitor;
};

void PMThreadMethod::run()
{
    // Whatever ends the loop, the stop waiting for it must learn that it did.
    guarded(logCaught(monitorLogger(), __PRETTY_FUNCTION__), [this] { doMonitorLoop(); });
    _monitor._doneEvent->set();
}

void PMThreadMethod::doMonitorLoop()
{
    ProcessMonitorImpl& monitor = _monitor;
    // The period is a budget of processor time per cycle, in microseconds.
    const std::int64_t period = static_cast<std::int64_t>((1.0 / monitor._rate.load()) * 1000000.0);
    unsigned int failedInRow = 0;
    unsigned int lateInRow = 0;
    // The pacing budgets processor time, which a starved monitor does not
    // get: the rate achieved in wall time is judged over windows of about
    // five seconds' worth of snapshots.
    const int rate = monitor._rate.load();
    const unsigned int window = static_cast<unsigned int>(rate) * 5;
    unsigned int inWindow = 0;
    std::int64_t windowStart = monitor._services.wallTimeUs();

    while (!monitor._stopEvent->tryWait(0)) {
        if (failedInRow >= 10)
            return;

        const std::int64_t deadline = monitor._services.processorTimeUs() + period;
        const ErrorCode code = takeSnapshot(*monitor._processList);
        ++monitor._snapshotCounter;
        ++failedInRow;
        if (succeeded(code)) {
            processMonitoringResult();
            failedInRow = 0;
        }

        if (++inWindow == window) {
            const std::int64_t now = monitor._services.wallTimeUs();
            const double seconds = (now - windowStart) / 1e6;
            if (seconds > 0 && inWindow / seconds < rate / 2.0)
                KS_LOG_WARNING(monitorLogger(),
                               "Achieved %.1f snapshots per second over the last %.1f seconds, below half the "
                               "configured rate of %d: short-lived processes may be missed",
                               inWindow / seconds, seconds, rate);
            inWindow = 0;
            windowStart = now;
        }

        const std::int64_t remaining = deadline - monitor._services.processorTimeUs();
        if (remaining > 0) {
            waitForStopOrTimeout(toMilliseconds(remaining));
            lateInRow = 0;
        } else {
            // A slow cycle is not made up for: the next snapshot follows at once.
            if (++lateInRow > 10)
                KS_LOG_WARNING(monitorLogger(),
                               "Seems like we are late on %d msecs", static_cast<int>(toMilliseconds(remaining)));
            waitForStopOrTimeout(0);
        }
    }
    // The last look: what the list learnt of since the last snapshot (the
    // kernel's announcements) is handed on too; a walk reads nothing now.
    if (succeeded(takeSnapshot(*monitor._processList))) {
        ++monitor._snapshotCounter;
        processMonitoringResult();
    }
}

void PMThreadMethod::processMonitoringResult()
{
    ProcessMonitorImpl& monitor = _monitor;
    std::unique_ptr<ProcessSnapshot> snapshot = monitor._processList->getLastSnaphot();
    if (!snapshot)
        return;
    const std::vector<IProcessMonitorReactor*> subscribers = monitor.subscribersNow();
    for (const auto& record : *snapshot) {
        // A subscriber's answer is its own affair: the entry is reported once
        // whatever it answers, and never again.
        for (IProcessMonitorReactor* subscriber : subscribers)
            (void)subscriber->onProcessFound(monitor._snapshotCounter, *record);
        monitor._processList->ignoreProcessEntry(*record);
    }
}

bool PMThreadMethod::waitForStopOrTimeout(long timeoutMs)
{
    return _monitor._services.waitForStop(*_monitor._stopEvent, timeoutMs);
}

ProcessMonitorImpl::~ProcessMonitorImpl()
{
    if (_state != ProcessMonitor::NotInit)
        KS_LOG_WARNING(monitorLogger(),
                       "Destruction of process monitor implementation in state not ProcessMonitor::NotInit");
    // The loop must never outlive the list, routine and events it uses.
    if (_state == ProcessMonitor::Running) {
        _stopEvent->set();
        _monitorThread.join();
    }
}

ErrorCode ProcessMonitorImpl::initialize(int rate)
{
    // The period divides by the rate: a rate that is not positive is refused
    // before it can reach a loop.
    if (rate <= 0) {
        KS_LOG_ERROR(monitorLogger(), "Refused monitor rate %d: it must be greater than 0", rate);
        return kFailue;
    }
    _rate = rate;
    // Refused like every call out of its state: an answer, not a fault, so
    // it leaves no exception record behind.
    if (_state != ProcessMonitor::NotInit)
        return kFailue;

    KS_ASSERT(_monitorRoutine == nullptr);
    KS_ASSERT(_processList == nullptr);
    KS_ASSERT(_toolTraits && _toolTraits->procsTraitsCollection);

    try {
        _processList = _services.createProcessList(_toolTraits);
        if (!_processList) {
            KS_LOG_ERROR(monitorLogger(), "Failed to create process list; rolling back");
            rollBack();
            return kProcessListImplCrateFailed;
        }
        const ErrorCode code = _processList->initialize();
        if (!succeeded(code)) {
            KS_LOG_ERROR(monitorLogger(),
                         "Failed to initialize process list; error code: %s; rolling back", errorName(code));
            rollBack();
            return code;
        }
        for (const std::string& name : _toolTraits->ignoreExecutableNames)
            _processList->ignoreProcessWithExecutable(name);

        _monitorRoutine.reset(new PMThreadMethod(*this));
        _stopEvent.reset(new Poco::Event(Poco::Event::EVENT_MANUALRESET));
        _doneEvent.reset(new Poco::Event(Poco::Event::EVENT_MANUALRESET));
    } catch (...) {
        // Leave nothing half-built behind, so a later initialize can succeed.
        rollBack();
        throw;
    }
    _state = ProcessMonitor::Ready;
    return kSuccess;
}

void ProcessMonitorImpl::rollBack()
{
    _processList.reset();
    _monitorRoutine.reset();
    _doneEvent.reset();
    _stopEvent.reset();
    _state = ProcessMonitor::NotInit;
}

void ProcessMonitorImpl::subscribe(IProcessMonitorReactor* reactor)
{
    if (!reactor)
        return;
    Poco::FastMutex::ScopedLock lock(_subscribersMutex);
    _subscribers.push_back(reactor);
}

std::vector<IProcessMonitorReactor*> ProcessMonitorImpl::subscribersNow() const
{
    Poco::FastMutex::ScopedLock lock(_subscribersMutex);
    return _subscribers;
}

ErrorCode ProcessMonitorImpl::skipCurrentProcessList()
{
    KS_ASSERT(_state == ProcessMonitor::Ready);
    _skipAtStart = true;
    return kSuccess;
}

ErrorCode ProcessMonitorImpl::skipRunningProcesses()
{
    KS_ASSERT(_toolTraits);
    const ErrorCode code = takeSnapshot(*_processList);
    if (!succeeded(code)) {
        KS_LOG_ERROR(monitorLogger(), "Failed to take snaphot for skipCurrentProcList; error: %s", errorName(code));
        return code;
    }
    std::unique_ptr<ProcessSnapshot> snapshot = _processList->getLastSnaphot();
    if (!snapshot)
        return kFailue;

    // Only processes of no defined tool are skipped: a tool already running
    // when monitoring starts is still reported by the first snapshot.
    const ToolTraitsCollection& collection = *_toolTraits->procsTraitsCollection;
    for (const auto& record : *snapshot) {
        const ToolProcessInformation tool = makeToolProcessInformation(*record);
        ToolTraitsCollection::iterator found;
        if (!collection.getTraits(tool, found))
            _processList->ignoreProcessEntry(*record);
    }
    return kSuccess;
}

ErrorCode ProcessMonitorImpl::start()
{
    if (_state != ProcessMonitor::Ready)
        return kLogicalError;
    // A failed skip leaves the running processes to be reported, as
    // monitoring goes on.
    if (_skipAtStart)
        (void)skipRunningProcesses();
    _skipAtStart = false;
    _monitorThread.setName("ProcessMonitor");
    _monitorThread.start(*_monitorRoutine);
    _state = ProcessMonitor::Running;
    logBanner("=  Monitoring started ", __LINE__);
    return kSuccess;
}

ErrorCode ProcessMonitorImpl::stop(long timeoutMs)
{
    switch (_state) {
    case ProcessMonitor::Running:
        // Interrupted first: the loop, once woken, must take its last look,
        // not one more ordinary snapshot that leaves the held reads behind.
        _processList->interruptSnapshots();
        _stopEvent->set();
        if (_doneEvent->tryWait(std::max(0L, timeoutMs))) {
            // The loop has ended; the thread only has to return.
            _monitorThread.join();
            logBanner("=  Monitoring stopped (successfuly)", __LINE__);
            _state = ProcessMonitor::Stopped;
            return kSuccess;
        }
        KS_LOG_ERROR(monitorLogger(), "Monitor loop did not stopped in timely fashion");
        logBanner("=  Monitoring stopped (failed)", __LINE__);
        return kMonitorStopTimedOut;
    case ProcessMonitor::Stopped:
        return kFailue;
    default:
        KS_LOG_ERROR(monitorLogger(), "Monitor is not running; raising an exception");
        return kLogicalError;
    }
}

ErrorCode ProcessMonitorImpl::finalize()
{
    if (_state == ProcessMonitor::Running) {
        KS_LOG_WARNING(monitorLogger(), "Attempt to deinitialize working monitor; must be stopped before");
        return kFailue;
    }
    if (!_processList)
        return kFailue;
    const ErrorCode code = _processList->finalize();
    if (!succeeded(code)) {
        _state = ProcessMonitor::FinalizeFailed;
        return code;
    }
    rollBack();
    return kSuccess;
}

// ---------------------------------------------------------------------------

ProcessMonitor::ProcessMonitor(std::shared_ptr<ProcessTraitsInfo> traitsInfo)
    : ProcessMonitor(std::move(traitsInfo), Services())
{
}

ProcessMonitor::ProcessMonitor(std::shared_ptr<ProcessTraitsInfo> traitsInfo, Services services)
    : _impl(new ProcessMonitorImpl(std::move(traitsInfo), std::move(services)))
{
}

ProcessMonitor::~ProcessMonitor() = default;

namespace {

// Every operation that answers a code keeps exceptions inside the module.
// The 3 is the whole answer: its caller logs what failed, and the monitor
// adds no exception record of its own.
ErrorCode silentFailure(std::exception*)
{
    return kFailue;
}

// A subscriber that threw answers a logged 3, and the monitor thread goes on.
ErrorCode subscriberFailure(std::exception* caught)
{
    if (caught)
        KS_LOG_ERROR(monitorLogger(),
                     "Standard C++ exception raised inside callback; details: %s", std::string(caught->what()));
    else
        KS_LOG_ERROR(monitorLogger(), "unknown C++ exception raised (or SEH) inside callback; no details");
    return kFailue;
}

} // namespace

ErrorCode ProcessMonitor::initialize(int rate)
{
    return guarded(silentFailure, [&] { return _impl->initialize(rate); });
}

void ProcessMonitor::subscribeOnEvent(IProcessMonitorReactor* reactor, EventsFlags)
{
    _impl->subscribe(reactor);
}

ErrorCode ProcessMonitor::skipActiveProcess()
{
    return guarded(silentFailure, [&] { return _impl->skipCurrentProcessList(); });
}

ErrorCode ProcessMonitor::start()
{
    return guarded(silentFailure, [&] { return _impl->start(); });
}

ErrorCode ProcessMonitor::stop(long timeoutMs)
{
    return guarded(silentFailure, [&] { return _impl->stop(timeoutMs); });
}

std::vector<std::unique_ptr<ProcessInformation>> ProcessMonitor::takeReadNotReported(std::size_t& unread)
{
    unread = 0;
    return guarded([](std::exception*) { return std::vector<std::unique_ptr<ProcessInformation>>(); },
                   [&] { return _impl->takeReadNotReported(unread); });
}

ProcessMonitor::State ProcessMonitor::getState() const
{
    return _impl->state();
}

ErrorCode ProcessMonitor::finalize()
{
    return guarded(silentFailure, [&] { return _impl->finalize(); });
}

// ---------------------------------------------------------------------------

ErrorCode IProcessMonitorReactor::onProcessFound(unsigned int snapshotNumber, const ProcessInformation& info)
{
    return guarded(subscriberFailure, [&] { return doOnProcessFound(snapshotNumber, info); });
}

} // namespace kestrin
} // namespace tarvo
