/*
 * A folder cursor over the host that lists a folder's subfolders and files, climbs toward the
 * root, makes further cursors, and says whether the folder holds a named subfolder. Every cursor
 * made through getFolder shares one answer map with its maker, so each folder and name pair is
 * looked at once and its answer, or its failure, is replayed after that. listDirs turns Poco's
 * file errors into std::runtime_error; listFiles lets them pass.
 */
#include "discovery/PocoFileSystemHelper.h"

#include "RegularFileReader.h"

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
    // The iterator is built outside the try, so a folder that cannot be opened throws to the
    // caller; only a single entry's failure is skipped.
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
    // As a directory path its string ends in a slash, which lets holdsFolder append a name
    // straight to it.
    _path.makeDirectory();
}

IFileSystemHelper* PocoFileSystemHelper::getFolder(const std::string& path) const
{
    // The new cursor shares this one's answers, so its lookups fill the same cache.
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
    // A NUL cannot occur in a path, so folder and name never run together into another pair's key.
    // emplace keeps an existing answer, and known.second is true only on the first ask.
    const auto known = _answers->emplace(folder + '\0' + name, Answer());
    Answer& answer = known.first->second;
    if (known.second) {
        int error = ENOENT;
        // The empty path of the default cursor is answered as ENOENT, with no look.
        if (!folder.empty()) {
            // In an opener: a folder on a file system that stopped answering
            // holds that, never this thread.
            const std::vector<OpenerService::FileLook> looks = core::utils::lookAt({folder + name, folder}, true);
            error = looks[0].error;
            if (error == 0)
                answer.holds = S_ISDIR(looks[0].mode);
            else if (error == ENOENT)
                error = looks[1].error != 0 ? looks[1].error : S_ISDIR(looks[1].mode) ? 0 : ENOTDIR;
        }
        if (error != 0)
            answer.failure = "[PocoFileSystemHelper]: Folder cannot be entered - " + folder + " (" + std::strerror(error) + ")";
    }
    // A failure is cached like an answer, so later asks throw the same text without another look.
    if (!answer.failure.empty())
        throw std::runtime_error(answer.failure);
    return answer.holds;
}

} // namespace kestrin
} // namespace tarvo
