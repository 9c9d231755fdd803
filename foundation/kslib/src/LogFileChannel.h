// The log file that the application and the analysis library each write:
// one record a line, time stamp, priority and source first, never rotated.
#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>

#include <string>

namespace tarvo {
namespace kestrin {

// Appends to the file at path, created if need be; a link at path is never
// followed. With `openNow` the file is opened here, so that one that cannot
// be written fails the set-up with the system's reason (a
// Poco::FileException); otherwise it is opened by the first record logged.
Poco::AutoPtr<Poco::Channel> makeLogFileChannel(const std::string& path, bool openNow);

} // namespace kestrin
} // namespace tarvo
