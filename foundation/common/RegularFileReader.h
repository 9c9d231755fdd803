// Reading of files that other users' processes named (sources, headers):
// such a name may lead to a FIFO, a device or a directory, and POCO's and the
// standard streams open blocking and read whatever is there. These take only
// a regular file (judged before the open, so no device is opened, and again
// on the descriptor, in case the name was swapped), open it without blocking
// and read no more than the caller's bound.
#pragma once

#include <cstddef>
#include <string>

namespace tarvo {
namespace kestrin {
namespace core {
namespace utils {

// A descriptor open for reading, or -1 with errno set when the path cannot
// be opened or is not a regular file.
int openRegularFile(const std::string& path);

// Fills the buffer like one fread: up to size bytes, fewer only at the end of
// the file (atEnd) or on an error (failed, errno set).
std::size_t readUpTo(int fd, char* buffer, std::size_t size, bool& atEnd, bool& failed);

// Replaces text with the file's first bytes: at most limit of them, and when
// lineFeeds is not 0, no more than up to and including that many line feeds.
// complete (when given) tells whether the end of the file was reached. False,
// text untouched and errno set, when the file is unusable or a read fails.
bool readRegularFile(const std::string& path, std::string& text, std::size_t limit, unsigned lineFeeds = 0,
                     bool* complete = nullptr);

} // namespace utils
} // namespace core
} // namespace kestrin
} // namespace tarvo
