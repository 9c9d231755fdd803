// A warning that would come once for each process or each file (one user's
// unreadable response file named by 200 compiles): logged the first time its
// kind is met for a user in a run, only counted after that, and the count
// logged once at the run's end, so that a log says each thing once.
#pragma once

#include "LogRecord.h"

#include <Poco/Logger.h>

#include <sys/types.h>

#include <string>

namespace tarvo {
namespace kestrin {

class RepeatedLogLines {
public:
    // Logs `text` as a warning in `logger` the first time `kind` is met for
    // `uid` since the last logCounts or clear; counts it otherwise. Any thread.
    static void warn(Poco::Logger& logger, const char* sourceFile, int line, const std::string& kind, uid_t uid,
                     const std::string& text);

    // For each kind and user met more than once, its first line again in its
    // logger, ending "(and N more like it for <user>)"; then forgets them all.
    // Called once, at the end of a run.
    static void logCounts();

    // A run begins: what an earlier one met is forgotten, unsaid.
    static void clear();

    RepeatedLogLines() = delete;
};

} // namespace kestrin
} // namespace tarvo

// KS_LOG_REPEATED_WARNING(logger, kind, uid, format, arguments...): a warning
// logged once per kind and user, the rest counted. Formats only once the
// logger admits warnings.
#define KS_LOG_REPEATED_WARNING(logger, kind, uid, ...)                                                   \
    do {                                                                                                  \
        Poco::Logger& ksRepeatedLogger_ = (logger);                                                       \
        if (ksRepeatedLogger_.is(Poco::Message::PRIO_WARNING))                                            \
            ::tarvo::kestrin::RepeatedLogLines::warn(ksRepeatedLogger_, kLogSourcePath, __LINE__, (kind), \
                                                     (uid), ::tarvo::kestrin::detail::formatRecord(__VA_ARGS__)); \
    } while (0)
