// Finds a system by its marker folder in the directory or in any folder
// above it, up to the root; such a system's version is not asked.
#pragma once

#include "discovery/SourceControlDiscoverer.h"

#include <memory>
#include <string>

namespace tarvo {
namespace kestrin {

class FolderBasedSscDiscoverer : public SourceControlDiscoverer {
public:
    static constexpr const char* kHiddenFolderNameKey = "HiddenFolderName";

    [[nodiscard]] error::ErrorCode discoverSsc(const ProjectInfo& project,
                                               std::list<SscDiscoverResult>& results) const override;

    [[nodiscard]] std::string getHiddenFolderName() const;
    void setHiddenFolderName(const std::string& name);

    // A cursor of its own on path.
    [[nodiscard]] std::shared_ptr<IFileSystemHelper> getFolder(const std::string& path) const;
    // Byte for byte: ".SVN" is not ".svn". Needs only the right to enter the
    // folder (IFileSystemHelper::holdsFolder).
    [[nodiscard]] bool folderContainsSubFolder(const std::shared_ptr<IFileSystemHelper>& folder,
                                               const std::string& name) const;
};

} // namespace kestrin
} // namespace tarvo
