// The folder cursor over the host's file system.
#pragma once

#include "discovery/IFileSystemHelper.h"

#include <Poco/Path.h>

#include <map>
#include <memory>

namespace tarvo {
namespace kestrin {

class PocoFileSystemHelper : public IFileSystemHelper {
public:
    // An empty path: serves only to make cursors with getFolder.
    PocoFileSystemHelper();
    // With or without a final slash, path names the same folder.
    explicit PocoFileSystemHelper(const Poco::Path& path);

    [[nodiscard]] IFileSystemHelper* getFolder(const std::string& path) const override;
    bool moveUp() override;
    // Throws std::runtime_error when the folder cannot be listed.
    [[nodiscard]] std::vector<std::string> listDirs() const override;
    // Poco's file exceptions pass.
    [[nodiscard]] std::vector<std::string> listFiles() const override;
    [[nodiscard]] bool isDriveRoot() const override;
    // Looked up by name, by an opener of our own ids (RegularFileReader's
    // lookAt). The answers are kept by every cursor that one helper
    // made, so that walks from many folders below one parent look at the
    // parent once: a stage grows with its groups, not with their square.
    [[nodiscard]] bool holdsFolder(const std::string& name) const override;

private:
    // A folder and name's answer, or why the folder cannot be entered.
    struct Answer {
        bool holds = false;
        std::string failure;
    };
    using Answers = std::map<std::string, Answer>;

    PocoFileSystemHelper(const Poco::Path& path, std::shared_ptr<Answers> answers);

    Poco::Path _path;
    std::shared_ptr<Answers> _answers;
};

} // namespace kestrin
} // namespace tarvo
