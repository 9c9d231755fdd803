/*
 * Finds the working copy that holds a directory and judges whether root alone could have made the
 * way to it. It looks at every folder from "/" down, and at each marker in each folder, in one
 * lookAt call that does not follow links. The deepest folder with a marker is the working copy's
 * root. Marker answers are cached per folder identity and cleared whenever a marker is added.
 */
#include "discovery/WorkingCopyLocator.h"

#include "ExecutableTrust.h"
#include "RegularFileReader.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace tarvo {
namespace kestrin {

namespace {

using FileLook = OpenerService::FileLook;

// What the judgment of a folder needs of a look: its owner and mode.
struct stat statusOf(const FileLook& look)
{
    // Only mode, owner, device and inode are copied; every other field stays zero.
    struct stat status {};
    status.st_mode = look.mode;
    status.st_uid = look.uid;
    status.st_dev = look.device;
    status.st_ino = look.inode;
    return status;
}

FileIdentity identityOf(const struct stat& status)
{
    return FileIdentity{true, status.st_dev, status.st_ino};
}

std::string absolute(const std::string& directory)
{
    char here[PATH_MAX];
    // A relative directory is joined to the current one; if getcwd fails, it is left as given.
    if (directory.compare(0, 1, "/") != 0 && ::getcwd(here, sizeof here))
        return std::string(here) + "/" + directory;
    return directory;
}

// The names from "/" down to directory. ".." is taken back here: with links
// refused on the way, that is where the kernel would lead.
std::vector<std::string> namesFromTheRoot(const std::string& directory)
{
    const std::string path = absolute(directory);
    std::vector<std::string> names;
    std::string::size_type start = 0;
    // The <= admits the last name after the final slash. For example, "/a/./b/../c" yields "",
    // "a", ".", "b", "..", "c" and ends with the names {a, c}.
    while (start <= path.size()) {
        std::string::size_type end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string name = path.substr(start, end - start);
        start = end + 1;
        if (name == "..") {
            // ".." at the root stays at the root.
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
    // Cached answers were computed for the old marker list.
    _known.clear();
}

const WorkingCopyLocator::Marker& WorkingCopyLocator::markerIn(const FileLook& folder, const FileLook* markers) const
{
    // Keyed by device and inode, so the same folder reached by another path shares its answer.
    const FolderKey key(folder.device, folder.inode);
    const auto known = _known.find(key);
    if (known != _known.end())
        return known->second;
    Marker found;
    for (std::size_t index = 0; index < _markers.size(); ++index) {
        const std::string& marker = _markers[index];
        const FileLook& look = markers[index];
        // An absent marker lets the next one be tried; markers are tried in the order they were
        // added, and the first present one ends the search.
        if (look.error == ENOENT)
            continue;
        if (look.error != 0) {
            // A marker that cannot be examined is named but unknown, so locate sets no root for it
            // while keeping the reason.
            found = Marker{marker, "its marker " + marker + " cannot be examined (" + std::strerror(look.error) + ")",
                           true};
        } else {
            found.name = marker;
            // A link, or a marker owned by another user, still marks the root; only the reason
            // records that it is not root's own.
            if (S_ISLNK(look.mode))
                found.whyNotRootsOwn = "its marker " + marker + " is a link";
            else if (look.uid != 0)
                found.whyNotRootsOwn =
                    "its marker " + marker + " is another user's (uid " + std::to_string(look.uid) + ")";
        }
        break;
    }
    return _known.emplace(key, found).first->second;
}

WorkingCopyLocator::WorkingCopy WorkingCopyLocator::locate(const std::string& directory) const
{
    WorkingCopy found;
    const std::vector<std::string> names = namesFromTheRoot(directory);
    // Every folder from "/" down, each followed by its markers, asked in one go.
    const std::size_t stride = 1 + _markers.size();
    std::vector<std::string> paths;
    std::string path;
    for (std::size_t level = 0; level <= names.size(); ++level) {
        if (level > 0)
            path += "/" + names[level - 1];
        const std::string folderPath = path.empty() ? std::string("/") : path;
        paths.push_back(folderPath);
        for (const std::string& marker : _markers)
            paths.push_back(path + "/" + marker);
    }
    // Links are not followed, so a link on the way appears as something other than a folder and
    // stops the walk below.
    const std::vector<FileLook> looks = core::utils::lookAt(paths, false);
    std::vector<struct stat> folders;
    std::vector<const Marker*> markers;
    for (std::size_t level = 0; level <= names.size(); ++level) {
        const FileLook& look = looks[level * stride];
        if (look.error != 0 || !S_ISDIR(look.mode)) {
            const std::string reason = std::strerror(look.error != 0 ? look.error : ENOTDIR);
            // Looked at again only to tell the two refusals apart.
            const FileLook followed = core::utils::lookAt({absolute(directory)}, true).front();
            // If the followed look finds a folder, only a link can have refused the walk;
            // otherwise the folder itself cannot be opened.
            found.exists = followed.error == 0 && S_ISDIR(followed.mode);
            found.whyNotRootsOwn = found.exists ? "a link is on the way to the folder"
                                                : "the folder cannot be opened (" + reason + ")";
            return found;
        }
        folders.push_back(statusOf(look));
        markers.push_back(&markerIn(look, &looks[level * stride + 1]));
    }

    // The walk goes from the deepest folder up, so the nearest enclosing marker wins.
    for (std::size_t level = folders.size(); level-- > 0;) {
        if (markers[level]->name.empty())
            continue;
        if (!markers[level]->unknown)
            found.root = identityOf(folders[level]);
        // The reason may be empty when the marker is root's own.
        found.whyNotRootsOwn = markers[level]->whyNotRootsOwn;
        break;
    }
    path.clear();
    // Every folder from "/" is judged, also above the working copy, and the first untrusted
    // folder's reason replaces the marker's.
    for (std::size_t level = 0; level < folders.size(); ++level) {
        if (level > 0)
            path += "/" + names[level - 1];
        // The next folder is what the way passes through; in the folder
        // itself a command may look up anything.
        const bool entryIsRoots = level + 1 < folders.size() && folders[level + 1].st_uid == 0;
        // For the deepest folder entryIsRoots is always false, because no folder lies below it.
        const std::string why = core::utils::whyDirectoryUntrusted(folders[level], entryIsRoots);
        if (!why.empty()) {
            found.whyNotRootsOwn = "folder " + (path.empty() ? std::string("/") : path) + " is " + why;
            break;
        }
    }
    // The directory's own folder, known only when every level was a folder.
    found.folder = identityOf(folders.back());
    return found;
}

} // namespace kestrin
} // namespace tarvo
