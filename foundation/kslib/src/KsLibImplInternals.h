// Shared by the source files of KsLibImpl only: its logger and the code that
// stands for a caught exception.
#pragma once

#include "ErrorCode.h"

#include <Poco/Logger.h>

namespace tarvo {
namespace kestrin {
namespace detail {

inline Poco::Logger& implLogger()
{
    return Poco::Logger::get("KSLibImplementation");
}

// The code every guarded operation answers after catching an exception.
constexpr error::ErrorCode kExceptionCaught = static_cast<error::ErrorCode>(5);

} // namespace detail
} // namespace kestrin
} // namespace tarvo
