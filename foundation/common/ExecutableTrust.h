// Whether root may run a program that some process named, or start one in a
// folder a process worked in: only what no user but root can have written or
// put in its place, judged by path, folder by folder, or on the descriptor of
// the file itself.
#pragma once

#include <string>
#include <vector>

#include <sys/stat.h>

namespace tarvo {
namespace kestrin {
namespace core {
namespace utils {

// The judgments below stat by name on the calling thread. Before them, the
// places they stat are looked at by an opener of our own ids: the first of
// the paths, or of the folders above them, whose file system gave no answer
// (or that lies where one held before), else empty. A place named there is
// not judged: its file system may hold the thread that would stat it.
std::string firstPlaceUnanswered(const std::vector<std::string>& paths);

// Empty when the executable at `path` and every directory above it are
// root's alone; otherwise the reason it is not to be run as root.
std::string whyRootMayNotRun(const std::string& path);

// Empty when nobody but root can have put anything into the folder: it, or
// the nearest folder above it that exists, is root's and writable by no one
// else, sticky or not, and so is every folder above, by its name and where it
// leads; otherwise why not.
std::string whyFolderNotRootsAlone(const std::string& folder);

// One directory on the way to what root runs or enters, judged on what was
// looked at: root's, and writable by no one else unless it is sticky and the
// entry that matters in it is root's (only an entry's owner may then move or
// replace it). Empty when it counts; else why not ("not owned by root",
// "writable by others than root").
std::string whyDirectoryUntrusted(const struct stat& directory, bool entryIsRoots);

// The judgment of the file itself, on a descriptor already opened: what the
// launcher executes is what was judged, whatever the path leads to later.
enum class OpenedProgramTrust : int { kRootsAlone = 0, kCannotStat, kNotRegular, kNotOwnedByRoot, kWritableByOthers };

// Async-signal-safe (one fstat): a forked child may call it before exec.
[[nodiscard]] OpenedProgramTrust judgeOpenedProgram(int fd) noexcept;

// Why root may not run such a file; empty for kRootsAlone.
std::string describe(OpenedProgramTrust trust);

} // namespace utils
} // namespace core
} // namespace kestrin
} // namespace tarvo
