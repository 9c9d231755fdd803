// Logs an exception caught at a module boundary, with the signature of the
// function that caught it, and the one guard every boundary is written with.
#pragma once

#include <exception>

namespace Poco {
class Logger;
}

namespace tarvo {
namespace kestrin {

void logExceptionInfo(std::exception& exception, Poco::Logger& logger, const char* function);
void logExceptionInfo(Poco::Logger& logger, const char* function);

// Runs `operation` and keeps whatever it throws inside the module: `onCaught`
// gets the exception, or null for one that is no std::exception, and answers
// in the operation's place.
template <typename OnCaught, typename Operation>
auto guarded(OnCaught&& onCaught, Operation&& operation) -> decltype(operation())
{
    try {
        return operation();
    } catch (std::exception& exception) {
        return onCaught(&exception);
    } catch (...) {
        return onCaught(nullptr);
    }
}

// The reaction of most boundaries: the exception logged in the form that
// fits it. `function` is the guarding function's signature, so it is taken
// where the guard is written, never inside a lambda.
inline auto logCaught(Poco::Logger& logger, const char* function)
{
    return [&logger, function](std::exception* caught) {
        if (caught)
            logExceptionInfo(*caught, logger, function);
        else
            logExceptionInfo(logger, function);
    };
}

// The same, then `answer` in the operation's place.
template <typename Result>
auto logCaught(Poco::Logger& logger, const char* function, Result answer)
{
    return [log = logCaught(logger, function), answer](std::exception* caught) {
        log(caught);
        return answer;
    };
}

} // namespace kestrin
} // namespace tarvo
