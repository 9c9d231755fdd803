#include "discovery/PocoFileSystemHelper.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>

#include <functional>
#include <stdexcept>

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

PocoFileSystemHelper::PocoFileSystemHelper(const Poco::Path& path)
    : _path(path)
{
    _path.makeDirectory();
}

IFileSystemHelper* PocoFileSystemHelper::getFolder(const std::string& path) const
{
    return new PocoFileSystemHelper(Poco::Path(path));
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

} // namespace kestrin
} // namespace tarvo
