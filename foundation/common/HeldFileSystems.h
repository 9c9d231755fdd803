// Where a read held: a file system whose server stopped answering (a dead
// network mount, a user's file system that no longer replies) is not touched
// again in the run, by the reporter or by any of its openers. An opener
// notes what it is opening in memory it shares with the reporter, so that
// once it holds, the reporter learns where without touching the path: the
// mount of the file it had open, which the opener's kernel found through
// every link, or, when the lookup itself held, the folder the name was looked
// up in, which every later name under it must pass too.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <string>

#include <sys/types.h>

namespace tarvo {
namespace kestrin {

class HeldFileSystems {
public:
    // What an opener is opening now: its path, and the mount of the file
    // once it holds it (0 before).
    struct OpeningNote {
        std::atomic<std::uint64_t> mountId;
        char path[PATH_MAX];
    };

    // A note shared with the children forked after it; null when none could
    // be made (the reporter then learns only that a read held).
    [[nodiscard]] static OpeningNote* makeNote();
    static void dropNote(OpeningNote* note);

    // In a fresh opener: the note its opens are written into. Async-signal-safe.
    static void writeNotesTo(OpeningNote* note) noexcept;
    // What the opener opens next. Async-signal-safe.
    static void opening(const char* path) noexcept;
    // 0, or ENOTCONN when the file open as fd lies on a file system that held;
    // asks the kernel only what it knows without the server. Async-signal-safe.
    [[nodiscard]] static int refusal(int fd) noexcept;

    // In the reporter: the opener whose note this is held on behalf of user.
    // Remembers the place, says so once in the log and tells the user; answers
    // the place now refused (empty when the note names none).
    static std::string held(const OpeningNote& note, uid_t user);
    // ENOTCONN when the path names something under a place that held, else 0.
    [[nodiscard]] static int refusal(const std::string& path);

    // Tests only: forgets what held.
    static void forgetForTests();

    HeldFileSystems() = delete;
};

} // namespace kestrin
} // namespace tarvo
