// A directory tree made by a test and removed with it: files are written by
// path relative to its root, their parent directories made on the way.
#pragma once

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>

#include <fstream>
#include <string>

namespace testsupport {

class FixtureTree {
public:
    FixtureTree() { _root.createDirectories(); }

    // The root's path, without a trailing slash.
    const std::string& root() const { return _root.path(); }

    std::string path(const std::string& relative) const { return root() + "/" + relative; }

    // Writes content to the file at relative and answers its full path.
    std::string write(const std::string& relative, const std::string& content = std::string()) const
    {
        const std::string full = path(relative);
        Poco::File(Poco::Path(full).parent()).createDirectories();
        std::ofstream(full, std::ios::binary) << content;
        return full;
    }

    std::string makeDirectory(const std::string& relative) const
    {
        const std::string full = path(relative);
        Poco::File(full).createDirectories();
        return full;
    }

private:
    Poco::TemporaryFile _root;
};

} // namespace testsupport
