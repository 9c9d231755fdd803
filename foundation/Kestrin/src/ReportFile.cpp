#include "ReportFile.h"

#include "Descriptor.h"
#include "ErrorCode.h"
#include "KsUtils.h"
#include "LogRecord.h"
#include "Messages.h"

#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

Poco::Path directoryPart(const std::string& path)
{
    Poco::Path parsed(path, Poco::Path::PATH_UNIX);
    parsed.setFileName("");
    return parsed;
}

// Where the report is written before it takes the path's name: hidden, in
// the same directory, so that the rename stays on one file system.
const char* const kTemporaryPrefix = ".KS_Report.";
const char* const kTemporaryName = ".KS_Report.XXXXXX";
const std::size_t kTemporaryNameLength = std::strlen(kTemporaryName);

void (*beforeSyncHook)() = nullptr;
bool unnamedTemporaryAllowed = true;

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

std::string directoryOf(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

// Why an existing entry is never written, as the kernel's protection of
// FIFOs and regular files in shared folders would have it whatever the
// host's settings: empty when it may be. A FIFO, socket or device of another
// user may feed them what the report holds; an entry another user placed in
// a folder all may write to (not the folder's owner) may be just that.
std::string placedByOthers(const std::string& path, const struct stat& status)
{
    const uid_t self = ::geteuid();
    if (status.st_uid == self)
        return "";
    if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode) && !S_ISLNK(status.st_mode))
        return "It is another user's FIFO, socket or device, which is never written";
    struct stat folder;
    if (::stat(directoryOf(path).c_str(), &folder) != 0)
        return systemReason(errno);
    if ((folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH) && status.st_uid != folder.st_uid)
        return "Another user placed it in a folder that all may write to, so it is never written";
    return "";
}

