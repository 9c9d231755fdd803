/*
 * Looks for a configured marker folder in the project directory and then in each folder above it,
 * through a cursor from the file-system helper. The first folder holding the marker ends the
 * search and appends the system's name with kNoVersion.
 */
#include "discovery/FolderBasedSscDiscoverer.h"

#include "discovery/IFileSystemHelper.h"

#include <algorithm>

namespace tarvo {
namespace kestrin {

error::ErrorCode FolderBasedSscDiscoverer::discoverSsc(const ProjectInfo& project,
                                                       std::list<SscDiscoverResult>& results) const
{
    const std::string marker = getHiddenFolderName();
    const std::shared_ptr<IFileSystemHelper> folder = getFolder(project.projectDirectory);
    // A do-while loop, so the project directory itself is checked before the cursor moves up.
    // moveUp answering false, at the root, ends the loop.
    do {
        if (folderContainsSubFolder(folder, marker)) {
            results.emplace_back(getSourceControlName(), SscDiscoverResult::kNoVersion);
            return core::error::kSuccess;
        }
    } while (folder->moveUp());
    return kSourceControlNotFound;
}

std::string FolderBasedSscDiscoverer::getHiddenFolderName() const
{
    return getConfigValue(kHiddenFolderNameKey).toString();
}

void FolderBasedSscDiscoverer::setHiddenFolderName(const std::string& name)
{
    setConfigValue(kHiddenFolderNameKey, ConfigValue(name));
}

std::shared_ptr<IFileSystemHelper> FolderBasedSscDiscoverer::getFolder(const std::string& path) const
{
    // Each call gets a fresh cursor, so moving it up never disturbs another search.
    return std::shared_ptr<IFileSystemHelper>(getFileSystemHelper().getFolder(path));
}

bool FolderBasedSscDiscoverer::folderContainsSubFolder(const std::shared_ptr<IFileSystemHelper>& folder,
                                                       const std::string& name) const
{
    return folder->holdsFolder(name);
}

} // namespace kestrin
} // namespace tarvo
