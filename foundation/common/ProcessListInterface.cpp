/*
 * Holds the platform-independent side of a process list. Public calls run the platform's do* hooks
 * inside guarded, so an escaping exception becomes a logged failure code. onNewSnaphotBegin drops
 * the old snapshot and reserves a new one, onProcessInfoGot appends each process, and
 * getLastSnaphot hands the result over. Two skip lists share one mutex: a temporary one keyed by
 * process identity and a permanent one keyed by executable name. Traits are matched from the
 * collected command line and drive response-file expansion.
 */
#include "ProcessListInterface.h"

#include "CommandLineExpander.h"
#include "CompilerLaunchers.h"
#include "ExceptionLogger.h"
#include "LogRecord.h"
#include "ToolDefinitionsParsing.h"
#include "ToolTraitsClass.h"

#include <Poco/Logger.h>

#include <exception>
#include <stdexcept>

namespace tarvo {
namespace kestrin {

namespace {

const char* const kLogSourcePath = "foundation/common/ProcessListInterface";
const unsigned int kMaxExpectedProcesses = 100000;

Poco::Logger& logger()
{
    return Poco::Logger::get("ProcessListInterface");
}

// A platform operation that threw answers a logged 3.
auto platformFailure(const char* operationName)
{
    // caught is null when the exception was not a std::exception, so only then is the
    // unknown-exception message logged.
    return [operationName](std::exception* caught) {
        if (caught)
            KS_LOG_ERROR(logger(),
                         "Standard C++ exception raied inside process implementation %s; details: %s",
                         std::string(operationName), std::string(caught->what()));
        else
            KS_LOG_ERROR(logger(),
                         "Unkonwn exception raised inside process implementation %s", std::string(operationName));
        return core::error::kFailue;
    };
}

} // namespace

ProcessListInterface::ProcessListInterface(std::shared_ptr<ProcessTraitsInfo> traitsInfo)
    : _processesTraitsInfo(std::move(traitsInfo))
{
}

ProcessListInterface::~ProcessListInterface() = default;

error::ErrorCode ProcessListInterface::initialize()
{
    return guarded(platformFailure("doInitialize()"), [this] { return doInitialize(); });
}

error::ErrorCode ProcessListInterface::finalize()
{
    return guarded(platformFailure("doFinalize()"), [this] { return doFinalize(); });
}

error::ErrorCode ProcessListInterface::takeProcessesSnaphot(ProcessAttributesFlags attributes,
                                                            MandatoryAttributesFlags mandatory)
{
    // Set before doTakeSnapshot runs, so they are the flags in force for the snapshot it builds.
    _attributesFlags = attributes;
    _mandatoryFlags = mandatory;
    return guarded(platformFailure("doTakeSnapshot()"), [this] { return doTakeSnapshot(); });
}

std::unique_ptr<ProcessSnapshot> ProcessListInterface::getLastSnaphot()
{
    // Moving out leaves _lastSnapshot null, so a second call returns null until a new snapshot
    // begins.
    return std::move(_lastSnapshot);
}

bool ProcessListInterface::isProcessIgnored(const ProcessEntry& entry) const
{
    // Each helper takes the mutex on its own, one after the other; holding it here as well would
    // deadlock a std::mutex.
    return inTempSkipList(entry) || inPermanetSkipList(entry);
}

bool ProcessListInterface::inTempSkipList(const ProcessEntry& entry) const
{
    std::lock_guard<std::mutex> lock(_skipListsMutex);
    return _tempSkipList.count(entry) != 0;
}

bool ProcessListInterface::inPermanetSkipList(const ProcessEntry& entry) const
{
    std::lock_guard<std::mutex> lock(_skipListsMutex);
    return _permanentSkipList.count(entry.name) != 0;
}

void ProcessListInterface::ignoreProcessEntry(const ProcessEntry& entry)
{
    std::lock_guard<std::mutex> lock(_skipListsMutex);
    // Only the identity goes on the list, never a whole record.
    _tempSkipList.insert(ProcessEntry(entry.name, entry.pid, entry.ppid));
}

void ProcessListInterface::ignoreProcessWithExecutable(const std::string& name)
{
    std::lock_guard<std::mutex> lock(_skipListsMutex);
    _permanentSkipList.insert(name);
}

error::ErrorCode ProcessListInterface::expandCommandLine(ProcessInformation& info) const
{
    // The default traits take over when nothing matches; an exception answers kExceptionCaught.
    return guarded(logCaught(logger(), __PRETTY_FUNCTION__, core::error::kExceptionCaught),
                   [&] { return expandWith(info, *matchedTraits(info)); });
}

std::shared_ptr<TTraits> ProcessListInterface::toolTraitsOf(ProcessInformation& info) const
{
    // An exception answers an empty pointer rather than the default traits.
    return guarded(logCaught(logger(), __PRETTY_FUNCTION__, std::shared_ptr<TTraits>()),
                   [&] { return matchedTraits(info); });
}

error::ErrorCode ProcessListInterface::expandCommandLine(ProcessInformation& info, const TTraits& traits) const
{
    return guarded(logCaught(logger(), __PRETTY_FUNCTION__, core::error::kExceptionCaught),
                   [&] { return expandWith(info, traits); });
}

std::shared_ptr<TTraits> ProcessListInterface::matchedTraits(ProcessInformation& info) const
{
    KS_ASSERT(_processesTraitsInfo);
    KS_ASSERT(_processesTraitsInfo->procsTraitsCollection);
    KS_ASSERT(_processesTraitsInfo->defaultProcTraits);

    // The tool is recognised from the command line as collected.
    const ToolProcessInformation process = makeToolProcessInformation(info);
    ToolTraitsCollection::iterator found;
    LaunchedCompiler launched;
    // A direct match is tried before a launched compiler. definedTool is set only on a match and
    // is otherwise left as it was.
    if (_processesTraitsInfo->procsTraitsCollection->getTraits(process, found) ||
        findLaunchedCompiler(*_processesTraitsInfo->procsTraitsCollection, process, found, launched)) {
        info.definedTool = true;
        return *found;
    }
    return _processesTraitsInfo->defaultProcTraits;
}

error::ErrorCode ProcessListInterface::expandWith(ProcessInformation& info, const TTraits& traits) const
{
    // Saved before any check, so on every failure below rawCmdLine equals cmdLine; cmdLine is
    // replaced only on success.
    info.rawCmdLine = info.cmdLine;
    // Traits whose response-file keys were malformed carry no expander:
    // such a command line counts as not expanded.
    if (!traits.expander)
        return core::error::kFailue;

    std::string expanded;
    if (!traits.expander->expand(info.rawCmdLine, info.workingDir, info.credentials, expanded))
        return core::error::kFailue;
    info.cmdLine = expanded;
    return core::error::kSuccess;
}

bool ProcessListInterface::namesResponseFiles(const std::string& commandLine, const TTraits& traits)
{
    if (!traits.expander)
        return false;
    std::vector<std::string> tokens;
    std::vector<unsigned int> references;
    // True only when the scan succeeds and finds at least one response-file reference.
    return traits.expander->findRspTokens(commandLine, tokens, references) && !references.empty();
}

error::ErrorCode ProcessListInterface::doFinalize()
{
    return core::error::kSuccess;
}

void ProcessListInterface::onProcessInfoGot(std::unique_ptr<ProcessInformation> info)
{
    KS_CHECK_PTR(_lastSnapshot);
    // Held as shared_ptr, so entries can outlive the snapshot once it is handed out.
    _lastSnapshot->push_back(std::shared_ptr<ProcessInformation>(std::move(info)));
}

void ProcessListInterface::onProcessFound(const ProcessEntry&) {}

void ProcessListInterface::onIngoredProcessFound(const ProcessEntry&) {}

void ProcessListInterface::onNewSnaphotBegin(unsigned int expectedCount)
{
    // The throw comes before the previous snapshot is dropped, so a refused count leaves it in
    // place.
    if (expectedCount > kMaxExpectedProcesses)
        throw std::logic_error("Process list implementation reported more than 100000 processes count");
    removeProcessListIfNecesary();
    _lastSnapshot.reset(new ProcessSnapshot);
    _lastSnapshot->reserve(expectedCount);
}

void ProcessListInterface::onProcessingFailed(const ProcessEntry& entry, error::ErrorCode&)
{
    // The failed process goes on the temporary skip list; the error code is passed through
    // unchanged.
    ignoreProcessEntry(entry);
}

void ProcessListInterface::removeProcessListIfNecesary()
{
    _lastSnapshot.reset();
}

} // namespace kestrin
} // namespace tarvo
