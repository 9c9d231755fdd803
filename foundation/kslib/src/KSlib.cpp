/*
 * Front of the analysis library: each call forwards to the KsLibImpl behind _pimpl, most of them
 * through guarded, so an exception is logged and turned into a result code. The caller's records
 * become sections of the impl's working JSON document, and makeReport builds a report from it once
 * processResults has succeeded. _processingCompleted links those two calls, and initialize keeps
 * the listener and tddText so reset can finalise and initialise again with them.
 */
#include "KSlib.h"

#include "ErrorCode.h"
#include "ExceptionLogger.h"
#include "KsLibImpl.h"
#include "LogFileChannel.h"
#include "LogRecord.h"
#include "NetworkInterfaceInfo.h"
#include "ReportGenerator.h"
#include "SystemInfo.h"
#include "WorkingDocumentKeys.h"

#include <Poco/Logger.h>
#include <Poco/NullChannel.h>

#include <vector>

namespace tarvo {
namespace kestrin {

// The source path this file's log records carry.
const char* const kLogSourcePath = "foundation/kslib/src/KSlib";

namespace {

const KSResult kFailure = core::error::kFailue;

Poco::Logger& logger()
{
    return Poco::Logger::get("KSLib");
}

// What every guarded operation does with an exception: log it with the
// operation's signature and answer 5.
auto exceptionCaught(const char* function)
{
    return logCaught(logger(), function, KSResult(core::error::kExceptionCaught));
}

} // namespace

KSlib::KSlib()
    : _pimpl(new KsLibImpl)
    , _listener(nullptr)
    , _processingCompleted(false)
{
}

KSlib::~KSlib() = default;

KsLibImpl* KSlib::impl()
{
    KS_CHECK_PTR(_pimpl);
    return _pimpl.get();
}

const KsLibImpl* KSlib::impl() const
{
    KS_CHECK_PTR(_pimpl);
    return _pimpl.get();
}

KSResult KSlib::initializeLogging(const LoggingSettings& settings)
{
    // A copy of the settings is kept so enableLogging can apply the level again later.
    _loggingSettings.reset(new LoggingSettings(settings));
    // An unknown level becomes "none", which also passes false as the channel's second argument.
    _loggingSettings->logLevel = acceptedLogLevel(_loggingSettings->logLevel);

    try {
        Poco::Logger::root().setChannel(
            makeLogFileChannel(_loggingSettings->logFilePath, _loggingSettings->logLevel != "none"));
    } catch (Poco::Exception&) {
        // Without its file the library logs nowhere, never on the console.
        Poco::Logger::root().setChannel(new Poco::NullChannel);
        // The exception still reaches the caller, because this call is not guarded like most
        // below.
        throw;
    }

    enableLogging();
    // Logged at fatal priority, so the start marker passes any level except none.
    KS_LOG_FATAL(logger(), "=================== KSCORE START ================");
    return core::error::kSuccess;
}

KSResult KSlib::initialize(IKSLibEventsListener* listener, const std::string& tddText)
{
    // Kept for reset, which initialises the impl again with the same listener and text.
    _listener = listener;
    _tddText = tddText;
    _processingCompleted = false;
    return guarded(exceptionCaught("tarvo::kestrin::KSResult tarvo::kestrin::KSlib::initialize("
                                   "tarvo::kestrin::IKSLibEventsListener*, const string&)"),
                   [this] { return KSResult(impl()->initialize(_listener, _tddText)); });
}

KSResult KSlib::skipCurrentProcList()
{
    return guarded(exceptionCaught("tarvo::kestrin::KSResult tarvo::kestrin::KSlib::skipCurrentProcList()"),
                   [this] { return KSResult(impl()->skipActiveProcesses()); });
}

bool KSlib::setQuestionnaire(const Questionnaire& questionnaire)
{
    // A refused questionnaire leaves any earlier section in place and returns false.
    if (!questionnaire.validate(nullptr))
        return false;

    Json::Value section(Json::objectValue);
    section[constants::kCompanyName] = questionnaire.companyName;
    section[constants::kCompanyLocation] = questionnaire.companyLocation;
    section[constants::kCountry] = questionnaire.country;
    section[constants::kContactName] = questionnaire.contactName;
    section[constants::kContactEmail] = questionnaire.contactEmail;
    section[constants::kVirtualMachine] = questionnaire.virtualMachine;

    std::string hostId;
    std::vector<std::string> identifiers;
    // The host ID is the first identifier in the adapter list; when none is found, the failure is
    // logged and the ID is stored empty.
    if (!core::NetworkInterfaceInfo().getAdaptersMacList(identifiers))
        KS_LOG_ERROR(logger(), "Host ID extraction failed");
    else if (identifiers.empty())
        KS_LOG_ERROR(logger(), "Failed to get Host ID: no values obtained");
    else
        hostId = identifiers.front();
    section[constants::kHostId] = hostId;

    // Replaces the whole section on each call.
    impl()->workingJson()[constants::kQuestionnaireSection] = section;
    return true;
}

bool KSlib::setProjectFile(const ProjectFile& projectFile)
{
    // An empty path passes validation and is stored as an empty string.
    if (!projectFile.validate(nullptr))
        return false;
    Json::Value section(Json::objectValue);
    section[constants::kProjectFile] = projectFile.path;
    impl()->workingJson()[constants::kProjectInfoSection] = section;
    return true;
}

KSResult KSlib::resolveSystemInformation()
{
    const core::SystemInfo systemInfo;
    // operator[] creates the section when it is missing; makeReport refuses without it, so this
    // call must come before a report.
    Json::Value& section = impl()->workingJson()[constants::kSystemInfoSection];
    section[constants::kOsType] = systemInfo.getType();
    section[constants::kOsArch] = systemInfo.getArchitecture();
    section[constants::kOsVersion] = systemInfo.getVersion();
    return core::error::kSuccess;
}

KSResult KSlib::startBuildProcessMonitor()
{
    return guarded(exceptionCaught("tarvo::kestrin::KSResult tarvo::kestrin::KSlib::startBuildProcessMonitor()"),
                   [this] { return KSResult(impl()->startMonitor()); });
}

KSResult KSlib::stopBuildProcessMonitor()
{
    return guarded(exceptionCaught("tarvo::kestrin::KSResult tarvo::kestrin::KSlib::stopBuildProcessMonitor()"),
                   [this] { return KSResult(impl()->stopMonitor()); });
}

bool KSlib::isMonitorActive() const
{
    return impl()->isMonitorActive();
}

KSResult KSlib::processResults()
{
    // Cleared before the run, so a failure or an exception leaves makeReport refusing; only a
    // success result (0 or 2) sets it again.
    _processingCompleted = false;
    return guarded(exceptionCaught("tarvo::kestrin::KSResult tarvo::kestrin::KSlib::processResults()"), [this] {
        const KSResult result = impl()->processResult();
        _processingCompleted = isSuccess(result);
        return result;
    });
}

bool KSlib::compilersDetected()
{
    return impl()->compilersDetected();
}

std::vector<std::string> KSlib::cutNotices() const
{
    return impl()->cutNotices();
}

KSResult KSlib::makeReport(ReportFormat format, std::string& text, bool withUnmatchedTools)
{
    const char* const function = "tarvo::kestrin::KSResult tarvo::kestrin::KSlib::makeReport("
                                 "tarvo::kestrin::ReportFormat, std::string&, bool)";
    return guarded(exceptionCaught(function), [&] {
        // Each of three conditions answers kFailure without touching text: a successful
        // processResults, a system-information section, and a non-null final tools collection.
        if (!_processingCompleted)
            return kFailure;
        const Json::Value& document = impl()->workingJson();
        if (!document.isObject() || !document.isMember(constants::kSystemInfoSection))
            return kFailure;
        if (impl()->getFinalToolsCollectionRootNode().isNull())
            return kFailure;
        auto generator = ReportGenerator::create(document, format);
        generator->generate(withUnmatchedTools);
        // text is assigned only here, so on any failure it keeps whatever it held before.
        generator->getGeneratedTextData(text);
        return KSResult(core::error::kSuccess);
    });
}

KSResult KSlib::finalize()
{
    return guarded(exceptionCaught("tarvo::kestrin::KSResult tarvo::kestrin::KSlib::finalize()"),
                   [this] { return KSResult(impl()->finalize()); });
}

KSResult KSlib::reset()
{
    return guarded(exceptionCaught("tarvo::kestrin::KSResult tarvo::kestrin::KSlib::reset()"), [this] {
        // A running monitor refuses to be finalised; a stop that fails leaves
        // it running, and the finalisation below then refuses and says so.
        if (impl()->isMonitorActive())
            (void)impl()->stopMonitor();
        // The first step that fails ends the reset with kFailure, and the impl is then not
        // initialised again.
        if (isFailure(impl()->finalize()))
            return kFailure;
        _processingCompleted = false;
        if (isFailure(impl()->initialize(_listener, _tddText)))
            return kFailure;
        return KSResult(core::error::kSuccess);
    });
}

void KSlib::enableLogging()
{
    // Does nothing until initializeLogging has stored settings.
    if (_loggingSettings)
        Poco::Logger::root().setLevel(_loggingSettings->logLevel);
}

void KSlib::disableLogging()
{
    // Silences only the "KSLib" logger, while enableLogging sets the root logger's level.
    logger().setLevel("none");
}

const char* KSlib::getResultDescription(KSResult result)
{
    // The integer is passed through as an ErrorCode, so a code from a lower layer gets its own
    // text.
    return core::error::codeDescription(static_cast<core::error::ErrorCode>(result));
}

} // namespace kestrin
} // namespace tarvo
