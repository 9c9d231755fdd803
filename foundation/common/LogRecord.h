// The one way every layer writes a log record: on the module's logger, naming
// the module's source path and the line (in every build type, unlike POCO's
// macros, and never the build machine's path). A file that logs names its
// module's path, e.g. "foundation/kslib/src/KSlib", as kLogSourcePath, and
// writes KS_LOG_ERROR(logger, format, arguments...) and its kin; its
// assertions (KS_ASSERT, KS_CHECK_PTR) name the same path. A source path names
// a module by its path in the repository, never a file of the build machine.
#pragma once

#include <Poco/Bugcheck.h>
#include <Poco/Format.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <cerrno>
#include <cstddef>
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

// A hex dump of the buffer after the text, as Poco::Logger::dump writes it,
// carrying the source path and line as every other record does.
inline void logDump(Poco::Logger& logger, const char* sourceFile, int line, Poco::Message::Priority priority,
                    const std::string& text, const void* buffer, std::size_t length)
{
    if (!logger.is(priority))
        return;
    std::string record(text);
    Poco::Logger::formatDump(record, buffer, length);
    logRecord(logger, sourceFile, line, priority, record);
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

// KS_LOG_DUMP(logger, text, buffer, length, priority)
#define KS_LOG_DUMP(logger, text, buffer, length, priority) \
    ::tarvo::kestrin::logDump((logger), kLogSourcePath, __LINE__, (priority), (text), (buffer), (length))

// POCO's assertions, naming the module instead of the build machine's file.
// Like POCO's, they throw in every build type.
#define KS_ASSERT(cond)                                                         \
    do {                                                                        \
        if (!(cond))                                                            \
            ::Poco::Bugcheck::assertion(#cond, kLogSourcePath, __LINE__);       \
    } while (0)

#define KS_ASSERT_MSG(cond, text)                                               \
    do {                                                                        \
        if (!(cond))                                                            \
            ::Poco::Bugcheck::assertion(#cond, kLogSourcePath, __LINE__, text); \
    } while (0)

#define KS_CHECK_PTR(ptr)                                                       \
    do {                                                                        \
        if (!(ptr))                                                             \
            ::Poco::Bugcheck::nullPointer(#ptr, kLogSourcePath, __LINE__);      \
    } while (0)
