#include "OpenerService.h"

#include "ChildIdentity.h"
#include "Descriptor.h"
#include "HeldFileSystems.h"
#include "RegularFileReader.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo {
namespace kestrin {

namespace {

using RequestHead = OpenerService::RequestHead;
using ReplyHead = OpenerService::ReplyHead;

// Raw calls and these fixed buffers only: the opener may not allocate.
alignas(8) char gRequest[OpenerService::kRequestRoom + 1];
alignas(8) char gReply[OpenerService::kReplyRoom];

bool sendReply(int socket, int error, bool last, bool atEnd, std::size_t size) noexcept
{
    ReplyHead head{error, last ? 1U : 0U, atEnd ? 1U : 0U, static_cast<std::uint32_t>(size)};
    std::memcpy(gReply, &head, sizeof head);
    ssize_t sent;
    do {
        sent = ::send(socket, gReply, sizeof head + size, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(sizeof head + size);
}

// Sends the file in chunks, each read straight into the reply buffer; the
// last one carries the error, if any, and whether the end was reached.
bool serveRead(int socket, int fd, std::uint64_t limit, unsigned lineFeeds) noexcept
{
    char* data = gReply + sizeof(ReplyHead);
    std::uint64_t total = 0;
    unsigned feedsSeen = 0;
    bool atEnd = false;
    for (;;) {
        std::size_t taken = 0;
        int error = 0;
        bool done = true;
        if (total < limit) {
            const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(OpenerService::kChunk, limit - total));
            bool failed = false;
            const std::size_t got = core::utils::readUpTo(fd, data, wanted, atEnd, failed);
            if (failed)
                error = errno;
            taken = core::utils::upToLineFeeds(data, got, lineFeeds, feedsSeen);
            if (taken < got)
                atEnd = false; // what follows the last line feed wanted was not taken
            total += taken;
            done = error != 0 || atEnd || total >= limit || (lineFeeds != 0 && feedsSeen == lineFeeds);
        }
        if (!sendReply(socket, error, done, atEnd, taken))
            return false;
        if (done)
            return true;
    }
}

// 0 when the folder may be entered with the opener's ids, otherwise an errno.
int enterable(const char* path) noexcept
{
    HeldFileSystems::opening(path);
    int fd;
    do {
        fd = ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    const Descriptor held(fd);
    if (!held)
        return errno;
    if (const int refused = HeldFileSystems::refusal(held.get()))
        return refused;
    // Entering is what the kernel judges; the opener's own folder does not
    // matter, relative paths are refused before they come here.
    return ::fchdir(held.get()) == 0 ? 0 : errno;
}

OpenerService::FileLook look(const char* path, bool followLinks) noexcept
{
    OpenerService::FileLook found{};
    const int fd = core::utils::openForLook(path, followLinks);
    if (fd < 0) {
        found.error = -fd;
        return found;
    }
    const Descriptor held(fd);
    struct stat status;
    if (::fstat(held.get(), &status) != 0)
        found.error = errno;
    else
        found = {0, status.st_mode, status.st_uid, 0, status.st_dev, status.st_ino};
    return found;
}

int readable(const char* path) noexcept
{
    const int fd = core::utils::openRegularForReading(path);
    if (fd < 0)
        return -fd;
    Descriptor(fd).reset();
    return 0;
}

bool serveOne(int socket, const RequestHead& head, const char* payload, std::size_t size) noexcept
{
    if (head.kind == OpenerService::kRead) {
        const int opened = core::utils::openRegularForReading(payload);
        if (opened < 0)
            return sendReply(socket, -opened, true, false, 0);
        const Descriptor fd(opened);
        return serveRead(socket, fd.get(), head.limit, head.lineFeeds);
    }
    char* answers = gReply + sizeof(ReplyHead);
    const bool looks = head.kind == OpenerService::kLookEach;
    const std::size_t room = looks ? OpenerService::kChunk / sizeof(OpenerService::FileLook) : OpenerService::kChunk;
    std::size_t count = 0;
    for (std::size_t at = 0; at < size && count < head.lineFeeds && count < room; ++count) {
        const char* path = payload + at;
        if (looks) {
            const OpenerService::FileLook found = look(path, head.limit != 0);
            std::memcpy(answers + count * sizeof found, &found, sizeof found);
        } else {
            const int error = head.kind == OpenerService::kMayEnterEach ? enterable(path) : readable(path);
            answers[count] = static_cast<char>(error > 255 ? 255 : error);
        }
        at += ::strnlen(path, size - at) + 1;
    }
    return sendReply(socket, 0, true, false, looks ? count * sizeof(OpenerService::FileLook) : count);
}

// Moves the socket to 0 and closes every other descriptor.
int keepOnly(int& socket) noexcept
{
    if (socket != 0) {
        if (::dup2(socket, 0) < 0)
            return errno;
        socket = 0;
    }
    return closeRange(1, INT_MAX);
}

// Signal handlers of the reporter are no business of the opener's.
void defaultSignals() noexcept
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        ::sigaction(signal, &action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

int becomeOpener(int& socket, const ChildIds& ids, pid_t parent) noexcept
{
    defaultSignals();
    int error = leaveSession();
    if (error == 0)
        error = keepOnly(socket);
    if (error == 0 && ::chdir("/") != 0)
        error = errno;
    // Not dumpable before and after the change of ids: it holds a copy of the
    // reporter's memory, which the user must not read through ptrace or /proc.
    if (error == 0 && ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        error = errno;
    if (error == 0)
        error = takeChildIds(ids);
    if (error == 0 && ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        error = errno;
    // After the change of ids, which clears it.
    if (error == 0 && ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0)
        error = errno;
    if (error == 0 && ::getppid() != parent)
        error = ESRCH;
    return error;
}

} // namespace

void OpenerService::serve(int socket, const ChildIds& ids, pid_t parent) noexcept
{
    const int error = becomeOpener(socket, ids, parent);
    if (!sendReply(socket, error, true, false, 0) || error != 0)
        ::_exit(1);
    for (;;) {
        const ssize_t got = ::recv(socket, gRequest, kRequestRoom, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < static_cast<ssize_t>(sizeof(RequestHead)))
            ::_exit(0); // the reporter closed its end
        RequestHead head;
        std::memcpy(&head, gRequest, sizeof head);
        gRequest[got] = '\0';
        if (!serveOne(socket, head, gRequest + sizeof head, static_cast<std::size_t>(got) - sizeof head))
            ::_exit(0);
    }
}

} // namespace kestrin
} // namespace tarvo
