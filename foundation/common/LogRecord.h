// The one way every layer writes a log record: on the module's logger, naming
// the module's source path and the line (in every build type, unlike POCO's
// macros, and never the build machine's path). A file that logs names its
// module's path, e.g. "foundation/kslib/src/KSlib", as kLogSourcePath, and
// writes KS_LOG_ERROR(logger, format, arguments...) and its kin.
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

// The arguments are evaluated only when the logger admits the priority. A
// text without arguments is taken as it is.
#define KS_LOG(logger, priority, ...)                                                                  \
    do {                                                                                               \
        Poco::Logger& ksLogger_ = (logger);                                                            \
        if (ksLogger_.is(priority))                                                                    \
            ::tarvo::kestrin::logRecord(ksLogger_, kLogSourcePath, __LINE__, (priority), __VA_ARGS__); \
    } while (0)

#define KS_LOG_FATAL(logger, ...) KS_LOG(logger, Poco::Message::PRIO_FATAL, __VA_ARGS__)
#define KS_LOG_ERROR(logger, ...) KS_LOG(logger, Poco::Message::PRIO_ERROR, __VA_ARGS__)
#define KS_LOG_WARNING(logger, ...) KS_LOG(logger, Poco::Message::PRIO_WARNING, __VA_ARGS__)
#define KS_LOG_INFO(logger, ...) KS_LOG(logger, Poco::Message::PRIO_INFORMATION, __VA_ARGS__)
#define KS_LOG_DEBUG(logger, ...) KS_LOG(logger, Poco::Message::PRIO_DEBUG, __VA_ARGS__)
