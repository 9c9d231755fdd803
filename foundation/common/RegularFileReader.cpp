/*
 * Opens and reads files that other processes named, without letting a blocking open or read stall
 * the calling thread. Calls that take a reader pass through routeFor and openerFor, which pick an
 * OpenerProcess running with the reporter's ids or the reader's ids, or refuse with errno set; the
 * batch checks send a whole set to one opener in a single request. Calls without a reader open in
 * this process through openRegularForReading. The noexcept helpers (readUpTo,
 * openRegularForReading, openForLook, upToLineFeeds) make no allocating calls. gBeforeOpen is the
 * one shared state: a test hook read before every open.
 */
#include "RegularFileReader.h"

#include "Descriptor.h"
#include "HeldFileSystems.h"
#include "OpenerProcess.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo {
namespace kestrin {
namespace core {
namespace utils {

namespace {

// Atomic, so an open on any thread sees a hook stored by setBeforeOpenForTests without a lock;
// null means no hook.
std::atomic<BeforeOpenHook> gBeforeOpen{nullptr};

// Who opens for a reader. Root opens for root and the reporter for its own
// uid, in an opener of the reporter's own ids: the kernel judges as it would
// for them, and a file system that stops answering holds that opener, not
// the thread that asked. Root opens for any other user only through an
// opener of that user's ids; a reporter that is not root opens nothing for
// another user, as it runs no program for one.
enum class Route { Own, Opener, Refused };

// The checks run in order: unknown ids give EACCES even for a relative path. Example: reader
// realUid 1000 gives Own when self is 1000, Opener when self is 0, and Refused with EACCES when
// self is 1001. self is a parameter so that admitted can call geteuid once for a whole set.
Route routeFor(const ProcessCredentials& reader, const std::string& path, uid_t self = ::geteuid())
{
    if (!reader.known) {
        errno = EACCES;
        return Route::Refused;
    }
    // The reporter's folder is not the one of the process that named it.
    if (path.empty() || path[0] != '/') {
        errno = ENOENT;
        return Route::Refused;
    }
    if (reader.realUid == self)
        return Route::Own;
    if (self == 0)
        return Route::Opener;
    errno = EACCES;
    return Route::Refused;
}

// Retried only on EINTR; O_CLOEXEC keeps the descriptor out of any program started later.
int openWithoutBlocking(const char* path, int flags) noexcept
{
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// "/proc/self/fd/N", made without the formatting functions, which may
// allocate.
struct DescriptorLink {
    // Room for the 14-character prefix, the up to 10 digits of a non-negative int, and the
    // terminator.
    char text[32];
};

// Digits come out lowest first and are copied back in reverse; the do-while still writes "0" for
// fd 0. Example: fd 37 gives digits "73", written as "/proc/self/fd/37". fd must not be negative.
DescriptorLink descriptorLink(int fd) noexcept
{
    static const char prefix[] = "/proc/self/fd/";
    DescriptorLink link{};
    std::memcpy(link.text, prefix, sizeof prefix - 1);
    char digits[16];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + fd % 10);
        fd /= 10;
    } while (fd > 0);
    char* out = link.text + sizeof prefix - 1;
    while (count > 0)
        *out++ = digits[--count];
    *out = '\0';
    return link;
}

// openRegularForReading returns -errno; the code is put back into errno and the Descriptor holds
// -1.
Descriptor openDirect(const std::string& path)
{
    const int fd = openRegularForReading(path.c_str());
    if (fd < 0)
        errno = -fd;
    return Descriptor(fd < 0 ? -1 : fd);
}

// Reads in chunks of at most 16384 bytes and never asks for more than limit minus what it already
// has. Example: limit 10, lineFeeds 2, file "a\nb\nc\n": one read gets 6 bytes with atEnd; 4 are
// kept ("a\nb\n"); taken < got clears atEnd; the loop stops at 2 feeds and complete is false. text
// changes only on success, through the swap.
bool readDirect(const std::string& path, std::string& text, std::size_t limit, unsigned lineFeeds, bool* complete)
{
    const Descriptor fd = openDirect(path);
    if (!fd)
        return false;

    std::string content;
    bool atEnd = false;
    unsigned feedsSeen = 0;
    char buffer[16384];
    while (content.size() < limit && !atEnd) {
        const std::size_t wanted = std::min(sizeof buffer, limit - content.size());
        bool failed = false;
        const std::size_t got = readUpTo(fd.get(), buffer, wanted, atEnd, failed);
        if (failed)
            return false;
        const std::size_t taken = upToLineFeeds(buffer, got, lineFeeds, feedsSeen);
        content.append(buffer, taken);
        if (taken < got)
            atEnd = false; // what follows the last line feed wanted was not taken
        if (lineFeeds != 0 && feedsSeen == lineFeeds)
            break;
    }
    text.swap(content);
    if (complete)
        *complete = atEnd;
    return true;
}

// Puts the opener's answer in errno for the caller and turns 0 into true.
bool answered(int error)
{
    errno = error;
    return error == 0;
}

// The reporter's own ids, effective ones as real: an opener of them judges
// as a direct open would, and needs no privilege to take them.
ProcessCredentials reporterIds()
{
    ProcessCredentials ids = ProcessCredentials::ofThisProcess();
    ids.realUid = ids.effectiveUid;
    ids.realGid = ids.effectiveGid;
    return ids;
}

// The opener that opens path for reader, or none (errno set) when no one may.
std::shared_ptr<OpenerProcess> openerFor(const ProcessCredentials& reader, const std::string& path)
{
    // For Own, the opener takes the reporter's ids, with effective ids copied into the real ones,
    // not the reader's other ids.
    switch (routeFor(reader, path)) {
    case Route::Own:
        return OpenerProcess::of(reporterIds());
    case Route::Opener:
        return OpenerProcess::of(reader);
    case Route::Refused:
        break;
    }
    return nullptr;
}

} // namespace

Descriptor openRegularFile(const std::string& path)
{
    return openDirect(path);
}

bool mayReadRegularFile(const std::string& path, const ProcessCredentials& reader)
{
    const std::shared_ptr<OpenerProcess> opener = openerFor(reader, path);
    return opener && answered(opener->mayRead(path));
}

bool mayEnterDirectory(const std::string& path, const ProcessCredentials& reader)
{
    const std::shared_ptr<OpenerProcess> opener = openerFor(reader, path);
    return opener && answered(opener->mayEnter(path));
}

namespace {

// Paths that routeFor refuses are dropped without asking. Every path left shares the same reader
// and self, so the opener chosen for the first one serves them all in one request. errors runs
// parallel to asked. Example: {"/a", "rel", "/b"} asks for /a and /b; errors {0, EACCES} keep only
// /a.
std::set<std::string> admitted(const std::set<std::string>& paths, const ProcessCredentials& reader, bool files)
{
    std::set<std::string> kept;
    std::vector<std::string> asked;
    const uid_t self = ::geteuid();
    for (const std::string& path : paths)
        if (routeFor(reader, path, self) != Route::Refused)
            asked.push_back(path);
    if (asked.empty())
        return kept;
    const std::shared_ptr<OpenerProcess> opener = openerFor(reader, asked.front());
    if (!opener)
        return kept;
    const std::vector<int> errors = files ? opener->mayReadEach(asked) : opener->mayEnterEach(asked);
    for (std::size_t i = 0; i < asked.size(); ++i)
        if (errors[i] == 0)
            kept.insert(asked[i]);
    return kept;
}

} // namespace

std::vector<OpenerService::FileLook> lookAt(const std::vector<std::string>& paths, bool followLinks)
{
    // Always the reporter's own ids; no reader is involved.
    return OpenerProcess::of(reporterIds())->lookEach(paths, followLinks);
}

std::set<std::string> readableRegularFiles(const std::set<std::string>& paths, const ProcessCredentials& reader)
{
    return admitted(paths, reader, true);
}

std::set<std::string> enterableDirectories(const std::set<std::string>& paths, const ProcessCredentials& reader)
{
    return admitted(paths, reader, false);
}

// Short reads do not end the loop: it reads again until size bytes, end of file, or an error other
// than EINTR. The bytes read before an error still count in the total. size 0 reads nothing and
// leaves atEnd false.
std::size_t readUpTo(int fd, char* buffer, std::size_t size, bool& atEnd, bool& failed) noexcept
{
    std::size_t total = 0;
    atEnd = false;
    failed = false;
    while (total < size) {
        const ssize_t count = ::read(fd, buffer + total, size - total);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            failed = true;
            break;
        }
        if (count == 0) {
            atEnd = true;
            break;
        }
        total += static_cast<std::size_t>(count);
    }
    return total;
}

int openRegularForReading(const char* path) noexcept
{
    HeldFileSystems::opening(path);
    if (const BeforeOpenHook hook = gBeforeOpen.load())
        hook(path);
    // An O_PATH open does not open a device for I/O, so a FIFO or device can be judged by the
    // object itself before anything acts on it.
    const Descriptor held(openWithoutBlocking(path, O_PATH));
    if (!held)
        return -errno;
    if (const int refused = HeldFileSystems::refusal(held.get()))
        return -refused;
    struct stat status;
    if (::fstat(held.get(), &status) != 0)
        return -errno;
    // A directory gives EISDIR; FIFOs, devices, sockets and other non-regular files give EINVAL.
    if (!S_ISREG(status.st_mode))
        return S_ISDIR(status.st_mode) ? -EISDIR : -EINVAL;
    // Reopening through the held descriptor's /proc link opens the very object just checked, not
    // whatever the path names by now. held is closed on return either way.
    const int fd = openWithoutBlocking(descriptorLink(held.get()).text, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    return fd < 0 ? -errno : fd;
}

int openForLook(const char* path, bool followLinks) noexcept
{
    HeldFileSystems::opening(path);
    if (const BeforeOpenHook hook = gBeforeOpen.load())
        hook(path);
    Descriptor held(openWithoutBlocking(path, O_PATH | (followLinks ? 0 : O_NOFOLLOW)));
    if (!held)
        return -errno;
    if (const int refused = HeldFileSystems::refusal(held.get()))
        return -refused;
    // Ownership of the O_PATH descriptor passes to the caller, who must close it.
    return held.release();
}

// feedsSeen carries over between calls. Example: lineFeeds 3, feedsSeen 1 on entry, data
// "x\ny\nz\n": the feeds at index 1 and 3 bring it to 3, so 4 bytes are kept.
std::size_t upToLineFeeds(const char* data, std::size_t got, unsigned lineFeeds, unsigned& feedsSeen) noexcept
{
    if (lineFeeds == 0)
        return got;
    for (std::size_t i = 0; i < got; ++i)
        if (data[i] == '\n' && ++feedsSeen == lineFeeds)
            return i + 1;
    return got;
}

namespace {

bool readThrough(OpenerProcess& opener, const std::string& path, std::string& text, std::size_t limit,
                 unsigned lineFeeds, bool* complete)
{
    OpenerProcess::Reading reading = opener.read(path, limit, lineFeeds);
    if (!answered(reading.error))
        return false;
    text.swap(reading.bytes);
    if (complete)
        *complete = reading.atEnd;
    return true;
}

} // namespace

bool readRegularFile(const std::string& path, const ProcessCredentials& reader, std::string& text, std::size_t limit,
                     unsigned lineFeeds, bool* complete)
{
    const std::shared_ptr<OpenerProcess> opener = openerFor(reader, path);
    return opener && readThrough(*opener, path, text, limit, lineFeeds, complete);
}

bool readRegularFileWithinLimit(const std::string& path, const ProcessCredentials& reader, std::string& text,
                                std::size_t limit)
{
    // No line-feed bound and no completeness report.
    return readRegularFile(path, reader, text, limit);
}

void setBeforeOpenForTests(BeforeOpenHook hook) noexcept
{
    gBeforeOpen.store(hook);
}

// No reader and no opener: the open and the reads run in this thread.
bool readRegularFile(const std::string& path, std::string& text, std::size_t limit, unsigned lineFeeds,
                     bool* complete)
{
    return readDirect(path, text, limit, lineFeeds, complete);
}

} // namespace utils
} // namespace core
} // namespace kestrin
} // namespace tarvo
