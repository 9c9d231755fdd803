// Logs an exception caught at a module boundary, with the signature of the
// function that caught it.
#pragma once

#include <exception>

namespace Poco {
class Logger;
}

namespace tarvo {
namespace kestrin {

void logExceptionInfo(std::exception& exception, Poco::Logger& logger, const char* function);
void logExceptionInfo(Poco::Logger& logger, const char* function);

} // namespace kestrin
} // namespace tarvo
