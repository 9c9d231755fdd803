#include "ExecutableTrust.h"

#include "RegularFileReader.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>

namespace tarvo {
namespace kestrin {
namespace core {
namespace utils {

namespace {

bool writableByOthers(const struct stat& status)
{
    return (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

OpenedProgramTrust judgeFile(const struct stat& status) noexcept
{
    if (!S_ISREG(status.st_mode))
        return OpenedProgramTrust::kNotRegular;
    if (status.st_uid != 0)
        return OpenedProgramTrust::kNotOwnedByRoot;
    if (writableByOthers(status))
        return OpenedProgramTrust::kWritableByOthers;
    return OpenedProgramTrust::kRootsAlone;
}

std::string whyDirectoryUntrusted(const std::string& directory)
{
    struct stat status{};
    if (::stat(directory.c_str(), &status) != 0)
        return "directory " + directory + ": " + std::strerror(errno);
    // What the path leads to next is judged on its own, as root's or not.
    const std::string reason = utils::whyDirectoryUntrusted(status, true);
    return reason.empty() ? reason : "directory " + directory + " is " + reason;
}

std::string whyDirectoriesUntrusted(const std::string& path)
{
    for (std::string::size_type slash = path.rfind('/'); slash != std::string::npos && slash > 0;
         slash = path.rfind('/', slash - 1)) {
        const std::string reason = whyDirectoryUntrusted(path.substr(0, slash));
        if (!reason.empty())
            return reason;
    }
    return whyDirectoryUntrusted("/");
}

} // namespace

// A directory another user can write to lets them replace what it holds,
// unless it is sticky: then only an entry's owner may.
std::string whyDirectoryUntrusted(const struct stat& directory, bool entryIsRoots)
{
    if (directory.st_uid != 0)
        return "not owned by root";
    if (writableByOthers(directory) && ((directory.st_mode & S_ISVTX) == 0 || !entryIsRoots))
        return "writable by others than root";
    return std::string();
}

std::string firstPlaceUnanswered(const std::vector<std::string>& paths)
{
    std::set<std::string> seen;
    std::vector<std::string> places;
    for (const std::string& path : paths) {
        if (path.empty() || path[0] != '/')
            continue;
        // Each folder on the way from the top, then the path itself.
        for (std::string::size_type slash = 0; slash != std::string::npos; slash = path.find('/', slash + 1)) {
            const std::string place = slash == 0 ? std::string("/") : path.substr(0, slash);
            if (seen.insert(place).second)
                places.push_back(place);
        }
        if (seen.insert(path).second)
            places.push_back(path);
    }
    const std::vector<OpenerService::FileLook> looks = lookAt(places, true);
    for (std::size_t index = 0; index < places.size(); ++index) {
        const int error = looks[index].error;
        if (error == ETIMEDOUT || error == ENOTCONN || error == EIO)
            return places[index];
    }
    return std::string();
}

std::string whyRootMayNotRun(const std::string& path)
{
    if (path.empty() || path[0] != '/')
        return "the path is not absolute";
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) {
        // Nothing to run: where no one else can create it, the launch may
        // fail as it would for anyone.
        if (errno == ENOENT)
            return whyDirectoriesUntrusted(path);
        return std::strerror(errno);
    }

    struct stat status{};
    if (::stat(resolved, &status) != 0)
        return std::strerror(errno);
    const OpenedProgramTrust trust = judgeFile(status);
    if (trust != OpenedProgramTrust::kRootsAlone)
        return describe(trust);

    // Both the directories the name goes through and those of the file it
    // leads to: a link in a directory of another user's can be redirected.
    std::string reason = whyDirectoriesUntrusted(path);
    if (reason.empty() && path != resolved)
        reason = whyDirectoriesUntrusted(resolved);
    return reason;
}

std::string whyFolderNotRootsAlone(const std::string& folder)
{
    if (folder.empty() || folder[0] != '/')
        return "the path is not absolute";
    // A folder not there yet can be made only by who may write above it.
    std::string existing = folder;
    char resolved[PATH_MAX];
    while (!::realpath(existing.c_str(), resolved)) {
        if (errno != ENOENT && errno != ENOTDIR)
            return "directory " + existing + ": " + std::strerror(errno);
        const std::string::size_type slash = existing.rfind('/');
        existing = slash == 0 ? "/" : existing.substr(0, slash);
    }
    struct stat status{};
    if (::stat(resolved, &status) != 0)
        return "directory " + existing + ": " + std::strerror(errno);
    // Any entry of it may be what matters: a sticky folder others may write
    // to lets them add one.
    std::string reason = utils::whyDirectoryUntrusted(status, false);
    if (!reason.empty())
        return "directory " + existing + " is " + reason;
    reason = whyDirectoriesUntrusted(existing);
    if (reason.empty() && existing != resolved)
        reason = whyDirectoriesUntrusted(resolved);
    return reason;
}

OpenedProgramTrust judgeOpenedProgram(int fd) noexcept
{
    struct stat status{};
    if (::fstat(fd, &status) != 0)
        return OpenedProgramTrust::kCannotStat;
    return judgeFile(status);
}

std::string describe(OpenedProgramTrust trust)
{
    switch (trust) {
    case OpenedProgramTrust::kRootsAlone:
        return std::string();
    case OpenedProgramTrust::kNotRegular:
        return "not a regular file";
    case OpenedProgramTrust::kNotOwnedByRoot:
        return "not owned by root";
    case OpenedProgramTrust::kWritableByOthers:
        return "writable by others than root";
    case OpenedProgramTrust::kCannotStat:
        break;
    }
    return "cannot be examined";
}

} // namespace utils
} // namespace core
} // namespace kestrin
} // namespace tarvo
