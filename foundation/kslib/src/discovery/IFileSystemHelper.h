// A cursor on one folder for the folder-marker discoverers: lists what the
// folder holds and moves towards the root.
#pragma once

#include <algorithm>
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
    // Whether the folder holds a subfolder of that name (a link to one
    // included), byte for byte. The host's cursor looks the name up, which
    // needs only the right to enter the folder, not to list it; it throws
    // std::runtime_error naming a folder that cannot be entered.
    [[nodiscard]] virtual bool holdsFolder(const std::string& name) const
    {
        const std::vector<std::string> folders = listDirs();
        return std::find(folders.begin(), folders.end(), name) != folders.end();
    }
};

} // namespace kestrin
} // namespace tarvo
