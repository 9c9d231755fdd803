/*
 * Runs the program from its command line to its exit code. The Poco frame parses the options
 * first: some set flags through optionsCallback(), others only store config properties. main()
 * then picks the working directory, opens the application log and sets up the analysis library
 * with an event dispatcher. It creates and initialises the UI engine with a context that shares
 * the library, the dispatcher and the directory, runs the wizard and finalises the library. Every
 * path that leaves main() after the library was initialised calls finalizeKsLib(), so the
 * library's threads end before the application does.
 */
#include "KestrinApplication.h"

#include "AppUIEngine.h"
#include "BuiltInToolDefinitions.h"
#include "FolderWalk.h"
#include "KSLibEventListenerDispatcher.h"
#include "KSlib.h"
#include "KsUtils.h"
#include "LogFileChannel.h"
#include "LogRecord.h"

#include <Poco/AutoPtr.h>
#include <Poco/Environment.h>
#include <Poco/Format.h>
#include <Poco/Logger.h>
#include <Poco/NullChannel.h>
#include <Poco/Util/HelpFormatter.h>
#include <Poco/Util/Option.h>
#include <Poco/Util/OptionCallback.h>
#include <Poco/Util/OptionSet.h>

#include <iostream>
#include <unistd.h>

namespace tarvo {
namespace kestrin {

// The source path this file's log records carry.
const char* const kLogSourcePath = "foundation/Kestrin/src/KestrinApplication";

namespace {

// Base names of the two log files. Each is joined to the working directory and the suffix: with
// the default suffix the application log is <workDir>/KSApp.log and the library's log is
// <workDir>/KSCore.log.
const char* const kAppLogName = "KSApp";
const char* const kCoreLogName = "KSCore";
const char* const kDefaultLogSuffix = ".log";
// When this variable is set, it names the working directory. When it is set but empty, the
// directory still comes from core::utils::getWorkDir().
const char* const kWorkDirVariable = "KS_WORKDIR_PATH";

// Goes to standard error because the log that failed may be the only other place a report could
// go.
void reportLogSetUpFailure(const Poco::Exception& e)
{
    std::cerr << "ERROR: Failed to initialize logging subsystem; details: " << e.displayText() << std::endl;
}

} // namespace

// The library object exists from construction on, so every later use of _library, finalizeKsLib()
// included, finds an object.
KestrinApplication::KestrinApplication()
    : _library(std::make_shared<KSlib>())
{
    // Unix-style options take "--" before long names and "-" before short ones, e.g.
    // --log-level=debug or -l debug.
    setUnixOptions(true);
}

// Releases the shared objects in a fixed order: the dispatcher first, then the UI engine, then the
// library.
KestrinApplication::~KestrinApplication()
{
    _dispatcher.reset();
    _workDir.clear();
    _logFileSuffix.clear();
    _logLevel.clear();
    _uiengine.reset();
    _library.reset();
}

// The base class adds its own options first. help and cli act through optionsCallback(); log-level
// and gui only bind the config properties log.level and gui.
void KestrinApplication::defineOptions(Poco::Util::OptionSet& options)
{
    Poco::Util::Application::defineOptions(options);
    using Poco::Util::Option;
    using Poco::Util::OptionCallback;
    options.addOption(Option("help", "h", "Display help information on command line arguments")
                          .required(false)
                          .repeatable(false)
                          .callback(OptionCallback<KestrinApplication>(this, &KestrinApplication::optionsCallback)));
    // The argument is required, so -l given alone is a command-line error: init() throws and
    // runKestrinApplication() returns EXIT_CONFIG.
    options.addOption(Option("log-level", "l", "Define log level (error/debug/warning/information)")
                          .required(false)
                          .repeatable(false)
                          .argument("<level>", true)
                          .binding("log.level"));
    options.addOption(Option("gui", "", "Set GUI mode if possible, otherwise fall-back to command line version (default)")
                          .required(false)
                          .repeatable(false)
                          .binding("gui"));
    options.addOption(Option("cli", "", "Force command line interface")
                          .required(false)
                          .repeatable(false)
                          .callback(OptionCallback<KestrinApplication>(this, &KestrinApplication::optionsCallback)));
}

// The frame calls this while it parses the command line, so the flags are set before main() runs.
// The option's value is not used.
void KestrinApplication::optionsCallback(const std::string& name, const std::string&)
{
    if (name == "cli") {
        // --cli turns the GUI off and records that the user chose it, which the default _gui =
        // true does not.
        _gui = false;
        _uiModeExplicit = true;
    } else if (name == "help") {
        _help = true;
    }
}

// Prints every option from defineOptions(), the frame's own included, in Unix style on standard
// output.
void KestrinApplication::displayHelpMessage()
{
    Poco::Util::HelpFormatter formatter(options());
    formatter.setCommand(commandName());
    formatter.setUnixStyle(true);
    formatter.setAutoIndent();
    formatter.setUsage("[OPTIONS]");
    formatter.setHeader("TARVO Kestrin Application");
    formatter.format(std::cout);
}

int KestrinApplication::main(const std::vector<std::string>&)
{
    // Help ends the run before the working directory or any log is touched, and it exits with
    // EXIT_OK.
    if (_help) {
        displayHelpMessage();
        return EXIT_OK;
    }

    if (Poco::Environment::has(kWorkDirVariable))
        _workDir = Poco::Environment::get(kWorkDirVariable);
    if (_workDir.empty())
        _workDir = core::utils::getWorkDir();
    // Reached as the files made in it are: not through another user's link.
    const FolderWalk workFolder = walkToFolder(_workDir);
    if (!workFolder.folder || ::fchdir(workFolder.folder.get()) != 0) {
        // The current directory stays; the paths below still name _workDir.
    }

    // Must run before the banner and before every appLogger() call below, because appLogger()
    // checks the pointer this sets.
    initLogger(_workDir);
    printStartBanner();
    KS_LOG_INFO(appLogger(), Poco::format("Working directory is set to '%s'", _workDir));

    // Made before the library and the UI context, because both receive it: initializeKsLib()
    // passes it to the library and the context shares it.
    _dispatcher = std::make_shared<KSLibEventListenerDispatcher>(appLogger());

    KS_LOG_INFO(appLogger(), "Initializing Core Library");
    // No finalizeKsLib() is called on this path, unlike the later failures.
    if (!initializeKsLib()) {
        showMessage("Failed to initialize Core", "Fatal error", FATAL);
        printStopBanner(EXIT_SOFTWARE);
        return EXIT_SOFTWARE;
    }

    KS_LOG_INFO(appLogger(), "Creating UI engine");
    if (!createUIEngineInstance()) {
        showMessage("Failed to create UI engine instance", "Fatal error", FATAL);
        // The library's event thread runs already; it must not outlive it.
        finalizeKsLib();
        printStopBanner(EXIT_SOFTWARE);
        return EXIT_SOFTWARE;
    }
    KS_ASSERT(_uiengine.get());

    // Must come before initializeUI(), which asserts that the context exists.
    _uiengine->setContext(std::make_shared<AppContext>(_library, _dispatcher, _workDir));

    KS_LOG_INFO(appLogger(), "Initializing UI");
    if (!initializeUI()) {
        showMessage("Failed not initialize UI", "Fatal error", FATAL);
        finalizeKsLib();
        printStopBanner(EXIT_SOFTWARE);
        return EXIT_SOFTWARE;
    }

    KS_LOG_INFO(appLogger(), "Starting the Wizard");
    // Stays kUiFailure only if runWizard() throws, and in that case the exception leaves main()
    // anyway.
    int code = kUiFailure;
    try {
        code = _uiengine->runWizard();
    } catch (...) {
        // The frame reports the exception; the library's threads must not
        // outlive it.
        finalizeKsLib();
        throw;
    }

    KS_LOG_INFO(appLogger(), "Finalizing Core library");
    // A failed finalisation overrides the wizard's result: the run exits with EXIT_SOFTWARE even
    // when the wizard finished.
    if (!finalizeKsLib()) {
        showMessage("Failed to finalize kslib", "Exit", ERROR);
        printStopBanner(EXIT_SOFTWARE);
        return EXIT_SOFTWARE;
    }
    KS_LOG_INFO(appLogger(), "Core library has been finalized");
    KS_LOG_INFO(appLogger(), "Wizard UI has returned control");

    // Any result other than kUiFinished maps to EXIT_SOFTWARE, and the stop banner logs that code.
    const int status = code == kUiFinished ? EXIT_OK : EXIT_SOFTWARE;
    printStopBanner(status);
    return status;
}

void KestrinApplication::initLogger(const std::string& workDir)
{
    // The KS logger. KS.UI, which initializeUI() gets after this set-up, is its child, so under
    // Poco's rules it takes this logger's channel and level.
    Poco::Logger& logger = Poco::Logger::get("KS");
    _loggerPtr = &logger;
    try {
        // Without -l the level is "none". acceptedLogLevel() filters the string before setLevel()
        // sees it.
        _logLevel = config().hasProperty("log.level") ? config().getString("log.level") : "none";
        // No command-line option defined here sets log.fileName. Its value replaces the default
        // ".log", so a value of ".txt" gives KSApp.txt.
        _logFileSuffix = config().hasProperty("log.fileName") ? config().getString("log.fileName")
                                                              : kDefaultLogSuffix;
        _logLevel = acceptedLogLevel(_logLevel);

        logger.setChannel(makeLogFileChannel(workDir + "/" + kAppLogName + _logFileSuffix, _logLevel != "none"));
        logger.setLevel(_logLevel);
    } catch (Poco::Exception& e) {
        // On failure the logger gets a NullChannel and the run continues without this log.
        reportLogSetUpFailure(e);
        // The run goes on without this log.
        logger.setChannel(new Poco::NullChannel);
    }
}

// Every caller depends on initLogger() having run first; KS_CHECK_PTR checks that the pointer is
// set.
Poco::Logger& KestrinApplication::appLogger()
{
    KS_CHECK_PTR(_loggerPtr);
    return *_loggerPtr;
}

// Banner lines use the fatal priority, the highest, so any level that logs anything also shows
// them.
void KestrinApplication::printStartBanner()
{
    Poco::Logger& logger = appLogger();
    KS_LOG_FATAL(logger, "=========================================");
    KS_LOG_FATAL(logger, "=    Kestrin STARTED      =");
    KS_LOG_FATAL(logger, "=========================================");
    KS_LOG_FATAL(logger, "Logging level: %s", _logLevel);
}

void KestrinApplication::printStopBanner(int exitStatus)
{
    Poco::Logger& logger = appLogger();
    KS_LOG_FATAL(logger, "=======================================================");
    // A zero status gives the plain line; any other status adds its code, e.g. "(exit code: 70)"
    // for EXIT_SOFTWARE.
    if (exitStatus == EXIT_OK)
        KS_LOG_FATAL(logger, "=    Kestrin TERMINATED                 =");
    else
        KS_LOG_FATAL(logger, "=    Kestrin TERMINATED (exit code: %d) =", exitStatus);
    KS_LOG_FATAL(logger, "=======================================================\n\n");
}

void KestrinApplication::showMessage(const std::string& text, const std::string& title, MessageType type)
{
    // Indexed by MessageType, whose values 0 to 3 follow these entries in order.
    static const char* const kSeverity[] = {"INFO", "WARNING", "ERROR", "FATAL"};
    // These messages go to standard error rather than the log, so the user sees them even when the
    // log level is "none".
    std::cerr << "---------------------------\n"
              << kSeverity[type] << " - " << title << ": " << text << "\n"
              << "---------------------------\n"
              << std::flush;
}

bool KestrinApplication::initializeKsLib()
{
    LoggingSettings settings;
    settings.logLevel = _logLevel;
    // Uses the same directory and suffix as the application log, e.g. /tmp/ks with the default
    // suffix gives /tmp/ks/KSCore.log.
    settings.logFilePath = _workDir + "/" + kCoreLogName + _logFileSuffix;
    try {
        // Always 0: a log that cannot be set up throws.
        (void)_library->initializeLogging(settings);
    } catch (Poco::Exception& e) {
        // A log that cannot be set up does not stop set-up: the library is still initialised
        // below.
        reportLogSetUpFailure(e);
    }

    // Needs _dispatcher, which main() creates before calling this.
    if (isFailure(_library->initialize(_dispatcher.get(), conf::kToolDefinitions))) {
        showMessage("Could not initialize KS Core Library", "Initialize", FATAL);
        return false;
    }
    // A failure to mark the running processes is only a warning, and set-up still reports success.
    if (isFailure(_library->skipCurrentProcList()))
        showMessage("Could not add current processes to be skipped", "Initialize", WARNING);
    return true;
}

bool KestrinApplication::initializeUI()
{
    KS_ASSERT(_uiengine.get());
    KS_ASSERT(_uiengine->appContext().get());
    // The UI logs under KS.UI, a child of the KS logger that initLogger() configured.
    _uiengine->setLogger(Poco::Logger::get("KS.UI"));
    return _uiengine->initialize();
}

bool KestrinApplication::finalizeKsLib()
{
    // A monitor that is still running is stopped first. If stopping fails, the error is logged and
    // finalisation goes on.
    if (_library->isMonitorActive()) {
        KS_LOG_WARNING(appLogger(), "Stopping monitor which is still active");
        if (isFailure(_library->stopBuildProcessMonitor()))
            KS_LOG_ERROR(appLogger(), "Failed to stop monitor forcibly");
    }
    const KSResult result = _library->finalize();
    if (isFailure(result)) {
        KS_LOG_ERROR(appLogger(), Poco::format("Could not finalize KSLib; result: %s",
                                             std::string(KSlib::getResultDescription(result))));
        return false;
    }
    return true;
}

int runKestrinApplication(int argc, char** argv)
{
    // The AutoPtr owns the reference-counted application and releases it on every return.
    Poco::AutoPtr<KestrinApplication> application(new KestrinApplication);
    try {
        // Parses the command line; the option callbacks and bindings take effect here.
        application->init(argc, argv);
    } catch (Poco::Exception& e) {
        // Uses the frame's own logger, because initLogger() only runs inside main().
        KS_LOG_ERROR(application->logger(), e.displayText());
        return Poco::Util::Application::EXIT_CONFIG;
    }
    try {
        // run() initialises the frame's subsystems, then calls main() and returns its status.
        return application->run();
    } catch (Poco::Exception& e) {
        // The frame's own initialisation failed.
        KS_LOG_ERROR(application->logger(), e.displayText());
        return Poco::Util::Application::EXIT_CONFIG;
    }
}

} // namespace kestrin
} // namespace tarvo
