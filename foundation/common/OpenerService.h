// The opener's side of an OpenerProcess: a process forked from the reporter
// that takes a monitored process's ids for good and then serves, one request
// at a time, opens judged by the kernel for those ids, answering bytes or
// errnos, never a descriptor. The reporter has threads, so after the fork it
// makes raw calls into fixed buffers only. Also the messages both sides
// exchange over their socket pair.
#pragma once

#include "ChildIdentity.h"

#include <climits>
#include <cstddef>
#include <cstdint>

#include <sys/types.h>

namespace tarvo {
namespace kestrin {

class OpenerService {
public:
    // A read names one path; the questions name many, each ended by a zero
    // byte, and are answered with one byte each: 0 or the errno, but for a
    // look, answered with a FileLook each (its limit: 1 when links are
    // followed).
    enum Kind : std::uint32_t { kRead = 1, kMayReadEach = 2, kMayEnterEach = 3, kLookEach = 4 };

    // What a look at one path found, as a stat would: the type and mode, the
    // owner and the file's identity; or the errno.
    struct FileLook {
        std::int32_t error;
        std::uint32_t mode;
        std::uint32_t uid;
        std::uint32_t unused;
        std::uint64_t device;
        std::uint64_t inode;
    };

    struct RequestHead {
        std::uint32_t kind;
        std::uint32_t lineFeeds; // for a question: how many paths

        std::uint64_t limit;
    };

    // One message of an answer; a read comes back in several, the last marked.
    struct ReplyHead {
        std::int32_t error;
        std::uint32_t last;
        std::uint32_t atEnd;
        std::uint32_t size;
    };

    static constexpr std::size_t kChunk = 64 * 1024;
    static constexpr std::size_t kPathsRoom = 32 * 1024;
    static constexpr std::size_t kRequestRoom = sizeof(RequestHead) + kPathsRoom;
    static constexpr std::size_t kReplyRoom = sizeof(ReplyHead) + kChunk;

    // Run in the fresh fork, never returns: becomes the opener of ids on
    // socket (the first answer says whether it could, with parent still its
    // parent), then serves until the reporter closes its end.
    [[noreturn]] static void serve(int socket, const ChildIds& ids, pid_t parent) noexcept;

    OpenerService() = delete;
};

static_assert(OpenerService::kPathsRoom >= PATH_MAX && OpenerService::kPathsRoom / 2 <= OpenerService::kChunk,
              "a path and the answers fit");

} // namespace kestrin
} // namespace tarvo
