// A cursor on one folder for the folder-marker discoverers: lists what the
// folder holds and moves towards the root.
#pragma once

#include <string>
#include <vector>

namespace tarvo {
namespace kestrin {

class IFileSystemHelper {
public:
    virtual ~IFileSystemHelper() = default;

    // A new cursor on path, owned by the caller; the path is not looked up.
    [[nodiscard]] virtual IFileSystemHelper* getFolder(const std::string& path) const = 0;
    // False, and nothing changes, at the root.
    virtual bool moveUp() = 0;
    // Names, not paths, of the subfolders (links to folders included).
    [[nodiscard]] virtual std::vector<std::string> listDirs() const = 0;
    [[nodiscard]] virtual std::vector<std::string> listFiles() const = 0;
    [[nodiscard]] virtual bool isDriveRoot() const = 0;
};

} // namespace kestrin
} // namespace tarvo
