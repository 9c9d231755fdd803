// The abstract UI engine that runs one wizard, and the context that every
// wizard shares with the application: the library, its listener, the
// working directory.
#pragma once

#include <memory>
#include <string>

namespace Poco {
class Logger;
}

namespace tarvo {
namespace kestrin {

class KSlib;
class KSLibEventListenerDispatcher;

// What a wizard returns; the application maps everything but 0 to exit 70.
enum UiExitCode {
    kUiFinished = 0,
    kUiCancelled = 1,
    kUiFailure = 2
};

struct AppContext {
    AppContext(const std::shared_ptr<KSlib>& lib, const std::shared_ptr<KSLibEventListenerDispatcher>& disp,
               const std::string& dir)
        : library(lib), dispatcher(disp), workDir(dir)
    {
    }

    std::shared_ptr<KSlib> library;
    std::shared_ptr<KSLibEventListenerDispatcher> dispatcher;
    std::string workDir;
};

class AppUIEngine {
public:
    virtual ~AppUIEngine();

    virtual bool initialize() = 0;
    virtual bool finalize() = 0;
    virtual UiExitCode runWizard() = 0;

    void setContext(const std::shared_ptr<AppContext>& context);
    std::shared_ptr<AppContext> appContext() const;

    void setLogger(Poco::Logger& logger);
    // A logger that was never set is a broken contract.
    Poco::Logger& logger() const;

private:
    std::shared_ptr<AppContext> _context;
    Poco::Logger* _logger = nullptr;
};

} // namespace kestrin
} // namespace tarvo
