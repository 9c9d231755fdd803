/*
 * Runs the console wizard from greeting to saved report: the terms, questionnaire and project file
 * go into the library, which then resolves system information, monitors the build, processes the
 * results and makes a plain-text report. While the monitor runs, LibEventListener queues
 * detections on the library's event thread under a mutex, and the main thread polls that queue
 * every 100 ms to redraw one status line until ENTER. Saving hands the path to
 * reportfile::saveReport, and ConsoleSaveDialogue answers its overwrite and directory questions.
 * End of standard input surfaces as ConsoleInputEnded, which runWizard turns into a cancelled
 * wizard.
 */
#include "CliEngine.h"

#include "ConsoleIO.h"
#include "EmailValidator.h"
#include "KSLibEventListenerDispatcher.h"
#include "KSlib.h"
#include "KsUtils.h"
#include "LogRecord.h"
#include "Messages.h"
#include "RawKeyboard.h"
#include "ReportFile.h"

#include <Poco/Format.h>
#include <Poco/Logger.h>
#include <Poco/Mutex.h>
#include <Poco/Thread.h>

#include <cstdlib>
#include <deque>
#include <iostream>
#include <string>

namespace tarvo {
namespace kestrin {

// The source path this file's log records carry.
const char* const kLogSourcePath = "foundation/Kestrin/src/CliEngine";

namespace {

// Full passes through the questions; after the third failed validation, questionnaire returns
// false whatever the retry answer.
const int kQuestionnaireAttempts = 3;

// Collects detections on the event thread for the status line, which the
// main thread draws.
class LibEventListener : public IKSLibEventsListener {
public:
    // Called on the library's event thread; the lock pairs with takeOne on the main thread.
    void onProcessDetected(const ProcessDetectedEvent& event) override
    {
        Poco::Mutex::ScopedLock lock(_mutex);
        _events.push_back(event);
    }

    // Defined-tool events do not move the status count.
    void onDefinedToolDetected(const DefinedToolDetectedEvent&) override {}

    // Drops one queued event so the caller counts exactly one detection per call; false when none
    // is waiting.
    bool takeOne()
    {
        Poco::Mutex::ScopedLock lock(_mutex);
        if (_events.empty())
            return false;
        _events.pop_front();
        return true;
    }

private:
    std::deque<ProcessDetectedEvent> _events;
    Poco::Mutex _mutex;
};

// Installs the status line's listener and the single-key mode for as long
// as the line runs, whatever way it ends.
class MonitorStatusScope {
public:
    // The listener is installed before the keyboard mode, and the destructor undoes them in
    // reverse order.
    MonitorStatusScope(KSLibEventListenerDispatcher& dispatcher, IKSLibEventsListener& listener)
        : _dispatcher(dispatcher)
    {
        _dispatcher.setUiListener(&listener);
        init_keyboard();
    }

    // Also runs when enterPressed throws ConsoleInputEnded, so the terminal mode is restored and
    // the dispatcher lets go of the caller's local listener.
    ~MonitorStatusScope()
    {
        close_keyboard();
        _dispatcher.setUiListener(nullptr);
    }

private:
    KSLibEventListenerDispatcher& _dispatcher;
};

void writeStatusLine(unsigned int count, const std::string& time)
{
    std::string line = messages::monitoringStatus_1 + std::to_string(count) + messages::monitoringStatus_2 + time;
    // A line that fills the terminal wraps, and each rewrite would then add a
    // line: keep the last column free.
    const unsigned int columns = ConsoleIO::console::columns();
    // Example: with 80 columns, an 85-character line is cut to 79; with 0 columns (no terminal
    // size), the line is left whole.
    if (columns > 0 && line.size() >= columns)
        line.resize(columns - 1);
    // The carriage return brings the cursor back to column one, so each call overwrites the
    // previous status.
    std::cout << '\r' << line << std::flush;
}

// The console's questions on the way to a saved report.
class ConsoleSaveDialogue : public reportfile::SaveDialogue {
public:
    ConsoleSaveDialogue(const CliEngine& engine, Poco::Logger& logger) : _engine(engine), _logger(logger) {}

