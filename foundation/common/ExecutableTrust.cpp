#include "ExecutableTrust.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace tarvo {
namespace kestrin {
namespace core {
namespace utils {

namespace {

bool writableByOthers(const struct stat& status)
{
    return (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// A directory another user can write to lets them replace what it holds,
// unless it is sticky: then only an entry's owner may.
std::string whyDirectoryUntrusted(const std::string& directory)
{
    struct stat status{};
    if (::stat(directory.c_str(), &status) != 0)
        return "directory " + directory + ": " + std::strerror(errno);
    if (status.st_uid != 0)
        return "directory " + directory + " is not owned by root";
    if (writableByOthers(status) && (status.st_mode & S_ISVTX) == 0)
        return "directory " + directory + " is writable by others than root";
    return std::string();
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
    if (!S_ISREG(status.st_mode))
        return "not a regular file";
    if (status.st_uid != 0)
        return "not owned by root";
    if (writableByOthers(status))
        return "writable by others than root";

    // Both the directories the name goes through and those of the file it
    // leads to: a link in a directory of another user's can be redirected.
    std::string reason = whyDirectoriesUntrusted(path);
    if (reason.empty() && path != resolved)
        reason = whyDirectoriesUntrusted(resolved);
    return reason;
}

} // namespace utils
} // namespace core
} // namespace kestrin
} // namespace tarvo
