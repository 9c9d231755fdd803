#include "discovery/WorkingCopyLocator.h"

#include "ExecutableTrust.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo {
namespace kestrin {

namespace {

constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

FileIdentity identityOf(const struct stat& status)
{
    return FileIdentity{true, status.st_dev, status.st_ino};
}

// The names from "/" down to directory. ".." is taken back here: with links
// refused on the way, that is where the kernel would lead.
std::vector<std::string> namesFromTheRoot(const std::string& directory)
{
    std::string path = directory;
    char here[PATH_MAX];
    if (path.compare(0, 1, "/") != 0 && ::getcwd(here, sizeof here))
        path = std::string(here) + "/" + path;
    std::vector<std::string> names;
    std::string::size_type start = 0;
    while (start <= path.size()) {
        std::string::size_type end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string name = path.substr(start, end - start);
        start = end + 1;
        if (name == "..") {
            if (!names.empty())
                names.pop_back();
        } else if (!name.empty() && name != ".") {
            names.push_back(name);
        }
    }
    return names;
}

} // namespace

void WorkingCopyLocator::addMarker(const std::string& name)
{
    _markers.push_back(name);
    _known.clear();
}

const WorkingCopyLocator::Marker& WorkingCopyLocator::markerIn(int folder, const struct stat& status) const
{
    const FolderKey key(status.st_dev, status.st_ino);
    const auto known = _known.find(key);
    if (known != _known.end())
        return known->second;
    Marker found;
    for (const std::string& marker : _markers) {
        struct stat markerStatus;
        if (::fstatat(folder, marker.c_str(), &markerStatus, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue;
            found = Marker{marker, "its marker " + marker + " cannot be examined (" + std::strerror(errno) + ")", true};
        } else {
            found.name = marker;
            if (S_ISLNK(markerStatus.st_mode))
                found.whyNotRootsOwn = "its marker " + marker + " is a link";
            else if (markerStatus.st_uid != 0)
                found.whyNotRootsOwn =
                    "its marker " + marker + " is another user's (uid " + std::to_string(markerStatus.st_uid) + ")";
        }
        break;
    }
    return _known.emplace(key, found).first->second;
}

WorkingCopyLocator::WorkingCopy WorkingCopyLocator::locate(const std::string& directory) const
{
    WorkingCopy found;
    const std::vector<std::string> names = namesFromTheRoot(directory);
    // Every folder from "/" down, each opened in the one before it, and the
    // marker it holds.
    std::vector<struct stat> folders;
    std::vector<const Marker*> markers;
    Descriptor folder(::open("/", kFolderFlags));
    while (folder) {
        struct stat status;
        if (::fstat(folder.get(), &status) != 0) {
            found.whyNotRootsOwn = "a folder cannot be examined (" + std::string(std::strerror(errno)) + ")";
            return found;
        }
        folders.push_back(status);
        markers.push_back(&markerIn(folder.get(), status));
        if (folders.size() > names.size())
            break;
        folder.reset(::openat(folder.get(), names[folders.size() - 1].c_str(), kFolderFlags));
    }
    if (!folder) {
        const std::string reason = std::strerror(errno);
        // Opened again only to tell the two refusals apart.
        found.exists = Descriptor(::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)).valid();
        found.whyNotRootsOwn = found.exists ? "a link is on the way to the folder"
                                            : "the folder cannot be opened (" + reason + ")";
        return found;
    }

    for (std::size_t level = folders.size(); level-- > 0;) {
        if (markers[level]->name.empty())
            continue;
        if (!markers[level]->unknown)
            found.root = identityOf(folders[level]);
        found.whyNotRootsOwn = markers[level]->whyNotRootsOwn;
        break;
    }
    std::string path;
    for (std::size_t level = 0; level < folders.size(); ++level) {
        if (level > 0)
            path += "/" + names[level - 1];
        // The next folder is what the way passes through; in the folder
        // itself a command may look up anything.
        const bool entryIsRoots = level + 1 < folders.size() && folders[level + 1].st_uid == 0;
        const std::string why = core::utils::whyDirectoryUntrusted(folders[level], entryIsRoots);
        if (!why.empty()) {
            found.whyNotRootsOwn = "folder " + (path.empty() ? std::string("/") : path) + " is " + why;
            break;
        }
    }
    found.folder = std::move(folder);
    return found;
}

} // namespace kestrin
} // namespace tarvo
