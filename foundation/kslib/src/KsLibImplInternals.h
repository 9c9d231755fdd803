// Shared by the source files of KsLibImpl only: its logger and the source
// path its log records carry.
#pragma once

#include "ErrorCode.h"
#include "LogRecord.h"

#include <Poco/Logger.h>

namespace tarvo {
namespace kestrin {

const char* const kLogSourcePath = "foundation/kslib/src/KsLibImpl";

namespace detail {

inline Poco::Logger& implLogger()
{
    return Poco::Logger::get("KSLibImplementation");
}

} // namespace detail
} // namespace kestrin
} // namespace tarvo
