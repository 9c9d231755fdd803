/*
 * Holds the context and logger that every wizard engine shares; the caller sets both before use,
 * the context as shared ownership, the logger as a borrowed pointer.
 */
#include "AppUIEngine.h"

#include "LogRecord.h"

#include <Poco/Logger.h>

namespace tarvo {
namespace kestrin {

// The source path this file's assertions carry.
const char* const kLogSourcePath = "foundation/Kestrin/src/AppUIEngine";

AppUIEngine::~AppUIEngine() = default;

void AppUIEngine::setContext(const std::shared_ptr<AppContext>& context)
{
    _context = context;
}

std::shared_ptr<AppContext> AppUIEngine::appContext() const
{
    return _context;
}

void AppUIEngine::setLogger(Poco::Logger& logger)
{
    _logger = &logger;
}

Poco::Logger& AppUIEngine::logger() const
{
    // _logger stays null until setLogger is called, so this guards the dereference below.
    KS_CHECK_PTR(_logger);
    return *_logger;
}

} // namespace kestrin
} // namespace tarvo
