#include "ExceptionLogger.h"

#include "LogRecord.h"

#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <string>

namespace tarvo {
namespace kestrin {

namespace {

const char* const kLogSourcePath = "foundation/common/ExceptionLogger";

} // namespace

void logExceptionInfo(std::exception& exception, Poco::Logger& logger, const char* function)
{
    // Below error priority not even the texts are built.
    if (!logger.error())
        return;
    // A guard's word on a failure must not throw out of the guard, whatever
    // the log's channel does.
    try {
        KS_LOG_ERROR(logger, "EXCEPTION in function %s. Details: %s", std::string(function),
                     std::string(exception.what()));
    } catch (...) {
    }
}

void logExceptionInfo(Poco::Logger& logger, const char* function)
{
    if (!logger.error())
        return;
    try {
        KS_LOG_ERROR(logger, "EXCEPTION in function %s. No details available", std::string(function));
    } catch (...) {
    }
}

} // namespace kestrin
} // namespace tarvo
