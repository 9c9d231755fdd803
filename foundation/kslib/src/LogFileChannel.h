// The log file that the application and the analysis library each write:
// one record a line, time stamp, priority and source first, never rotated.
#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>

#include <string>

namespace tarvo {
namespace kestrin {

// Appends to the file at path, created if need be, readable by its owner
// only, in its folder as walkToFolder reaches it each time the log is opened.
// A link at path is never followed, and nothing but a regular file of
// the program's own user with no other name is written: a FIFO or device
// there fails at once instead of blocking. Control characters in a record
// are made visible, line breaks become blanks. A log of ours that others may
// read is made readable by its owner only. With `openNow` the file is opened
// here, so that one that cannot be opened fails the set-up with the reason (a
// Poco::FileException); otherwise it is opened by the first record logged.
// Logging itself never throws: a record that cannot be written is dropped,
// the first loss is said on standard error with the system's reason, and the
// number lost is written into the log once it takes records again.
Poco::AutoPtr<Poco::Channel> makeLogFileChannel(const std::string& path, bool openNow);

} // namespace kestrin
} // namespace tarvo
