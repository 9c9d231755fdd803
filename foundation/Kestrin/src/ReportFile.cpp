#include "ReportFile.h"

#include "ErrorCode.h"
#include "KsUtils.h"
#include "LogRecord.h"
#include "Messages.h"

#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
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
const char* const kTemporaryName = ".KS_Report.XXXXXX";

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
    return ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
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

WriteResult writeBeside(const std::string& path, const std::string& report, WriteMode mode, Poco::Logger& logger)
{
    const std::string::size_type slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::vector<char> temporary(directory.begin(), directory.end());
    temporary.insert(temporary.end(), kTemporaryName, kTemporaryName + std::strlen(kTemporaryName) + 1);

    struct stat status;
    if (mode == WriteMode::kCreateNew && ::lstat(path.c_str(), &status) == 0) {
        KS_LOG_DEBUG(logger, "Attempt to open file for writing; last error " + lastErrorText(EEXIST));
        return {WriteOutcome::kOpenFailed, systemReason(EEXIST)};
    }
    if (mode == WriteMode::kReplace && !mayReplace(path)) {
        KS_LOG_DEBUG(logger, "Refused to replace a file that is not a regular file of one name: " + path);
        return {WriteOutcome::kOpenFailed, "Not a regular file of one name"};
    }

    // Created anew (never through a link), readable by its owner only: the
    // report holds other users' command lines.
    errno = 0;
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    const int openError = errno;
    KS_LOG_DEBUG(logger, "Attempt to open file for writing; last error " + lastErrorText(openError));
    if (fd < 0)
        return {WriteOutcome::kOpenFailed, systemReason(openError)};

    int error = writeFully(fd, report);
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0)
        error = publish(temporary.data(), path, mode);
    if (error != 0) {
        ::unlink(temporary.data());
        return {error == EEXIST ? WriteOutcome::kOpenFailed : WriteOutcome::kWriteFailed, systemReason(error)};
    }
    return {WriteOutcome::kSaved, ""};
}

// A device or FIFO cannot be renamed over: it is written where it is.
WriteResult writeInPlace(const std::string& path, const std::string& report, Poco::Logger& logger)
{
    // Non-blocking only for the open: a FIFO without a reader fails at once
    // instead of hanging the wizard.
    errno = 0;
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    const int openError = errno;
    KS_LOG_DEBUG(logger, "Attempt to open file for writing; last error " + lastErrorText(openError));
    if (fd < 0)
        return {WriteOutcome::kOpenFailed, systemReason(openError)};
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    int error = writeFully(fd, report);
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0)
        return {WriteOutcome::kWriteFailed, systemReason(error)};
    return {WriteOutcome::kSaved, ""};
}

} // namespace

std::string defaultReportPath(const std::string& directory)
{
    return core::utils::createFileName(messages::defaultReportFileName, kReportExtension, true, directory, true,
                                       kTimeStampFormat);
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

WriteResult writeReport(const std::string& path, const std::string& report, WriteMode mode, Poco::Logger& logger)
{
    if (mode == WriteMode::kExistingSpecial)
        return writeInPlace(path, report, logger);
    return writeBeside(path, report, mode, logger);
}

SaveDialogue::~SaveDialogue() = default;

SaveResult saveReport(std::string& path, const std::string& report, SaveDialogue& dialogue, Poco::Logger& logger)
{
    if (!isValidPath(path)) {
        KS_LOG_DEBUG(logger, "Specified path is invalid (contains bad characters, is too long or some other "
                             "reason): " + path);
        return {SaveOutcome::kInvalidPath, ""};
    }

    WriteMode mode = WriteMode::kCreateNew;
    PathKind kind = examine(path);
    if (kind == PathKind::kDirectory) {
        KS_LOG_DEBUG(logger, "Specified path exists and is a directory: " + path);
        path = defaultReportPath(path);
        // A report saved there in the same minute is not replaced unasked.
        kind = examine(path);
    }
    if (kind == PathKind::kSymbolicLink) {
        KS_LOG_DEBUG(logger, "Specified path is a symbolic link, not followed: " + path);
        return {SaveOutcome::kSymbolicLink, ""};
    }
    if (kind == PathKind::kRegularFile) {
        KS_LOG_DEBUG(logger, "Specified file already exists, prompting to overwrite");
        if (!dialogue.confirmOverwrite(path))
            return {SaveOutcome::kRefused, ""};
        mode = WriteMode::kReplace;
    } else if (kind == PathKind::kMissing) {
        if (!dialogue.prepareNewFile(path))
            return {SaveOutcome::kRefused, ""};
        // A path ending in a separator named the directory just made, which
        // holds the report as any existing directory does.
        if (!path.empty() && path.back() == '/' && examine(path) == PathKind::kDirectory)
            path = defaultReportPath(path);
    } else if (kind == PathKind::kOther) {
        mode = WriteMode::kExistingSpecial;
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
