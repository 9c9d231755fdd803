// The one way the reporter opens what another process named (response
// files, sources, headers): such a name may lead to a FIFO, a device or a
// directory, and POCO's and the standard streams open blocking and read
// whatever is there; and the reporter may run as root while the process may
// not read the file itself. What a process named is opened in an opener
// process, of that process's ids when the reporter is root and it is another
// user's, of the reporter's own ids when it is the reporter's user's, so that
// the kernel alone judges links, ACLs and folders on the way, and a file
// system that stops answering holds that opener, never the thread that asked
// (and is not asked again in the run: HeldFileSystems); only a regular file,
// opened without blocking, and no more read than the caller's bound. Every
// such wait is bounded, and no longer than the caller's limit.
#pragma once

#include "Descriptor.h"
#include "OpenerService.h"
#include "ProcessCredentials.h"

#include <cstddef>
#include <set>
#include <string>
#include <vector>

namespace tarvo {
namespace kestrin {
namespace core {
namespace utils {

// A descriptor open for reading, or none with errno set when the path cannot
// be opened or is not a regular file. Links are followed. As the reporter
// itself: for files that no other process named.
[[nodiscard]] Descriptor openRegularFile(const std::string& path);

// Whether the path is a regular file that reader may open for reading (errno
// set when not; ENOTCONN under a file system that held a read). No
// descriptor comes back for a process's file: a read of it could block the
// reporter for ever on a file system of that user's, or on a dead mount.
bool mayReadRegularFile(const std::string& path, const ProcessCredentials& reader);

// Whether reader may enter the directory at path (errno set when not).
bool mayEnterDirectory(const std::string& path, const ProcessCredentials& reader);

// Of the paths, those that mayReadRegularFile or mayEnterDirectory would
// admit: asked in one go, as a build names them by the thousand.
std::set<std::string> readableRegularFiles(const std::set<std::string>& paths, const ProcessCredentials& reader);
std::set<std::string> enterableDirectories(const std::set<std::string>& paths, const ProcessCredentials& reader);

// Fills the buffer like one fread: up to size bytes, fewer only at the end of
// the file (atEnd) or on an error (failed, errno set). Async-signal-safe.
std::size_t readUpTo(int fd, char* buffer, std::size_t size, bool& atEnd, bool& failed) noexcept;

// The path's regular file open for reading without blocking, or -errno. It
// is opened first as a path only, so that no device acts on an open and what
// is not a regular file is refused on the object itself, then reopened for
// reading through that, which is where the kernel judges the read right for
// the caller's ids (mode bits, ACLs, /proc's rules). Async-signal-safe: the
// opener process uses it too.
int openRegularForReading(const char* path) noexcept;

// The path opened as a path only (O_PATH), links followed or not, or
// -errno; ENOTCONN when it lies on a file system that held. Nothing is read
// and no device acts on it: what a stat would tell is all it is for.
// Async-signal-safe: the opener process uses it.
int openForLook(const char* path, bool followLinks) noexcept;

// How many of the got bytes just read to keep when reading stops right
// behind the lineFeeds-th line feed (0: all of them); feedsSeen counts the
// line feeds kept so far, across calls. Async-signal-safe.
std::size_t upToLineFeeds(const char* data, std::size_t got, unsigned lineFeeds, unsigned& feedsSeen) noexcept;

// Replaces text with the file's first bytes: at most limit of them, and when
// lineFeeds is not 0, no more than up to and including that many line feeds.
// complete (when given) tells whether the end of the file was reached. False,
// text untouched and errno set, when the file is unusable for reader or a
// read fails. A relative path, unknown ids, or another user's ids while the
// reporter is not root are refused (ENOENT, EACCES, EACCES); ETIMEDOUT when
// the opener did not answer in time, ENOTCONN under a file system that held.
bool readRegularFile(const std::string& path, const ProcessCredentials& reader, std::string& text,
                     std::size_t limit, unsigned lineFeeds = 0, bool* complete = nullptr);
// As the reporter itself.
bool readRegularFile(const std::string& path, std::string& text, std::size_t limit, unsigned lineFeeds = 0,
                     bool* complete = nullptr);

// As readRegularFile for reader, for a read the capture makes: a link to a
// held process's memory, which opens at once and then never answers a read,
// or a mount that never answers, costs that read, not the calling thread.
bool readRegularFileWithinLimit(const std::string& path, const ProcessCredentials& reader, std::string& text,
                                std::size_t limit);

// What a stat of each path finds (OpenerService::FileLook), as the reporter
// itself, links followed or not: in an opener of the reporter's own ids, so
// that a file system that stops answering holds that opener, never the
// thread that asked, and is not asked again (ENOTCONN). Asked in one go; a
// relative path is refused (ENOENT), ETIMEDOUT or EIO when the opener did not
// answer.
std::vector<OpenerService::FileLook> lookAt(const std::vector<std::string>& paths, bool followLinks);

// Tests only: called with the path before each open for reading or for a
// look, in the reporter and in its openers alike, so it may make
// async-signal-safe calls only. Null for none.
using BeforeOpenHook = void (*)(const char* path) noexcept;
void setBeforeOpenForTests(BeforeOpenHook hook) noexcept;

} // namespace utils
} // namespace core
} // namespace kestrin
} // namespace tarvo
