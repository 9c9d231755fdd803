#include "ExceptionLogger.h"

#include <Poco/Format.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <string>

namespace tarvo {
namespace kestrin {

namespace {

const char* const kSourceFile = "foundation/common/ExceptionLogger";

void logError(Poco::Logger& logger, const std::string& text, int line)
{
    if (logger.error() && logger.getChannel())
        logger.log(Poco::Message(logger.name(), text, Poco::Message::PRIO_ERROR, kSourceFile, line));
}

} // namespace

void logExceptionInfo(std::exception& exception, Poco::Logger& logger, const char* function)
{
    if (!logger.error())
        return;
    logError(logger,
             Poco::format("EXCEPTION in function %s. Details: %s", std::string(function),
                          std::string(exception.what())),
             __LINE__);
}

void logExceptionInfo(Poco::Logger& logger, const char* function)
{
    if (!logger.error())
        return;
    logError(logger, Poco::format("EXCEPTION in function %s. No details available", std::string(function)),
             __LINE__);
}

} // namespace kestrin
} // namespace tarvo
