// The one way the foundation writes a log record: on the module's logger,
// naming the module's source file and the line.
#pragma once

#include <Poco/Format.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <cerrno>
#include <string>

namespace tarvo {
namespace kestrin {

namespace detail {

// A text without arguments is taken as it is: a '%' in it is no directive.
inline std::string formatRecord(const std::string& text) { return text; }

template <typename... Args>
std::string formatRecord(const std::string& format, const Args&... args)
{
    return Poco::format(format, args...);
}

} // namespace detail

// Formats only once the logger admits the priority, and keeps errno, so that
// a message never changes the error its caller reports next.
template <typename... Args>
void logRecord(Poco::Logger& logger, const char* sourceFile, int line, Poco::Message::Priority priority,
               const std::string& format, const Args&... args)
{
    if (!logger.is(priority))
        return;
    const int savedErrno = errno;
    logger.log(Poco::Message(logger.name(), detail::formatRecord(format, args...), priority, sourceFile, line));
    errno = savedErrno;
}

} // namespace kestrin
} // namespace tarvo
