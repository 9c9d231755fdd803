// The rules by which a wizard turns the user's answer into the report's file
// and writes it there; shared by the console and the graphical wizard.
#pragma once

#include <string>

namespace Poco {
class Logger;
}

namespace tarvo {
namespace kestrin {
namespace reportfile {

// "KS_Report" with the UTC time to the minute and ".txt", under directory;
// when that name holds anything but a report of ours, the first of "_2",
// "_3"... before ".txt" that is free.
std::string defaultReportPath(const std::string& directory);

// An answer without any directory part goes into the working directory;
// anything else is kept as typed.
std::string placeBareName(const std::string& answer, const std::string& workDir);

// False only when the path cannot even be examined (an empty path is one).
bool isValidPath(const std::string& path);
// Whether the directory that is to hold the file exists (one that is there
// but refused counts: the save says why).
bool checkIfPathExists(const std::string& path);
// Creates the directory that is to hold the file with all missing parents,
// each on its parent's descriptor; throws the file-system exception of a
// failure.
void createPath(const std::string& path);

enum class PathKind {
    kMissing,
    kRegularFile,
    kDirectory,
    kSymbolicLink, // never written through: someone else may have planted it
    kOther
};
// The path itself: a link is not followed.
PathKind examine(const std::string& path);

enum class WriteMode {
    kCreateNew,       // nothing may exist at the path: never replaces a file
    kReplace,         // the user agreed to replace the file
    kExistingSpecial  // a device or the like that exists already, never
                      // truncated, and refused when it changed into a file
};

enum class WriteOutcome {
    kSaved,
    kOpenFailed,
    kWriteFailed
};

struct WriteResult {
    WriteOutcome outcome;
    std::string reason; // the system's text of a failure, e.g. "No space left on device"
};

// kSaved only when every byte reached the disk. A report is written beside
// the path, readable by its owner only, in a file without a name that takes
// the path's once complete (where the file system has none, a hidden one
// renamed into place, and such files that killed saves left are removed by
// the next), so a failure leaves what was there before untouched and no part
// of the new file behind; only a device or the like is written in place. The
// folder is reached by walkToFolder and everything happens on its descriptor;
// the last component of path is never followed as a link, and a file to
// replace must be a regular file with no other name.
WriteResult writeReport(const std::string& path, const std::string& report, WriteMode mode, Poco::Logger& logger);

// What a wizard asks the user on the way to a saved report; each hook logs
// and speaks in the wizard's own words.
class SaveDialogue {
public:
    virtual ~SaveDialogue();
    // Asked before the existing file at path is replaced.
    virtual bool confirmOverwrite(const std::string& path) = 0;
    // The path names nothing yet: true when the file may be created there,
    // its directory made first when it was missing.
    virtual bool prepareNewFile(const std::string& path) = 0;
};

enum class SaveOutcome {
    kSaved,
    kInvalidPath,
    kRefused,
    kSymbolicLink,  // a link at the path, which is never written through
    kPlacedByOthers, // another user's FIFO, socket or device, another
                     // user's entry in a folder that all may write to, or
                     // another user's link on the way to the folder
    kOpenFailed,
    kWriteFailed
};

struct SaveResult {
    SaveOutcome outcome;
    std::string reason; // why a file operation failed, for the user
};

// Saves the report at path (a bare name already placed), asking what the
// rules ask: anything that exists is replaced or written only after the
// user's yes. path becomes the file actually written, a default-named one
// when it named a directory, in its folder as the kernel names it once saved
// (where the folder is then, had it been moved). Throws the file-system
// exceptions of the way.
SaveResult saveReport(std::string& path, const std::string& report, SaveDialogue& dialogue, Poco::Logger& logger);

// Where tests stop a save midway or meet a file system without unnamed files.
namespace seams {
// Called once the report's bytes are written, before they are synced.
void setBeforeSyncHook(void (*hook)());
void allowUnnamedTemporary(bool allowed);
} // namespace seams

} // namespace reportfile
} // namespace kestrin
} // namespace tarvo
