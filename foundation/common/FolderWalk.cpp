#include "FolderWalk.h"

#include "ErrorCode.h"

#include <cerrno>
#include <climits>
#include <deque>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo {
namespace kestrin {

namespace {

// As many as the kernel's own walk follows.
const int kMostLinks = 40;
const int kComponentFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;

std::deque<std::string> componentsOf(const std::string& path)
{
    std::deque<std::string> components;
    std::string::size_type start = 0;
    while (start < path.size()) {
        std::string::size_type end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string component = path.substr(start, end - start);
        if (!component.empty() && component != ".")
            components.push_back(component);
        start = end + 1;
    }
    return components;
}

FolderWalk failed(int error, const std::string& where)
{
    return {Descriptor(), error, where + ": " + core::error::errorStr(error), false};
}

// The target of the link held by fd; empty with errno set when unreadable.
std::string targetOf(int link)
{
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlinkat(link, "", &target[0], target.size());
    if (length < 0)
        return "";
    if (static_cast<std::size_t>(length) >= target.size()) {
        errno = ENAMETOOLONG;
        return "";
    }
    target.resize(static_cast<std::size_t>(length));
    return target;
}

// Whose links are followed: those that only root or we could have made.
bool trustedLink(const struct stat& status)
{
    return status.st_uid == 0 || status.st_uid == ::geteuid();
}

// Whether only root or we could have put the link there: a folder of root's
// or ours that nobody else may write to, or a sticky one where the link is
// root's (only an entry's owner may then move or replace it). A link of
// ours is not enough: another user who may write to its folder can move it
// into a place that the link then redirects.
bool trustedPlace(const struct stat& folder, const struct stat& link)
{
    if (folder.st_uid != 0 && folder.st_uid != ::geteuid())
        return false;
    return (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0 || ((folder.st_mode & S_ISVTX) != 0 && link.st_uid == 0);
}

} // namespace

FolderWalk walkToFolder(const std::string& path, MissingFolders missing)
{
    const bool absolute = !path.empty() && path[0] == '/';
    std::string walked = absolute ? "/" : "";
    Descriptor folder(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        return failed(errno, absolute ? "/" : ".");

    std::deque<std::string> rest = componentsOf(path);
    int links = 0;
    while (!rest.empty()) {
        const std::string name = rest.front();
        rest.pop_front();
        const std::string here = joinedName(walked, name);
        Descriptor next(::openat(folder.get(), name.c_str(), kComponentFlags));
        if (!next && errno == ENOENT && missing == MissingFolders::kCreate) {
            if (::mkdirat(folder.get(), name.c_str(), 0777) != 0 && errno != EEXIST)
                return failed(errno, here);
            next.reset(::openat(folder.get(), name.c_str(), kComponentFlags));
        }
        if (!next)
            return failed(errno, here);
        struct stat status;
        if (::fstat(next.get(), &status) != 0)
            return failed(errno, here);

        if (S_ISLNK(status.st_mode)) {
            if (!trustedLink(status))
                return {Descriptor(), EACCES,
                        "A symbolic link of another user's is on the way, which is never followed: " + here, true};
            struct stat place;
            if (::fstat(folder.get(), &place) != 0)
                return failed(errno, walked);
            if (!trustedPlace(place, status))
                return {Descriptor(), EACCES,
                        "A symbolic link in a folder another user may write to is on the way, which is never "
                        "followed: " + here,
                        true};
            if (++links > kMostLinks)
                return failed(ELOOP, here);
            // The target of the link that was opened: a link cannot change,
            // only be replaced, and this one is held.
            const std::string target = targetOf(next.get());
            if (target.empty())
                return failed(errno != 0 ? errno : ENOENT, here);
            const std::deque<std::string> components = componentsOf(target);
            rest.insert(rest.begin(), components.begin(), components.end());
            if (target[0] == '/') {
                folder.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                walked = "/";
                if (!folder)
                    return failed(errno, walked);
            }
            continue;
        }
        if (!S_ISDIR(status.st_mode))
            return failed(ENOTDIR, here);
        folder = std::move(next);
        walked = here;
    }
    return {std::move(folder), 0, "", false};
}

std::string currentNameOf(int folder)
{
    const std::string self = "/proc/self/fd/" + std::to_string(folder);
    std::string name(PATH_MAX, '\0');
    const ssize_t length = ::readlink(self.c_str(), &name[0], name.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= name.size())
        return "";
    name.resize(static_cast<std::size_t>(length));
    return name;
}

FolderAndName splitAtLastSeparator(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos)
        return {"", path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

std::string joinedName(const std::string& folder, const std::string& name)
{
    if (folder.empty() || name.empty())
        return folder + name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

} // namespace kestrin
} // namespace tarvo
