// The log file that the application and the analysis library each write:
// one record a line, time stamp, priority and source first, never rotated.
#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>

#include <string>

namespace tarvo {
namespace kestrin {

// Opens (or appends to) the file at path on the first record logged.
Poco::AutoPtr<Poco::Channel> makeLogFileChannel(const std::string& path);

} // namespace kestrin
} // namespace tarvo
