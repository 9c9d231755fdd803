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

int openFlags(WriteMode mode)
{
    switch (mode) {
    case WriteMode::kCreateNew:
        return O_WRONLY | O_CREAT | O_EXCL;
    case WriteMode::kReplace:
        // Truncated only once it is known to be the file that was asked about.
        return O_WRONLY | O_CREAT;
    case WriteMode::kExistingSpecial:
        // Non-blocking only for the open: a FIFO without a reader fails at
        // once instead of hanging the wizard.
        return O_WRONLY | O_TRUNC | O_NONBLOCK;
    }
    return O_WRONLY;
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

WriteOutcome writeReport(const std::string& path, const std::string& report, WriteMode mode, Poco::Logger& logger)
{
    // An open that succeeds leaves errno as it was: cleared first, the record
    // below never repeats an earlier call's error.
    errno = 0;
    const int fd = ::open(path.c_str(), openFlags(mode) | O_NOFOLLOW | O_CLOEXEC, 0666);
    const std::string lastError = core::error::lastErrorStr();
    KS_LOG_DEBUG(logger, "Attempt to open file for writing; last error " + lastError);
    if (fd < 0)
        return WriteOutcome::kOpenFailed;
    if (mode == WriteMode::kReplace) {
        // A second name may be a hard link planted to someone else's file.
        struct stat status;
        if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink > 1 ||
            ::ftruncate(fd, 0) != 0) {
            KS_LOG_DEBUG(logger, "Refused to replace a file that is not a regular file of one name: " + path);
            ::close(fd);
            return WriteOutcome::kOpenFailed;
        }
    }
    if (mode == WriteMode::kExistingSpecial)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    FILE* stream = ::fdopen(fd, "w");
    if (!stream) {
        ::close(fd);
        return WriteOutcome::kOpenFailed;
    }
    bool ok = std::fwrite(report.data(), 1, report.size(), stream) == report.size();
    ok = std::fflush(stream) == 0 && ok;
    ok = std::fclose(stream) == 0 && ok;
    return ok ? WriteOutcome::kSaved : WriteOutcome::kWriteFailed;
}

SaveDialogue::~SaveDialogue() = default;

SaveOutcome saveReport(std::string& path, const std::string& report, SaveDialogue& dialogue, Poco::Logger& logger)
{
    if (!isValidPath(path)) {
        KS_LOG_DEBUG(logger, "Specified path is invalid (contains bad characters, is too long or some other "
                             "reason): " + path);
        return SaveOutcome::kInvalidPath;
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
        return SaveOutcome::kSymbolicLink;
    }
    if (kind == PathKind::kRegularFile) {
        KS_LOG_DEBUG(logger, "Specified file already exists, prompting to overwrite");
        if (!dialogue.confirmOverwrite(path))
            return SaveOutcome::kRefused;
        mode = WriteMode::kReplace;
    } else if (kind == PathKind::kMissing) {
        if (!dialogue.prepareNewFile(path))
            return SaveOutcome::kRefused;
        // A path ending in a separator named the directory just made, which
        // holds the report as any existing directory does.
        if (!path.empty() && path.back() == '/' && examine(path) == PathKind::kDirectory)
            path = defaultReportPath(path);
    } else if (kind == PathKind::kOther) {
        mode = WriteMode::kExistingSpecial;
    }

    KS_LOG_DEBUG(logger, "Saving to file: " + path);
    switch (writeReport(path, report, mode, logger)) {
    case WriteOutcome::kOpenFailed:
        KS_LOG_DEBUG(logger, "Failed to open file for writing: " + path);
        return SaveOutcome::kOpenFailed;
    case WriteOutcome::kWriteFailed:
        KS_LOG_DEBUG(logger, "File opened, but write operation failed: " + path);
        return SaveOutcome::kWriteFailed;
    case WriteOutcome::kSaved:
        break;
    }
    return SaveOutcome::kSaved;
}

} // namespace reportfile
} // namespace kestrin
} // namespace tarvo
