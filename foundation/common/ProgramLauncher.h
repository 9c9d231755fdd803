// Runs a program on a monitored process's behalf, or for the reporter itself,
// and answers what it wrote, within a bound. Who the program runs as is the
// launcher's rule, written once here: as root, with the process's real user
// and group ids and supplementary groups unless the process is root's own;
// otherwise only for a process of our own user, and held to that process's
// resource limits. The program never shares our session or terminal, never
// gets our descriptors, and it and everything it started are ended at the
// bound.
#pragma once

#include "Descriptor.h"
#include "OwnBounds.h"
#include "ProcessCredentials.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tarvo {
namespace kestrin {

// How long a program may run: a probe answers at once or not at all.
constexpr long kProgramTimeoutMs = 1000;
// At the bound each process of the program is asked once to end (SIGTERM),
// so that it may remove what it holds (git its index lock); SIGKILL follows
// this much later.
constexpr long kProgramStopGraceMs = 250;

// Which file a name led to. Device and inode tell a file only while it
// exists: a removed file's number goes to the next one made beside it.
struct FileIdentity {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
    // When the file was made (where the file system tells) and last changed:
    // what a later file that took the number does not share.
    bool bornKnown = false;
    std::int64_t bornSeconds = 0;
    std::uint32_t bornNanoseconds = 0;
    std::int64_t changedSeconds = 0;
    std::uint32_t changedNanoseconds = 0;

    // The same number: the same file while one of the two is held open.
    bool operator==(const FileIdentity& other) const
    {
        return known && other.known && device == other.device && inode == other.inode;
    }
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }

    // The same file even if the first was removed since: the number, birth
    // and change alike, and a birth unknown to either is a doubt.
    [[nodiscard]] bool provenSame(const FileIdentity& other) const noexcept
    {
        return *this == other && bornKnown && other.bornKnown && bornSeconds == other.bornSeconds &&
               bornNanoseconds == other.bornNanoseconds && changedSeconds == other.changedSeconds &&
               changedNanoseconds == other.changedNanoseconds;
    }
};

// The fields statx should be asked for to fill a FileIdentity.
constexpr unsigned int kFileIdentityStatxMask = STATX_TYPE | STATX_INO | STATX_CTIME | STATX_BTIME;

// What a statx asked for kFileIdentityStatxMask found; async-signal-safe.
[[nodiscard]] FileIdentity fileIdentityOf(const struct statx& status) noexcept;

struct LaunchRequest {
    // Searched for on the PATH of the resulting environment when it holds no
    // slash; a relative name with a slash means what it means in our folder.
    std::string program;
    std::vector<std::string> arguments;
    // Set over our inherited environment, or, for a child that takes another
    // user's ids, the only variables it gets.
    std::map<std::string, std::string> environment;
    // Entered with the ids the program runs with. Empty: our own folder when
    // running for ourselves, "/" when acting for another process.
    std::string workingDirectory;
    // When not -1, the folder as already opened (O_PATH will do), entered
    // through this descriptor whatever its name leads to by then;
    // workingDirectory then only names it in errors. Stays the caller's.
    // The ids are judged on this folder alone, not on those above it: give
    // one only where they may reach it anyway (root's own build).
    int workingFolder = -1;
    // When known, the folder that workingDirectory's name leads to must be
    // this one (its device and inode) once entered, or it is refused as one
    // that cannot be entered: for a folder judged where nothing of it could
    // be held open. The same caution as for workingFolder applies.
    FileIdentity workingFolderIs;
    // When the folder cannot be entered with those ids, start in "/" instead
    // of refusing (a version probe needs no folder of its own).
    bool rootWhenFolderRefused = false;
    // The process the program is run for; null: for the reporter itself.
    const ProcessCredentials* actingFor = nullptr;
    // When known, the program must be this very file at execution (the one a
    // monitored process ran): it is opened, compared and executed through one
    // descriptor, and not run at all when missing, different or in doubt
    // (provenSame).
    FileIdentity sameFileAs;
    // The file the process ran, held open since it was seen: executed
    // instead of opening program, which then only names it in messages.
    // The kernel still judges execution for the ids the child takes.
    std::shared_ptr<const Descriptor> pinned;
    // The first argument the program is given; empty: program. A wrapper
    // that reads its name from it answers as it did for the build.
    std::string argv0;
    long timeoutMs = ownBoundMs(kProgramTimeoutMs);
    // What is kept of the program's output; the rest is read and dropped.
    std::size_t outputLimit = 64 * 1024;
};

struct LaunchOutcome {
    // As POCO reports it: a child ended by a signal (or stopped at the bound)
    // reads 256 plus the signal, never 0.
    int exitCode = 0;
    // Standard output and standard error, interleaved as written, at most
    // the request's outputLimit bytes.
    std::string output;
    // The bound passed and the child, with all it started, was ended.
    bool stopped = false;
    // More was written than outputLimit.
    bool truncated = false;
};

// Whether a child may be started for a monitored process: empty when it may,
// else why not. Unknown ids admit nothing.
std::string whyNotStartedFor(const ProcessCredentials& process);

// Runs the request to its end or its bound. The folder, by name or by
// descriptor, is entered after the ids are taken, so that the kernel judges
// the search right for them. For root's own build (a process
// of root's while we are root) the program must in addition be root's alone
// as opened (regular, root's, writable by no one else), and the loader
// variables (LD_PRELOAD, LD_AUDIT, LD_LIBRARY_PATH) are dropped. Throws
// Poco::FileException when the program cannot be started (missing, not
// executable, not the file it must be, not root's alone, a bad interpreter
// line), Poco::PathNotFoundException when the folder cannot be entered (and
// rootWhenFolderRefused is not set), Poco::NoPermissionException when it may
// not be started for the process or its ids cannot be taken and proven,
// Poco::SystemException when no process can be made or held to the
// process's limits.
LaunchOutcome runProgram(const LaunchRequest& request);
// The most a run may take past its request's timeoutMs while no call of ours
// is held: the program's stop, the sweep of what it started, and the slack
// a busy host's guardian is given.
[[nodiscard]] long longestOverrunMs();

// Tests only: every child then stops itself (SIGSTOP) once it has taken its
// ids, just before it opens the program, as its own user could stop it.
void stopChildrenBeforeExecForTests(bool stop);

} // namespace kestrin
} // namespace tarvo
