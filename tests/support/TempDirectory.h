// A directory of its own for one test, removed with everything in it.
#pragma once

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>

#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

class TempDirectory {
public:
    TempDirectory()
        : TempDirectory(Poco::Path::temp())
    {
    }

    // In base rather than in the system's temporary folder.
    explicit TempDirectory(const std::string& base)
        : _path(Poco::TemporaryFile::tempName(base))
    {
        Poco::File(_path).createDirectories();
    }

    ~TempDirectory()
    {
        try {
            Poco::File(_path).remove(true);
        } catch (...) {
        }
    }

    const std::string& path() const { return _path; }
    std::string operator/(const std::string& name) const { return _path + "/" + name; }

    // Creates the folders on the way to name.
    void write(const std::string& name, const std::string& content) const
    {
        Poco::File(Poco::Path(*this / name).parent()).createDirectories();
        std::ofstream(*this / name) << content;
    }

    void makeDirectory(const std::string& name) const { Poco::File(*this / name).createDirectories(); }

    static std::string read(const std::string& path)
    {
        std::ifstream in(path);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::string _path;
};

} // namespace testsupport
