// The folder cursor over the host's file system.
#pragma once

#include "discovery/IFileSystemHelper.h"

#include <Poco/Path.h>

namespace tarvo {
namespace kestrin {

class PocoFileSystemHelper : public IFileSystemHelper {
public:
    // An empty path: serves only to make cursors with getFolder.
    PocoFileSystemHelper() = default;
    // With or without a final slash, path names the same folder.
    explicit PocoFileSystemHelper(const Poco::Path& path);

    [[nodiscard]] IFileSystemHelper* getFolder(const std::string& path) const override;
    bool moveUp() override;
    // Throws std::runtime_error when the folder cannot be listed.
    [[nodiscard]] std::vector<std::string> listDirs() const override;
    // Poco's file exceptions pass.
    [[nodiscard]] std::vector<std::string> listFiles() const override;
    [[nodiscard]] bool isDriveRoot() const override;

private:
    Poco::Path _path;
};

} // namespace kestrin
} // namespace tarvo