    // Returning false makes saveReport ask for a path again instead of writing.
    bool confirmOverwrite(const std::string& path) override
    {
        // The path may be a default the user never saw.
        std::cout << ConsoleIO::out::shownAsTyped(path) << std::endl;
        if (ConsoleIO::in::readYesNo(messages::reportOverwriteRequest, ""))
            return true;
        KS_LOG_DEBUG(_logger, "Overwrite rejected, going back to input");
        return false;
    }

    // True lets the save go on: either the path already exists, or the user agrees and createPath
    // runs; a refusal returns false.
    bool prepareNewFile(const std::string& path) override
    {
        KS_LOG_DEBUG(_logger, "Specified path does not exist, assuming it to be report file path and name: " + path);
        if (_engine.checkIfPathExists(path))
            return true;
        if (!ConsoleIO::in::readYesNo(messages::reportCreateDirectoryRequest, "")) {
            KS_LOG_DEBUG(_logger, "User has rejected to create directory");
            return false;
        }
        _engine.createPath(path);
        return true;
    }

private:
    const CliEngine& _engine;
    Poco::Logger& _logger;
};

} // namespace

CliEngine::~CliEngine() = default;

bool CliEngine::initialize()
{
    // Line reads and single-key waits share standard input.
    ConsoleIO::console::unbufferInput();
    return true;
}

bool CliEngine::finalize()
{
    return true;
}

// Any prompt or status wait that meets closed input ends the wizard as cancelled, not as a
// failure.
UiExitCode CliEngine::runWizard()
{
    try {
        return runDialogue();
    } catch (ConsoleInputEnded&) {
        // The cursor still stands behind a prompt or the status line.
        std::cout << std::endl;
        std::cerr << messages::errorMessagePrefix << messages::inputEnded << std::endl;
        KS_LOG_ERROR(logger(), "Standard input has ended; the wizard stops");
        return kUiCancelled;
    }
}

UiExitCode CliEngine::runDialogue()
{
    // Requires setContext to have been given a context with a library.
    KSlib& library = *appContext()->library;

    // Each scroll step is half the terminal's rows.
    ConsoleIO::out::pageView(messages::greeting, ConsoleIO::console::rows() / 2, std::cout);

    // std::exit ends the process here with status 0, without returning to runWizard or its caller.
    if (!termsAndConditions()) {
        std::cout << messages::quitMessage << std::endl;
        KS_LOG_INFO(logger(), "User did not accepted terms and conditions; exiting..");
        std::exit(0);
    }

    if (!questionnaire())
        return kUiCancelled;
    // projectFile always returns true, so its result is not checked.
    projectFile();

    std::cout << messages::processMonitorActivation << std::endl;
    ConsoleIO::pressEnterToContinue(messages::pressEnter);

    KS_LOG_INFO(logger(), "Resolving system information");
    // A failure here is reported but not fatal; the monitor still starts.
    KSResult result = library.resolveSystemInformation();
    if (isFailure(result)) {
        const std::string description = KSlib::getResultDescription(result);
        std::cerr << messages::errorSystemInfo << description << std::endl;
        KS_LOG_ERROR(logger(), Poco::format("Could not resolve system information; error: %s", description));
    }

    KS_LOG_INFO(logger(), "Starting process monitor");
    result = library.startBuildProcessMonitor();
    if (isFailure(result)) {
        reportFailure(result, "Could not start process monitor");
        return kUiFailure;
    }

    std::cout << messages::processMonitorWait << std::endl;
    // Blocks until the user presses ENTER; the empty heading prints only blank lines.
    updateMonitorStatus("");

    KS_LOG_INFO(logger(), "Stopping process monitor");
    result = library.stopBuildProcessMonitor();
    // Checked before isFailure, so a late stop goes on to process the captured data instead of
    // ending the wizard.
    if (isLateMonitorStop(result)) {
        std::cout << messages::monitorStopLate << std::endl;
        KS_LOG_WARNING(logger(), "Process monitor did not stop in time; processing what it captured");
    } else if (isFailure(result)) {
        reportFailure(result, "Could not stop process monitor");
        return kUiFailure;
    }

    KS_LOG_INFO(logger(), "Processing retrieved data");
    std::cout << messages::dataProcessingWait << std::endl;
    result = library.processResults();
    if (isFailure(result)) {
        reportFailure(result, "Could not process retrieved data");
        return kUiFailure;
    }
    std::cout << messages::dataProcessingDone << std::endl;
    // Whose data a cap cut is said before the report made without it.
    for (const std::string& notice : library.cutNotices())
        std::cout << ConsoleIO::out::shown(notice) << std::endl;

    bool withUnmatchedTools = false;
    // With no compilers found, the user decides whether unmatched tools go into the report.
    if (!library.compilersDetected()) {
        std::cout << messages::noToolsWereDetectedHeader;
        withUnmatchedTools = ConsoleIO::in::readYesNo(messages::noToolsWereDetectedRequest, "");
    }

    std::string report;
    result = library.makeReport(kPlainTextReport, report, withUnmatchedTools);
    if (isFailure(result)) {
        reportFailure(result, "Could not make the report");
        return kUiFailure;
    }

    std::cout << messages::dataProcessingCompleted << std::endl;
    // Declining to save still ends with kUiFinished.
    if (ConsoleIO::in::readYesNo(messages::reportSaveToFile, ""))
        saveReport(report);

    std::cout << messages::goodbye << std::endl;
    ConsoleIO::pressEnterToContinue("");
    return kUiFinished;
}

void CliEngine::reportFailure(KSResult result, const char* what)
{
    const std::string description = KSlib::getResultDescription(result);
    std::cerr << messages::errorMessagePrefix << description << std::endl;
    // Poco::format's %s takes std::string, hence the wrap of the C string.
    KS_LOG_ERROR(logger(), Poco::format("%s; error: %s", std::string(what), description));
}

bool CliEngine::termsAndConditions()
{
    return ConsoleIO::in::readYesNo(messages::acceptConditions, "");
}

bool CliEngine::questionnaire()
{
    Questionnaire answers;
    // Each attempt asks all six questions again from the start; nothing from an earlier pass is
    // kept.
    for (int attempt = 1;; ++attempt) {
        answers.companyName = ConsoleIO::in::readlineNonEmpty(messages::questionnaireCompanyName, "");
        answers.companyLocation = ConsoleIO::in::readlineNonEmpty(messages::questionnaireCompanyBranch, "");
        answers.country = ConsoleIO::in::readlineNonEmpty(messages::questionnaireCountryName, "");
        answers.contactName = ConsoleIO::in::readlineNonEmpty(messages::questionnaireContactName, "");
        answers.contactEmail = inputEmail(messages::questionnaireContactEmail);
        answers.virtualMachine = ConsoleIO::in::readYesNo(messages::questionnaireIsVM, "") ? "Yes" : "No";

        std::string error;
        if (answers.validate(&error)) {
            appContext()->library->setQuestionnaire(answers);
            return true;
        }
        std::cerr << messages::questionnaireValidationFail_1 << ConsoleIO::out::shown(error)
                  << messages::questionnaireValidationFail_2 << std::endl;
        // The retry question comes first; with attempt at 3, either answer returns false.
        if (!ConsoleIO::in::readYesNo(messages::questionnaireInputRetry, "") || attempt >= kQuestionnaireAttempts)
            return false;
    }
}

bool CliEngine::projectFile()
{
    std::cout << messages::projectFileInput << std::endl;
    ProjectFile project;
    // Loops until validate accepts the path; only end of input, thrown from readline, leaves
    // otherwise.
    for (;;) {
        project.path = ConsoleIO::in::readline(messages::projectFileRequest);
        std::string error;
        if (project.validate(&error))
            break;
        std::cout << messages::projectFileInvalid << ConsoleIO::out::shown(error) << std::endl;
    }
    appContext()->library->setProjectFile(project);
    return true;
}

// These three forward to reportfile and serve ConsoleSaveDialogue.
bool CliEngine::checkIfPathExists(const std::string& path) const
{
    return reportfile::checkIfPathExists(path);
}

void CliEngine::createPath(const std::string& path) const
{
    reportfile::createPath(path);
}

bool CliEngine::isValidPath(const std::string& path) const
{
    return reportfile::isValidPath(path);
}

void CliEngine::updateMonitorStatus(const std::string& heading)
{
    std::cout << heading << '\n' << std::endl;
    // Draws a zero count before any listener is installed, so the line is visible at once.
    writeStatusLine(0, "");

    // Declared before the scope, so the scope's destructor removes it from the dispatcher before
    // it is destroyed.
    LibEventListener listener;
    MonitorStatusScope scope(*appContext()->dispatcher, listener);
    unsigned int count = 0;
    for (;;) {
        // One event per 100 ms pass: a burst of detections drains over several passes, and the
        // shown count and time lag until the queue empties.
        if (listener.takeOne()) {
            ++count;
            writeStatusLine(count, core::utils::getTimeStamp("%H:%M:%S"));
        }
        Poco::Thread::sleep(100);
        // Throws ConsoleInputEnded on closed input; the scope still restores the keyboard and the
        // listener.
        if (ConsoleIO::in::enterPressed())
            break;
    }
    // Ends the status line so later output starts on a fresh line.
    std::cout << std::endl;
}

void CliEngine::saveReport(const std::string& report)
{
    using reportfile::SaveOutcome;

    const std::string& workDir = appContext()->workDir;
    // One dialogue serves every attempt of the loop.
    ConsoleSaveDialogue dialogue(*this, logger());
    for (;;) {
        try {
            std::cout << messages::reportFileNameRequest << std::endl;
            std::string path = ConsoleIO::in::readline(messages::inputPrompt);
            // An empty answer takes the default path in the working directory.
            if (path.empty())
                path = reportfile::defaultReportPath(workDir);
            KS_LOG_DEBUG(logger(), "File name specified: " + path);
            path = reportfile::placeBareName(path, workDir);

            const reportfile::SaveResult saved = reportfile::saveReport(path, report, dialogue, logger());
            // Every outcome but kSaved loops back to ask for a path.
            switch (saved.outcome) {
            case SaveOutcome::kInvalidPath:
                std::cout << messages::reportSaveinvalidPathSpecified << std::endl;
                continue;
            case SaveOutcome::kRefused:
                // The dialogue already logged the refusal, so the question comes again silently.
                continue;
            case SaveOutcome::kSymbolicLink:
                std::cout << messages::reportPathIsSymbolicLink << ConsoleIO::out::shownAsTyped(path) << std::endl;
                continue;
            case SaveOutcome::kPlacedByOthers:
            case SaveOutcome::kOpenFailed:
            case SaveOutcome::kWriteFailed:
                std::cout << messages::reportSaveFileOperationFail << std::endl;
                // The system's reason, such as a full disk, on a line of its own.
                if (!saved.reason.empty())
                    std::cout << ConsoleIO::out::shown(saved.reason) << std::endl;
                continue;
            case SaveOutcome::kSaved:
                break;
            }
            KS_LOG_DEBUG(logger(), "Successfully saved to file: " + path);
            // The folder's name now, which another user may have chosen.
            std::cout << messages::reportSaveSuccess << ConsoleIO::out::shownAsTyped(path) << std::endl;
            KS_LOG_INFO(logger(), "Report saved to file: " + path);
            return;
        } catch (ConsoleInputEnded&) {
            // Rethrown so that end of input, a runtime_error, escapes the std::exception handler
            // below and reaches runWizard.
            throw;
        } catch (std::exception& e) {
            KS_LOG_ERROR(logger(), Poco::format("EXCEPTION: in saveReportPageNextHandler(): '%s'", std::string(e.what())));
            // Declining leaves without a saved report; the wizard still finishes normally.
            if (!ConsoleIO::in::readYesNo(messages::failedToSaveReport, ""))
                return;
        }
    }
}

std::string inputEmail(const std::string& prompt)
{
    // Only end of input, thrown by readlineNonEmpty, leaves this loop without a valid address.
    for (;;) {
        std::string address = ConsoleIO::in::readlineNonEmpty(prompt, "");
        if (email::validateAddress(address))
            return address;
        std::cout << messages::questionnaireInputInvalidEmail << std::endl;
    }
}

} // namespace kestrin
} // namespace tarvo
