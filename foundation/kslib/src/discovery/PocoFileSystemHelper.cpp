#include "discovery/PocoFileSystemHelper.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <stdexcept>

#include <sys/stat.h>

namespace tarvo {
namespace kestrin {

namespace {

// An entry whose type cannot be read (a dangling link, one removed while
// listed) is neither a folder nor a file; it must not spoil the listing of
// its neighbours.
std::vector<std::string> namesOfEntries(const Poco::Path& folder, const std::function<bool(const Poco::File&)>& kind)
{
    std::vector<std::string> names;
    for (Poco::DirectoryIterator entry(folder), end; entry != end; ++entry) {
        try {
            if (kind(*entry))
                names.push_back(entry.name());
        } catch (const Poco::FileException&) {
        }
    }
    return names;
}

} // namespace

PocoFileSystemHelper::PocoFileSystemHelper()
    : _answers(std::make_shared<Answers>())
{
}

PocoFileSystemHelper::PocoFileSystemHelper(const Poco::Path& path)
    : PocoFileSystemHelper(path, std::make_shared<Answers>())
{
}

PocoFileSystemHelper::PocoFileSystemHelper(const Poco::Path& path, std::shared_ptr<Answers> answers)
    : _path(path)
    , _answers(std::move(answers))
{
    _path.makeDirectory();
}

IFileSystemHelper* PocoFileSystemHelper::getFolder(const std::string& path) const
{
    return new PocoFileSystemHelper(Poco::Path(path), _answers);
}

bool PocoFileSystemHelper::moveUp()
{
    if (isDriveRoot())
        return false;
    _path.popDirectory();
    return true;
}

std::vector<std::string> PocoFileSystemHelper::listDirs() const
{
    try {
        return namesOfEntries(_path, [](const Poco::File& file) { return file.isDirectory(); });
    } catch (const Poco::FileException& exception) {
        throw std::runtime_error(std::string("[PocoFileSystemHelper]: POCO Exception occurred - ") + exception.what());
    }
}

std::vector<std::string> PocoFileSystemHelper::listFiles() const
{
    return namesOfEntries(_path, [](const Poco::File& file) { return file.isFile(); });
}

bool PocoFileSystemHelper::isDriveRoot() const
{
    return _path.depth() == 0;
}

bool PocoFileSystemHelper::holdsFolder(const std::string& name) const
{
    const std::string folder = _path.toString();
    const auto known = _answers->emplace(folder + '\0' + name, Answer());
    Answer& answer = known.first->second;
    if (known.second) {
        struct stat status;
        int error = 0;
        if (folder.empty())
            error = ENOENT;
        else if (::stat((folder + name).c_str(), &status) == 0)
            answer.holds = S_ISDIR(status.st_mode);
        else if (errno != ENOENT)
            error = errno;
        else if (::stat(folder.c_str(), &status) != 0)
            error = errno;
        else if (!S_ISDIR(status.st_mode))
            error = ENOTDIR;
        if (error != 0)
            answer.failure = "[PocoFileSystemHelper]: Folder cannot be entered - " + folder + " (" + std::strerror(error) + ")";
    }
    if (!answer.failure.empty())
        throw std::runtime_error(answer.failure);
    return answer.holds;
}

} // namespace kestrin
} // namespace tarvo
