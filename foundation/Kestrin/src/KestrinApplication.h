// The application object: command line, working directory, logs, the
// analysis library's set-up and shut-down, the UI engine and the exit code.
#pragma once

#include <Poco/Util/Application.h>

#include <memory>
#include <string>

namespace Poco {
class Logger;
}

namespace tarvo {
namespace kestrin {

class AppUIEngine;
class KSlib;
class KSLibEventListenerDispatcher;

class KestrinApplication : public Poco::Util::Application {
public:
    enum MessageType {
        INFO = 0,
        WARNING = 1,
        ERROR = 2,
        FATAL = 3
    };

    KestrinApplication();
    ~KestrinApplication() override;

    void optionsCallback(const std::string& name, const std::string& value);

    // Which UI the program offers; the console-only program has no GUI.
    bool guiMode() const;
    bool isGuiAvailable() const;

protected:
    void defineOptions(Poco::Util::OptionSet& options) override;
    int main(const std::vector<std::string>& args) override;

private:
    void initLogger(const std::string& workDir);
    Poco::Logger& appLogger();
    void printStartBanner();
    // The closing lines of KSApp.log, with the status the program exits with.
    void printStopBanner(int exitStatus);
    void showMessage(const std::string& text, const std::string& title, MessageType type);
    bool initializeKsLib();
    // The one place where a program chooses its UI engine.
    bool createUIEngineInstance();
    bool initializeUI();
    bool finalizeKsLib();
    void displayHelpMessage();

    std::shared_ptr<KSlib> _library;
    std::shared_ptr<AppUIEngine> _uiengine;
    std::string _logLevel;
    std::string _logFileSuffix;
    std::string _workDir;
    bool _gui = true;
    bool _uiModeExplicit = false;
    bool _help = false;
    Poco::Logger* _loggerPtr = nullptr;
    std::shared_ptr<KSLibEventListenerDispatcher> _dispatcher;
};

// The program's entry: parses the command line and runs the application;
// 78 for a bad command line.
int runKestrinApplication(int argc, char** argv);

} // namespace kestrin
} // namespace tarvo
