#include "discovery/WorkingCopyLocator.h"

#include "Descriptor.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

namespace tarvo {
namespace kestrin {

namespace {

constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

FileIdentity identityOf(const struct stat& status)
{
    return FileIdentity{true, status.st_dev, status.st_ino};
}

std::string ownerText(const struct stat& status)
{
    return "uid " + std::to_string(status.st_uid);
}

// Name by name from "/" (or from our folder for a relative name): a link on
// the way is refused, not followed.
Descriptor openFolder(const std::string& directory, WorkingCopyLocator::WorkingCopy& refused)
{
    Descriptor folder(::open(directory.compare(0, 1, "/") == 0 ? "/" : ".", kFolderFlags));
    std::string::size_type start = 0;
    while (folder && start <= directory.size()) {
        std::string::size_type end = directory.find('/', start);
        if (end == std::string::npos)
            end = directory.size();
        const std::string name = directory.substr(start, end - start);
        start = end + 1;
        if (name.empty() || name == ".")
            continue;
        folder.reset(::openat(folder.get(), name.c_str(), kFolderFlags));
    }
    if (!folder) {
        const std::string reason = std::strerror(errno);
        // Opened again only to tell the two refusals apart.
        refused.exists = Descriptor(::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)).valid();
        refused.whyNotRootsOwn = refused.exists ? "a link is on the way to the folder"
                                                : "the folder cannot be opened (" + reason + ")";
    }
    return folder;
}

} // namespace

void WorkingCopyLocator::addMarker(const std::string& name)
{
    _markers.push_back(name);
    _known.clear();
}

WorkingCopyLocator::WorkingCopy WorkingCopyLocator::locate(const std::string& directory) const
{
    WorkingCopy refused;
    Descriptor folder = openFolder(directory, refused);
    if (!folder)
        return refused;

    // The folders passed on the way up, nearest first, answered from the top
    // down once the walk ends at a marker, at "/" or at a folder known before.
    std::vector<struct stat> passed;
    WorkingCopy above;
    for (;;) {
        struct stat status;
        if (::fstat(folder.get(), &status) != 0) {
            above.whyNotRootsOwn = "a folder cannot be examined (" + std::string(std::strerror(errno)) + ")";
            break;
        }
        const auto known = _known.find(FolderKey(status.st_dev, status.st_ino));
        if (known != _known.end()) {
            above = known->second;
            break;
        }
        passed.push_back(status);
        bool marked = false;
        for (const std::string& marker : _markers) {
            struct stat markerStatus;
            if (::fstatat(folder.get(), marker.c_str(), &markerStatus, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT)
                    continue;
                above = WorkingCopy{FileIdentity(), "its marker " + marker + " cannot be examined (" +
                                                        std::string(std::strerror(errno)) + ")"};
            } else {
                above = WorkingCopy{identityOf(status), std::string()};
                if (S_ISLNK(markerStatus.st_mode))
                    above.whyNotRootsOwn = "its marker " + marker + " is a link";
                else if (markerStatus.st_uid != 0)
                    above.whyNotRootsOwn = "its marker " + marker + " is another user's (" + ownerText(markerStatus) + ")";
            }
            marked = true;
            break;
        }
        if (marked)
            break;
        Descriptor parent(::openat(folder.get(), "..", kFolderFlags));
        struct stat parentStatus;
        if (!parent || ::fstat(parent.get(), &parentStatus) != 0) {
            above = WorkingCopy{FileIdentity(), "a folder above it cannot be opened (" +
                                                    std::string(std::strerror(errno)) + ")"};
            break;
        }
        if (identityOf(parentStatus) == identityOf(status)) {
            above = WorkingCopy();
            break;
        }
        folder = std::move(parent);
    }

    for (auto status = passed.rbegin(); status != passed.rend(); ++status) {
        if (status->st_uid != 0)
            above.whyNotRootsOwn = "a folder on the way up to its marker is another user's (" + ownerText(*status) + ")";
        _known[FolderKey(status->st_dev, status->st_ino)] = above;
    }
    return above;
}

} // namespace kestrin
} // namespace tarvo
