#include "ReportFile.h"

#include "Descriptor.h"
#include "ErrorCode.h"
#include "FolderWalk.h"
#include "KsUtils.h"
#include "LogRecord.h"
#include "Messages.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo {
namespace kestrin {

// The source path this file's log records carry.
const char* const kLogSourcePath = "foundation/Kestrin/src/ReportFile";
namespace reportfile {

namespace {

const char* const kReportExtension = "txt";
const char* const kTimeStampFormat = "_%Y-%m-%d_%H-%M";

// Where the report is written before it takes the path's name: hidden, in
// the same directory, so that the rename stays on one file system.
const char* const kTemporaryPrefix = ".KS_Report.";
const std::size_t kTemporaryNameLength = std::strlen(".KS_Report.XXXXXX");

void (*beforeSyncHook)() = nullptr;
bool unnamedTemporaryAllowed = true;

// Where a file is made: the folder as the walk reached it, a name in it, and
// the folder as the user typed it, for the log.
struct Place {
    Descriptor folder;
    std::string name;
    std::string typedFolder;
};

std::string systemReason(int number)
{
    return core::error::errorStr(number);
}

// As the log shows the outcome of an attempt to open.
std::string lastErrorText(int number)
{
    return std::to_string(number) + ": " + systemReason(number);
}

// Writes all of text to fd and has it reach the disk; 0 or the error number.
int writeFully(int fd, const std::string& text)
{
    if (const int error = core::utils::writeAll(fd, text))
        return error;
    if (beforeSyncHook)
        beforeSyncHook();
    return ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
}

// The folder of path reached on descriptors, and the last component.
FolderWalk placeOf(const std::string& path, Place& place)
{
    const FolderAndName split = splitAtLastSeparator(path);
    FolderWalk walk = walkToFolder(split.folder);
    place.folder = std::move(walk.folder);
    place.name = split.name;
    place.typedFolder = split.folder;
    return walk;
}

// Why an existing entry is never written, as the kernel's protection of
// FIFOs and regular files in shared folders would have it whatever the
// host's settings: empty when it may be. A FIFO, socket or device of another
// user may feed them what the report holds; an entry another user placed in
// a folder all may write to (not the folder's owner) may be just that.
std::string placedByOthers(int folder, const struct stat& status)
{
    const uid_t self = ::geteuid();
    if (status.st_uid == self)
        return "";
    if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode) && !S_ISLNK(status.st_mode))
        return "It is another user's FIFO, socket or device, which is never written";
    struct stat holder;
    if (::fstat(folder, &holder) != 0)
        return systemReason(errno);
    if ((holder.st_mode & S_ISVTX) && (holder.st_mode & S_IWOTH) && status.st_uid != holder.st_uid)
        return "Another user placed it in a folder that all may write to, so it is never written";
    return "";
}

// A name the default may take: nothing there, or a report of ours.
bool freeForDefault(int folder, const std::string& name)
{
    struct stat status;
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    return S_ISREG(status.st_mode) && status.st_uid == ::geteuid() && status.st_nlink == 1 &&
           placedByOthers(folder, status).empty();
}

// first with the report's extension, or the first of "_2", "_3"... that is
// free in folder. Anyone may put a FIFO or a file at the names the coming
// minutes give: such a name is passed over.
std::string numberedDefault(int folder, const std::string& first)
{
    std::string name = first + "." + kReportExtension;
    for (int number = 2; folder >= 0 && number < 100 && !freeForDefault(folder, name); ++number)
        name = first + "_" + std::to_string(number) + "." + kReportExtension;
    return name;
}

bool isTemporaryName(const char* name)
{
    if (std::strncmp(name, kTemporaryPrefix, std::strlen(kTemporaryPrefix)) != 0 ||
        std::strlen(name) != kTemporaryNameLength)
        return false;
    for (const char* c = name + std::strlen(kTemporaryPrefix); *c; ++c)
        if (!std::isalnum(static_cast<unsigned char>(*c)))
            return false;
    return true;
}

// A save that was killed leaves its named temporary file behind: each of ours
// in the folder that no live save holds locked is removed.
void removeStaleTemporaries(const Place& place, Poco::Logger& logger)
{
    const int folder = place.folder.get();
    Descriptor listed(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* entries = listed ? ::fdopendir(listed.get()) : nullptr;
    if (!entries)
        return;
    static_cast<void>(listed.release()); // closedir closes it
    while (const dirent* entry = ::readdir(entries)) {
        struct stat named;
        // Only a regular file is opened: opening a device may act on it.
        if (!isTemporaryName(entry->d_name) ||
            ::fstatat(folder, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode))
            continue;
        const Descriptor file(
            ::openat(folder, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat opened;
        if (!file || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
            opened.st_uid != ::geteuid() || opened.st_nlink != 1 || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        if (::fstatat(folder, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == opened.st_dev && named.st_ino == opened.st_ino && ::unlinkat(folder, entry->d_name, 0) == 0)
            KS_LOG_DEBUG(logger, "Removed the temporary file of an unfinished save: " +
                                     joinedName(place.typedFolder, entry->d_name));
    }
    ::closedir(entries);
}

// Gives the complete file at temporary the place's name; a new report never
// replaces a file that appeared there meanwhile. 0 or the error number.
int publish(const std::string& temporary, const Place& place, WriteMode mode)
{
    const int folder = place.folder.get();
    if (mode == WriteMode::kReplace)
        return ::renameat(folder, temporary.c_str(), folder, place.name.c_str()) == 0 ? 0 : errno;
#ifdef RENAME_NOREPLACE
    if (::renameat2(folder, temporary.c_str(), folder, place.name.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
#endif
    // A second name that fails where one exists, then the first one dropped.
    if (::linkat(folder, temporary.c_str(), folder, place.name.c_str(), 0) != 0)
        return errno;
    ::unlinkat(folder, temporary.c_str(), 0);
    return 0;
}

// Gives the unnamed file fd the name in folder, failing where one exists.
int linkUnnamed(int fd, int folder, const std::string& name)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    if (errno != ENOENT || ::access("/proc/self/fd", X_OK) == 0)
        return errno;
    // Without /proc, what a privileged process may do instead.
    return ::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
}

// Tries fresh hidden names for a temporary until make answers anything but
// EEXIST; 0 or the error number, the name in temporary.
template <typename Make>
int withFreshTemporaryName(std::string& temporary, Make make)
{
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned long long seed = (static_cast<unsigned long long>(::getpid()) << 32) ^
                              static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = kTemporaryPrefix;
        for (int i = 0; i < 6; ++i) {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            temporary += kLetters[(seed >> 33) % (sizeof kLetters - 1)];
        }
        const int error = make(temporary);
        if (error != EEXIST)
            return error;
    }
    return EEXIST;
}

// A file to replace is left as it is, and only its name is taken over, so
// this only keeps the rule that the user's answer must name a plain file of
// one name: a second name may be a hard link planted to someone else's file.
bool mayReplace(const Place& place)
{
    struct stat status;
    if (::fstatat(place.folder.get(), place.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    return S_ISREG(status.st_mode) && status.st_nlink == 1;
}

// The report in a file that has no name until it is complete, so that a save
// killed midway leaves nothing; false when the file system has no such files.
bool writeUnnamed(const Place& place, const std::string& report, WriteMode mode, Poco::Logger& logger,
                  WriteResult& result)
{
    if (!unnamedTemporaryAllowed)
        return false;
    const int folder = place.folder.get();
    errno = 0;
    Descriptor fd(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    const int openError = errno;
    if (!fd && (openError == EOPNOTSUPP || openError == EISDIR || openError == EINVAL))
        return false;
    KS_LOG_DEBUG(logger, "Attempt to open file for writing; last error " + lastErrorText(openError));
    if (!fd) {
        result = {WriteOutcome::kOpenFailed, systemReason(openError)};
        return true;
    }
    // Held while the file has a hidden name, so that no other save takes it
    // for a stale one.
    (void)::flock(fd.get(), LOCK_EX);

    int error = writeFully(fd.get(), report);
    if (error == 0 && mode == WriteMode::kReplace) {
        std::string temporary;
        error = withFreshTemporaryName(temporary,
                                       [&](const std::string& name) { return linkUnnamed(fd.get(), folder, name); });
        if (error == 0) {
            error = publish(temporary, place, mode);
            if (error != 0)
                ::unlinkat(folder, temporary.c_str(), 0);
        }
    } else if (error == 0) {
        error = linkUnnamed(fd.get(), folder, place.name);
    }
    if (error != 0)
        result = {error == EEXIST ? WriteOutcome::kOpenFailed : WriteOutcome::kWriteFailed, systemReason(error)};
    else
        result = {WriteOutcome::kSaved, ""};
    return true;
}

// The report in a named hidden file beside the place, renamed into place.
WriteResult writeNamed(const Place& place, const std::string& report, WriteMode mode, Poco::Logger& logger)
{
    const int folder = place.folder.get();
    // Created anew (never through a link), readable by its owner only: the
    // report holds other users' command lines.
    Descriptor fd;
    std::string temporary;
    const int openError = withFreshTemporaryName(temporary, [&](const std::string& name) {
        fd.reset(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        return fd ? 0 : errno;
    });
    KS_LOG_DEBUG(logger, "Attempt to open file for writing; last error " + lastErrorText(openError));
    if (!fd)
        return {WriteOutcome::kOpenFailed, systemReason(openError)};
    (void)::flock(fd.get(), LOCK_EX);

    int error = writeFully(fd.get(), report);
    const int closeError = fd.close();
    if (error == 0)
        error = closeError;
    if (error == 0)
        error = publish(temporary, place, mode);
    if (error != 0) {
        ::unlinkat(folder, temporary.c_str(), 0);
        return {error == EEXIST ? WriteOutcome::kOpenFailed : WriteOutcome::kWriteFailed, systemReason(error)};
    }
    return {WriteOutcome::kSaved, ""};
}

WriteResult writeBeside(const Place& place, const std::string& report, WriteMode mode, Poco::Logger& logger)
{
    struct stat status;
    if (mode == WriteMode::kCreateNew &&
        ::fstatat(place.folder.get(), place.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        KS_LOG_DEBUG(logger, "Attempt to open file for writing; last error " + lastErrorText(EEXIST));
        return {WriteOutcome::kOpenFailed, systemReason(EEXIST)};
    }
    if (mode == WriteMode::kReplace && !mayReplace(place)) {
        KS_LOG_DEBUG(logger, "Refused to replace a file that is not a regular file of one name: " +
                                 joinedName(place.typedFolder, place.name));
        return {WriteOutcome::kOpenFailed, "Not a regular file of one name"};
    }

    removeStaleTemporaries(place, logger);
    WriteResult result{WriteOutcome::kSaved, ""};
    if (writeUnnamed(place, report, mode, logger, result))
        return result;
    return writeNamed(place, report, mode, logger);
}

// A device or FIFO cannot be renamed over: it is written where it is, and
// only when it is still what the user agreed to have written.
WriteResult writeInPlace(const Place& place, const std::string& report, Poco::Logger& logger)
{
    // Non-blocking only for the open: a FIFO without a reader fails at once
    // instead of hanging the wizard. Never truncated: a regular file put
    // there meanwhile is refused below, before any byte changes.
    errno = 0;
    Descriptor fd(::openat(place.folder.get(), place.name.c_str(),
                           O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    const int openError = errno;
    KS_LOG_DEBUG(logger, "Attempt to open file for writing; last error " + lastErrorText(openError));
    if (!fd)
        return {WriteOutcome::kOpenFailed, systemReason(openError)};
    struct stat status;
    if (::fstat(fd.get(), &status) != 0)
        return {WriteOutcome::kOpenFailed, systemReason(errno)};
    if (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode))
        return {WriteOutcome::kOpenFailed, "Not a device or FIFO any more"};
    const std::string refusal = placedByOthers(place.folder.get(), status);
    if (!refusal.empty())
        return {WriteOutcome::kOpenFailed, refusal};
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);

    int error = writeFully(fd.get(), report);
    const int closeError = fd.close();
    if (error == 0)
        error = closeError;
    if (error != 0)
        return {WriteOutcome::kWriteFailed, systemReason(error)};
    return {WriteOutcome::kSaved, ""};
}

WriteResult writeAt(const Place& place, const std::string& report, WriteMode mode, Poco::Logger& logger)
{
    if (mode == WriteMode::kExistingSpecial)
        return writeInPlace(place, report, logger);
    return writeBeside(place, report, mode, logger);
}

// What examine answers, with what was found there; an empty name is the
// folder itself.
PathKind examineEntry(const Place& place, struct stat& status)
{
    if (place.name.empty())
        return ::fstat(place.folder.get(), &status) == 0 ? PathKind::kDirectory : PathKind::kMissing;
    if (::fstatat(place.folder.get(), place.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return PathKind::kMissing;
    if (S_ISLNK(status.st_mode))
        return PathKind::kSymbolicLink;
    if (S_ISDIR(status.st_mode))
        return PathKind::kDirectory;
    if (S_ISREG(status.st_mode))
        return PathKind::kRegularFile;
    return PathKind::kOther;
}

} // namespace

std::string defaultReportPath(const std::string& directory)
{
    const FolderAndName first = splitAtLastSeparator(core::utils::createFileName(
        messages::defaultReportFileName, "", true, directory, true, kTimeStampFormat));
    const FolderWalk walk = walkToFolder(first.folder);
    return first.folder + numberedDefault(walk.folder ? walk.folder.get() : -1, first.name);
}

std::string placeBareName(const std::string& answer, const std::string& workDir)
{
    try {
        const Poco::Path parsed(answer, Poco::Path::PATH_UNIX);
        bool hasDirectory = false;
        for (int i = 0; i < parsed.depth(); ++i) {
            const std::string& component = parsed[i];
            if (!component.empty() && component != ".")
                hasDirectory = true;
        }
        if (!hasDirectory && !parsed.isAbsolute())
            return core::utils::createFileName(answer, "", true, workDir, false, "");
    } catch (std::exception&) {
        // An answer that cannot be parsed is kept as typed; the validity
        // check that follows judges it.
    }
    return answer;
}

bool isValidPath(const std::string& path)
{
    try {
        Poco::File(path).exists();
        return true;
    } catch (...) {
        return false;
    }
}

bool checkIfPathExists(const std::string& path)
{
    // A folder that is there but refused (another user's link on the way)
    // is not offered to be made: the save says why it is refused.
    const FolderWalk walk = walkToFolder(splitAtLastSeparator(path).folder);
    return walk.folder || (walk.error != ENOENT && walk.error != ENOTDIR);
}

void createPath(const std::string& path)
{
    const FolderWalk walk = walkToFolder(splitAtLastSeparator(path).folder, MissingFolders::kCreate);
    if (!walk.folder)
        throw Poco::CreateFileException(walk.reason, walk.error);
}

PathKind examine(const std::string& path)
{
    Place place;
    (void)placeOf(path, place);
    if (!place.folder)
        return PathKind::kMissing;
    struct stat status;
    return examineEntry(place, status);
}

WriteResult writeReport(const std::string& path, const std::string& report, WriteMode mode, Poco::Logger& logger)
{
    Place place;
    const FolderWalk walk = placeOf(path, place);
    if (!place.folder) {
        KS_LOG_DEBUG(logger, "Attempt to open file for writing; last error " + lastErrorText(walk.error));
        return {WriteOutcome::kOpenFailed, walk.reason};
    }
    return writeAt(place, report, mode, logger);
}

SaveDialogue::~SaveDialogue() = default;

namespace seams {

void setBeforeSyncHook(void (*hook)())
{
    beforeSyncHook = hook;
}

void allowUnnamedTemporary(bool allowed)
{
    unnamedTemporaryAllowed = allowed;
}

} // namespace seams

SaveResult saveReport(std::string& path, const std::string& report, SaveDialogue& dialogue, Poco::Logger& logger)
{
    if (!isValidPath(path)) {
        KS_LOG_DEBUG(logger, "Specified path is invalid (contains bad characters, is too long or some other "
                             "reason): " + path);
        return {SaveOutcome::kInvalidPath, ""};
    }

    Place place;
    FolderWalk walk = placeOf(path, place);
    bool asked = false;
    if (!place.folder && (walk.error == ENOENT || walk.error == ENOTDIR)) {
        // Its folder is missing: asked for as a missing file is, and reached
        // again once the dialogue has made it.
        if (!dialogue.prepareNewFile(path))
            return {SaveOutcome::kRefused, ""};
        asked = true;
        walk = placeOf(path, place);
    }
    if (!place.folder) {
        KS_LOG_DEBUG(logger, "The folder of the specified path is refused: " + walk.reason);
        return {walk.othersLink ? SaveOutcome::kPlacedByOthers : SaveOutcome::kOpenFailed, walk.reason};
    }

    WriteMode mode = WriteMode::kCreateNew;
    struct stat status;
    PathKind kind = examineEntry(place, status);
    if (kind == PathKind::kDirectory) {
        KS_LOG_DEBUG(logger, "Specified path exists and is a directory: " + path);
        if (!place.name.empty()) {
            place.folder.reset(
                ::openat(place.folder.get(), place.name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!place.folder)
                return {SaveOutcome::kOpenFailed, systemReason(errno)};
            place.typedFolder = joinedName(place.typedFolder, place.name);
        }
        place.name = numberedDefault(place.folder.get(),
                                     core::utils::createFileName(messages::defaultReportFileName, "", false, "", true,
                                                                 kTimeStampFormat));
        path = joinedName(path, place.name);
        // A report saved there in the same minute is not replaced unasked.
        kind = examineEntry(place, status);
    }
    if (kind == PathKind::kSymbolicLink) {
        KS_LOG_DEBUG(logger, "Specified path is a symbolic link, not followed: " + path);
        return {SaveOutcome::kSymbolicLink, ""};
    }
    if (kind == PathKind::kRegularFile || kind == PathKind::kOther) {
        // Judged again on the descriptor when written in place; a new file
        // takes the name only where none is, and a replaced one is renamed
        // over, never written through.
        const std::string refusal = placedByOthers(place.folder.get(), status);
        if (!refusal.empty()) {
            KS_LOG_DEBUG(logger, "Specified path is refused: " + refusal + ": " + path);
            return {SaveOutcome::kPlacedByOthers, refusal};
        }
        // A device or FIFO is asked about as a file is: its reader gets the
        // report, a device's first bytes become it.
        KS_LOG_DEBUG(logger, "Specified file already exists, prompting to overwrite");
        if (!dialogue.confirmOverwrite(path))
            return {SaveOutcome::kRefused, ""};
        mode = kind == PathKind::kRegularFile ? WriteMode::kReplace : WriteMode::kExistingSpecial;
    } else if (kind == PathKind::kMissing && !asked && !dialogue.prepareNewFile(path)) {
        return {SaveOutcome::kRefused, ""};
    }

    KS_LOG_DEBUG(logger, "Saving to file: " + path);
    const WriteResult written = writeAt(place, report, mode, logger);
    switch (written.outcome) {
    case WriteOutcome::kOpenFailed:
        KS_LOG_DEBUG(logger, "Failed to open file for writing: " + path);
        KS_LOG_DEBUG(logger, "Report was not saved: " + written.reason);
        return {SaveOutcome::kOpenFailed, written.reason};
    case WriteOutcome::kWriteFailed:
        KS_LOG_DEBUG(logger, "File opened, but write operation failed: " + path);
        KS_LOG_DEBUG(logger, "Report was not saved: " + written.reason);
        return {SaveOutcome::kWriteFailed, written.reason};
    case WriteOutcome::kSaved:
        break;
    }
    // Where the report is now, though the folder was moved after the walk.
    const std::string folderNow = currentNameOf(place.folder.get());
    if (!folderNow.empty())
        path = joinedName(folderNow, place.name);
    return {SaveOutcome::kSaved, ""};
}

} // namespace reportfile
} // namespace kestrin
} // namespace tarvo
