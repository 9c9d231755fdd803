#include "KsLibImpl.h"

#include "CutNotices.h"
#include "EnvBlocksMap.h"
#include "EventsGeneratorFifoThread.h"
#include "ExceptionLogger.h"
#include "JsonExt.h"
#include "KsLibImplInternals.h"
#include "ProcessMonitorReactor.h"
#include "ProcessReads.h"
#include "RepeatedLogLines.h"
#include "ProcessMonitorRev.h"
#include "TDDValidator.h"
#include "ToolDefinitionKeys.h"
#include "ToolDefinitionsParsing.h"
#include "ToolTraitsClass.h"
#include "WorkingDocumentKeys.h"
#include "discovery/IdeDiscoverersFactory.h"
#include "discovery/LibDiscoverersFactory.h"

#include <Poco/Format.h>
#include <Poco/String.h>
#include <json/reader.h>

#include <mutex>
#include <utility>
#include <vector>

namespace tarvo {
namespace kestrin {

using core::error::errorName;
using core::error::succeeded;
using detail::implLogger;
namespace codes = core::error;

namespace {

// What finalize waits for a monitor loop whose stop overran its bound: the
// rest of a look, whose reads of each process are bounded, and the last look.
const long kLateLoopWaitMs = 2000;

// Monitors whose loop had not ended when finalize gave up waiting, each with
// the reactor it calls. Never destroyed: a loop may still run as the program
// exits.
struct LeftBehind {
    std::mutex mutex;
    std::vector<std::pair<std::shared_ptr<ProcessMonitor>, std::unique_ptr<ProcessMonitorReactor>>> monitors;
};

LeftBehind& leftBehind()
{
    static auto* const left = new LeftBehind;
    return *left;
}

// Joins and releases each monitor left behind whose loop has ended since. The
// stop only asks, without waiting: a loop that still runs stays left behind
// and costs the caller nothing.
void releaseEndedLocked(LeftBehind& left)
{
    Poco::Logger& log = implLogger();
    for (auto entry = left.monitors.begin(); entry != left.monitors.end();) {
        if (!succeeded(entry->first->stop(0))) {
            ++entry;
            continue;
        }
        const auto result = entry->first->finalize();
        if (!succeeded(result))
            KS_LOG_WARNING(log, "Failed to finalize a process monitor left behind; error: %s", errorName(result));
        KS_LOG_INFO(log, "A monitor loop left behind has ended; it is released");
        // The monitor first: it holds a plain pointer to the reactor.
        entry->first.reset();
        entry->second.reset();
        entry = left.monitors.erase(entry);
    }
}

void releaseEndedLeftBehind()
{
    LeftBehind& left = leftBehind();
    std::lock_guard<std::mutex> lock(left.mutex);
    releaseEndedLocked(left);
}

// Keeps a monitor whose loop has not ended, and the reactor it calls, until a
// later run finds the loop ended.
void leaveBehind(std::shared_ptr<ProcessMonitor> monitor, std::unique_ptr<ProcessMonitorReactor> reactor)
{
    LeftBehind& left = leftBehind();
    std::lock_guard<std::mutex> lock(left.mutex);
    releaseEndedLocked(left);
    left.monitors.emplace_back(std::move(monitor), std::move(reactor));
}

} // namespace

KsLibImpl::KsLibImpl(ProcessMonitor::Services monitorServices)
    : _monitorServices(std::move(monitorServices)),
      _libDiscoverersFactory(std::make_unique<LibDiscoverersFactory>()),
      _ideDiscoverersFactory(std::make_unique<IdeDiscoverersFactory>()),
      _monitorRate(0),
      _monitorStopTimeout(1000),
      _eventGeneratorStopTimeout(1000)
{
}

KsLibImpl::~KsLibImpl()
{
    // The monitor holds a plain pointer to the reactor: it goes first (its
    // destructor stops a loop that still runs), then the reactor with its
    // grabbed copies. A queue whose loop outlived finalize is waited for
    // rather than left to call a listener its owner is about to release.
    _processMonitor.reset();
    _reactor.reset();
    _eventThread.reset();
}

error::ErrorCode KsLibImpl::initialize(IKSLibEventsListener* listener, const std::string& tddText)
{
    Poco::Logger& log = implLogger();
    // A run begins: the users an earlier one cut are not this one's, and
    // what an earlier one left behind and has ended since goes.
    CutNotices::clear();
    RepeatedLogLines::clear();
    releaseEndedLeftBehind();
    procread::newRun();

    error::ErrorCode result = loadToolsDefinitionDocument(tddText);
    if (!succeeded(result)) {
        KS_LOG_ERROR(log, "Could not load tools definitions (TDD); error: %s", errorName(result));
        return result;
    }

    result = readConfigurationFromTDD();
    if (!succeeded(result)) {
        KS_LOG_ERROR(log, "Could not read kslib configuration; error: %s", errorName(result));
        return result;
    }

    _processTraits.reset(ToolDefinitionParsingTools::createProcessTraitsInfo(getTDDNode(), false));
    if (!_processTraits) {
        KS_LOG_ERROR(log, "Failed to create tool traits; see logs for details");
        return codes::kInvalidCDD;
    }

    // Made afresh: a second initialize (a reset) must not run every
    // discoverer twice.
    KS_LOG_INFO(log, "Creating library discoverers");
    _libDiscoverersFactory = std::make_unique<LibDiscoverersFactory>();
    _libDiscoverersFactory->createDiscoverers();

    KS_LOG_INFO(log, "Creating IDE discoverers");
    _ideDiscoverersFactory = std::make_unique<IdeDiscoverersFactory>();
    _ideDiscoverersFactory->createDiscoverers();

    // A monitor of an earlier initialisation is replaced (and its loop ended)
    // before the reactor it points to is.
    _processMonitor = std::make_shared<ProcessMonitor>(_processTraits, _monitorServices);
    result = _processMonitor->initialize(_monitorRate);
    if (!succeeded(result)) {
        KS_LOG_ERROR(log, "Failed to initialize process monitor; error: %s; cannot proceed", errorName(result));
        return result;
    }

    _eventThread.reset();
    if (listener) {
        _eventThread = std::make_unique<EventGeneratorFifoThread>(*listener);
        _eventThread->start();
    }

    _reactor = std::make_unique<ProcessMonitorReactor>(_eventThread.get());
    _processMonitor->subscribeOnEvent(_reactor.get(), ProcessMonitor::ProcessFoundEvent);
    return codes::kSuccess;
}

error::ErrorCode KsLibImpl::loadToolsDefinitionDocument(const std::string& tddText)
{
    const char* const function =
        "tarvo::error::ErrorCode tarvo::kestrin::KsLibImpl::loadToolsDefinitionDocument(const string&)";
    Poco::Logger& log = implLogger();
    return guarded(logCaught(log, function, core::error::kExceptionCaught), [&] {
        Json::Value document;
        Json::Reader reader;
        if (!reader.parse(tddText, document, true)) {
            KS_LOG_ERROR(log, "Failed to parse specified TDD JSON. Parser errors:\n'%s'\n",
                         reader.getFormattedErrorMessages());
            return codes::kInvalidCDD;
        }
        core::jdump(document, "TDD just loaded", true);

        std::string messages;
        error::ErrorCode result = TDDValidator::validate(document, messages, true);
        if (!succeeded(result)) {
            KS_LOG_ERROR(log, "TDD invalid; error code: '%s', messages: '%s'", errorName(result), messages);
            return result;
        }
        getTDDNode() = document;
        return codes::kSuccess;
    });
}

error::ErrorCode KsLibImpl::readConfigurationFromTDD()
{
    if (!isConfigurationNodeExists())
        return codes::kFailue;

    Json::Value& configuration = getConfigurationNode();
    // A missing member reads as 0 (and is added as null).
    const int rate = configuration[TDD::keys::kMonitorRate].asInt();
    const int monitorStop = configuration[TDD::keys::kMonitorStopTimeout].asInt();
    const int eventStop = configuration[TDD::keys::kEventGeneratorStopTimeout].asInt();

    // A rate of 0 would divide by zero in the monitor's pacing and a negative
    // time-out would wait without end: refuse them here, naming the member.
    Poco::Logger& log = implLogger();
    if (rate <= 0) {
        KS_LOG_ERROR(log, "Invalid kslib configuration: \"%s\" must be a positive number of snapshots per second",
                     std::string(TDD::keys::kMonitorRate));
        return codes::kInvalidCDD;
    }
    for (const auto& timeout : {std::make_pair(TDD::keys::kMonitorStopTimeout, monitorStop),
                                std::make_pair(TDD::keys::kEventGeneratorStopTimeout, eventStop)}) {
        if (timeout.second < 0) {
            KS_LOG_ERROR(log, "Invalid kslib configuration: \"%s\" must not be negative",
                         std::string(timeout.first));
            return codes::kInvalidCDD;
        }
    }

    _monitorRate = rate;
    _monitorStopTimeout = monitorStop;
    _eventGeneratorStopTimeout = eventStop;
    return codes::kSuccess;
}

std::vector<std::string> KsLibImpl::cutNotices() const
{
    return CutNotices::lines();
}

error::ErrorCode KsLibImpl::skipActiveProcesses()
{
    Poco::Logger& log = implLogger();
    error::ErrorCode result = codes::kLogicalError;
    if (_processMonitor)
        result = _processMonitor->skipActiveProcess();
    if (succeeded(result))
        return codes::kSuccess;
    KS_LOG_ERROR(log, "Failed to skip current active processes list; error: %s", errorName(result));
    return result;
}

error::ErrorCode KsLibImpl::startMonitor()
{
    Poco::Logger& log = implLogger();
    KS_LOG_INFO(log, "Starting monitor");
    if (!_processMonitor) {
        KS_LOG_ERROR(log, "No process monitor: the library is not initialised");
        return codes::kLogicalError;
    }
    return _processMonitor->start();
}

error::ErrorCode KsLibImpl::stopMonitor()
{
    Poco::Logger& log = implLogger();
    KS_LOG_INFO(log, "Stopping monitor");
    // Without a monitor nothing was started: answered like a monitor that
    // never ran.
    error::ErrorCode result = codes::kLogicalError;
    if (_processMonitor)
        result = _processMonitor->stop(_monitorStopTimeout);
    if (result == codes::kMonitorStopTimedOut && _reactor) {
        // The run goes on with what was captured: what the list read before
        // the stop and the loop had not reported yet is kept too; the loop's
        // remaining work is bounded, but nothing it still finds is kept.
        std::size_t unread = 0;
        const auto readBefore = _processMonitor->takeReadNotReported(unread);
        for (const auto& record : readBefore)
            (void)_reactor->onProcessFound(0, *record);
        _reactor->stopKeeping();
        _monitorStopOverran = true;
        KS_LOG_WARNING(log, "Monitor could not be stopped");
        KS_LOG_WARNING(log,
                       "Monitor did not stop within %d ms; the processes captured until then are processed (%z of "
                       "them read before the stop and not yet reported), and none after; %z announced before the "
                       "stop could not be read in time and are left out",
                       _monitorStopTimeout, readBefore.size(), unread);
    } else if (!succeeded(result)) {
        KS_LOG_WARNING(log, "Monitor could not be stopped");
    }
    return result;
}

bool KsLibImpl::isMonitorActive() const
{
    return _processMonitor && _processMonitor->getState() == ProcessMonitor::Running;
}

error::ErrorCode KsLibImpl::finalize()
{
    Poco::Logger& log = implLogger();
    const long lateLoopWait = ownBoundMs(kLateLoopWaitMs);
    if (_monitorStopOverran && _processMonitor && _processMonitor->getState() == ProcessMonitor::Running &&
        _processMonitor->stop(lateLoopWait) == codes::kMonitorStopTimedOut) {
        // Left to end by itself, with the reactor it still calls, which keeps
        // nothing more: joined and deleted only once a later run finds it
        // ended, never waited for.
        KS_LOG_ERROR(log, "Monitor loop still runs %ld ms after its stop; it is left to end by itself", lateLoopWait);
        _reactor->freeGrabbedCollection();
        leaveBehind(std::move(_processMonitor), std::move(_reactor));
    }
    _monitorStopOverran = false;
    // A monitor whose initialisation failed has nothing to finalise and
    // would refuse; it is simply released.
    if (_processMonitor && _processMonitor->getState() != ProcessMonitor::NotInit) {
        error::ErrorCode result = _processMonitor->finalize();
        if (!succeeded(result)) {
            KS_LOG_ERROR(log, "Failed to finalize process monitor; error: %s", errorName(result));
            return result;
        }
    }
    _processMonitor.reset();
    _processTraits.reset();

    error::ErrorCode result = codes::kSuccess;
    if (_eventThread) {
        // A queue whose earlier stop ran out is waited for again.
        const bool ended = _eventThread->isStarted() ? _eventThread->stop(_eventGeneratorStopTimeout)
                                                     : _eventThread->waitForEnd(_eventGeneratorStopTimeout);
        if (ended) {
            _eventThread.reset();
        } else {
            // The listener may still be called: its owner must not release it.
            KS_LOG_ERROR(log, "Event thread did not stop within %d ms; the listener may still be called",
                         _eventGeneratorStopTimeout);
            result = codes::kFailue;
        }
    }

    // The run's records go, and with them the tools' files they held open.
    if (_reactor)
        _reactor->freeGrabbedCollection();
    core::EnvBlocksMap::instance().free();
    return result;
}

bool KsLibImpl::compilersDetected()
{
    return !getFinalCompilerToolsCollectionNode().empty();
}

std::shared_ptr<ToolTraitsCollection> KsLibImpl::traitsCollection() const
{
    if (!_processTraits)
        return nullptr;
    return _processTraits->procsTraitsCollection;
}

std::string KsLibImpl::resolveTddEntryNameByAlias(const std::string& name) const
{
    auto found = _entryAliases.find(name);
    return found == _entryAliases.end() ? name : found->second;
}

std::shared_ptr<TTraits> KsLibImpl::getTraitsByToolName(const std::string& name)
{
    auto collection = traitsCollection();
    if (!collection)
        return nullptr;
    for (const auto& traits : collection->traits) {
        if (traits && Poco::icompare(traits->name, name) == 0)
            return traits;
    }
    return nullptr;
}

} // namespace kestrin
} // namespace tarvo
