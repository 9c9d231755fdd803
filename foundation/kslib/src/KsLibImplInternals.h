// Shared by the source files of KsLibImpl only: its logger.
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

} // namespace detail
} // namespace kestrin
} // namespace tarvo
