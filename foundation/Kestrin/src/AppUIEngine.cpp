#include "AppUIEngine.h"

#include <Poco/Bugcheck.h>
#include <Poco/Logger.h>

namespace tarvo {
namespace kestrin {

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
    poco_check_ptr(_logger);
    return *_logger;
}

} // namespace kestrin
} // namespace tarvo