// A name the default may take: nothing there, or a report of ours.
bool freeForDefault(const std::string& path)
{
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0)
        return errno == ENOENT;
    return S_ISREG(status.st_mode) && status.st_uid == ::geteuid() && status.st_nlink == 1 &&
           placedByOthers(path, status).empty();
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
// in the directory that no live save holds locked is removed.
void removeStaleTemporaries(const std::string& directory, Poco::Logger& logger)
{
    const Descriptor folder(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        return;
    Descriptor listed(::dup(folder.get()));
    DIR* entries = listed ? ::fdopendir(listed.get()) : nullptr;
    if (!entries)
        return;
    static_cast<void>(listed.release()); // closedir closes it
    while (const dirent* entry = ::readdir(entries)) {
        struct stat named;
        // Only a regular file is opened: opening a device may act on it.
        if (!isTemporaryName(entry->d_name) ||
            ::fstatat(folder.get(), entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode))
            continue;
        const Descriptor file(
            ::openat(folder.get(), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat opened;
        if (!file || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
            opened.st_uid != ::geteuid() || opened.st_nlink != 1 || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        if (::fstatat(folder.get(), entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == opened.st_dev && named.st_ino == opened.st_ino &&
            ::unlinkat(folder.get(), entry->d_name, 0) == 0)
            KS_LOG_DEBUG(logger, "Removed the temporary file of an unfinished save: " +
                                     (directory == "." ? std::string() : directory) + entry->d_name);
    }
    ::closedir(entries);
}

// Gives the complete file at temporary the name path; a new report never
// replaces a file that appeared there meanwhile. 0 or the error number.
int publish(const std::string& temporary, const std::string& path, WriteMode mode)
{
    if (mode == WriteMode::kReplace)
        return ::rename(temporary.c_str(), path.c_str()) == 0 ? 0 : errno;
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
#endif
    // A second name that fails where one exists, then the first one dropped.
    if (::link(temporary.c_str(), path.c_str()) != 0)
        return errno;
    ::unlink(temporary.c_str());
    return 0;
}

// Gives the unnamed file fd the name path, failing where one exists.
int linkUnnamed(int fd, const std::string& path)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    if (errno != ENOENT || ::access("/proc/self/fd", X_OK) == 0)
        return errno;
    // Without /proc, what a privileged process may do instead.
    return ::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
}

// Gives the unnamed file fd a fresh hidden name beside path (in temporary);
// 0 or the error number.
int linkUnnamedBeside(int fd, const std::string& path, std::string& temporary)
{
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const std::string directory = directoryOf(path);
    unsigned long long seed = (static_cast<unsigned long long>(::getpid()) << 32) ^
                              static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = directory + kTemporaryPrefix;
        for (int i = 0; i < 6; ++i) {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            temporary += kLetters[(seed >> 33) % (sizeof kLetters - 1)];
        }
        const int error = linkUnnamed(fd, temporary);
        if (error != EEXIST)
            return error;
    }
    return EEXIST;
}

// A file to replace is left as it is, and only its name is taken over, so
// this only keeps the rule that the user's answer must name a plain file of
// one name: a second name may be a hard link planted to someone else's file.
bool mayReplace(const std::string& path)
{
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0)
        return errno == ENOENT;
    return S_ISREG(status.st_mode) && status.st_nlink == 1;
}

// The report in a file that has no name until it is complete, so that a save
// killed midway leaves nothing; false when the file system has no such files.
bool writeUnnamed(const std::string& path, const std::string& report, WriteMode mode, Poco::Logger& logger,
                  WriteResult& result)
{
    if (!unnamedTemporaryAllowed)
        return false;
    errno = 0;
    Descriptor fd(::open(directoryOf(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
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
        error = linkUnnamedBeside(fd.get(), path, temporary);
        if (error == 0) {
            error = publish(temporary, path, mode);
            if (error != 0)
                ::unlink(temporary.c_str());
        }
    } else if (error == 0) {
        error = linkUnnamed(fd.get(), path);
    }
    if (error != 0)
        result = {error == EEXIST ? WriteOutcome::kOpenFailed : WriteOutcome::kWriteFailed, systemReason(error)};
    else
        result = {WriteOutcome::kSaved, ""};
    return true;
}

// The report in a named hidden file beside path, renamed into place.
WriteResult writeNamed(const std::string& path, const std::string& report, WriteMode mode, Poco::Logger& logger)
{
    const std::string directory = path.rfind('/') == std::string::npos ? "" : directoryOf(path);
    std::vector<char> temporary(directory.begin(), directory.end());
    temporary.insert(temporary.end(), kTemporaryName, kTemporaryName + kTemporaryNameLength + 1);

    // Created anew (never through a link), readable by its owner only: the
    // report holds other users' command lines.
    errno = 0;
    Descriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    const int openError = errno;
    KS_LOG_DEBUG(logger, "Attempt to open file for writing; last error " + lastErrorText(openError));
    if (!fd)
        return {WriteOutcome::kOpenFailed, systemReason(openError)};
    (void)::flock(fd.get(), LOCK_EX);

    int error = writeFully(fd.get(), report);
    const int closeError = fd.close();
    if (error == 0)
        error = closeError;
    if (error == 0)
        error = publish(temporary.data(), path, mode);
    if (error != 0) {
        ::unlink(temporary.data());
        return {error == EEXIST ? WriteOutcome::kOpenFailed : WriteOutcome::kWriteFailed, systemReason(error)};
    }
    return {WriteOutcome::kSaved, ""};
}

WriteResult writeBeside(const std::string& path, const std::string& report, WriteMode mode, Poco::Logger& logger)
{
    struct stat status;
    if (mode == WriteMode::kCreateNew && ::lstat(path.c_str(), &status) == 0) {
        KS_LOG_DEBUG(logger, "Attempt to open file for writing; last error " + lastErrorText(EEXIST));
        return {WriteOutcome::kOpenFailed, systemReason(EEXIST)};
    }
    if (mode == WriteMode::kReplace && !mayReplace(path)) {
        KS_LOG_DEBUG(logger, "Refused to replace a file that is not a regular file of one name: " + path);
        return {WriteOutcome::kOpenFailed, "Not a regular file of one name"};
    }

    removeStaleTemporaries(directoryOf(path), logger);
    WriteResult result{WriteOutcome::kSaved, ""};
    if (writeUnnamed(path, report, mode, logger, result))
        return result;
    return writeNamed(path, report, mode, logger);
}

// A device or FIFO cannot be renamed over: it is written where it is, and
// only when it is still what the user agreed to have written.
WriteResult writeInPlace(const std::string& path, const std::string& report, Poco::Logger& logger)
{
    // Non-blocking only for the open: a FIFO without a reader fails at once
    // instead of hanging the wizard. Never truncated: a regular file put
    // there meanwhile is refused below, before any byte changes.
    errno = 0;
    Descriptor fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    const int openError = errno;
    KS_LOG_DEBUG(logger, "Attempt to open file for writing; last error " + lastErrorText(openError));
    if (!fd)
        return {WriteOutcome::kOpenFailed, systemReason(openError)};
    struct stat status;
    if (::fstat(fd.get(), &status) != 0)
        return {WriteOutcome::kOpenFailed, systemReason(errno)};
    if (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode))
        return {WriteOutcome::kOpenFailed, "Not a device or FIFO any more"};
    const std::string refusal = placedByOthers(path, status);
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

// What examine answers, with what was found there.
PathKind examineEntry(const std::string& path, struct stat& status)
{
    if (::lstat(path.c_str(), &status) != 0)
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
    const std::string first = core::utils::createFileName(messages::defaultReportFileName, "", true, directory, true,
                                                          kTimeStampFormat);
    // Anyone may put a FIFO or a file at the names the coming minutes give:
    // such a name is passed over for the next free one.
    std::string path = first + "." + kReportExtension;
    for (int number = 2; number < 100 && !freeForDefault(path); ++number)
        path = first + "_" + std::to_string(number) + "." + kReportExtension;
    return path;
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
    Poco::Path directory = directoryPart(path);
    directory.makeAbsolute();
    return Poco::File(directory).exists();
}

void createPath(const std::string& path)
{
    Poco::File(directoryPart(path)).createDirectories();
}

PathKind examine(const std::string& path)
{
    struct stat status;
    return examineEntry(path, status);
}

WriteResult writeReport(const std::string& path, const std::string& report, WriteMode mode, Poco::Logger& logger)
{
    if (mode == WriteMode::kExistingSpecial)
        return writeInPlace(path, report, logger);
    return writeBeside(path, report, mode, logger);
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

    WriteMode mode = WriteMode::kCreateNew;
    struct stat status;
    PathKind kind = examineEntry(path, status);
    if (kind == PathKind::kDirectory) {
        KS_LOG_DEBUG(logger, "Specified path exists and is a directory: " + path);
        path = defaultReportPath(path);
        // A report saved there in the same minute is not replaced unasked.
        kind = examineEntry(path, status);
    }
    if (kind == PathKind::kSymbolicLink) {
        KS_LOG_DEBUG(logger, "Specified path is a symbolic link, not followed: " + path);
        return {SaveOutcome::kSymbolicLink, ""};
    }
    if (kind == PathKind::kRegularFile || kind == PathKind::kOther) {
        // Judged again on the descriptor when written in place; a new file
        // takes the name only where none is, and a replaced one is renamed
        // over, never written through.
        const std::string refusal = placedByOthers(path, status);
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
    } else if (kind == PathKind::kMissing) {
        if (!dialogue.prepareNewFile(path))
            return {SaveOutcome::kRefused, ""};
        // A path ending in a separator named the directory just made, which
        // holds the report as any existing directory does.
        if (!path.empty() && path.back() == '/' && examine(path) == PathKind::kDirectory)
            path = defaultReportPath(path);
    }

    KS_LOG_DEBUG(logger, "Saving to file: " + path);
    const WriteResult written = writeReport(path, report, mode, logger);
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
    return {SaveOutcome::kSaved, ""};
}

} // namespace reportfile
} // namespace kestrin
} // namespace tarvo
