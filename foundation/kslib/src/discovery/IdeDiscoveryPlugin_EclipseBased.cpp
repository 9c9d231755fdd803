/*
 * Recognises an Eclipse-based project. discover accepts a named file only when its last component
 * is .project or .cproject and is not a directory, then asks filesBeside whether both files lie,
 * as non-directories, in that folder. Every look goes through core::utils::lookAt on an absolute
 * path, so a relative name is taken from the current directory. On success one result is appended,
 * with version N/A.
 */
#include "discovery/IdeDiscoveryPlugin_EclipseBased.h"

#include "RegularFileReader.h"

#include <Poco/Path.h>

#include <algorithm>

#include <sys/stat.h>

namespace tarvo {
namespace kestrin {

namespace {

const char* const kProjectFileName = ".project";
const char* const kCProjectFileName = ".cproject";

// A name the user gave relative is taken from our folder.
Poco::Path absolute(const std::string& path)
{
    return Poco::Path(path, Poco::Path::PATH_NATIVE).absolute();
}

OpenerService::FileLook lookAt(const std::string& path)
{
    // lookAt answers one look per path given, so front is this path's look.
    return core::utils::lookAt({absolute(path).toString()}, true).front();
}

bool listed(const std::vector<std::string>& names, const char* name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

IdeDiscoverer_EclipseBased::IdeDiscoverer_EclipseBased() : IdeDiscoveryPlugin("Eclipse-based IDE discoverer") {}

IdeDiscoverer_EclipseBased::~IdeDiscoverer_EclipseBased() = default;

error::ErrorCode IdeDiscoverer_EclipseBased::discover(const std::string& projectFile,
                                                      std::vector<IdeDiscoveringResult>& results)
{
    if (projectFile.empty())
        return core::error::kNotFound;
    const std::string baseName = getBaseName(projectFile);
    if (baseName != kProjectFileName && baseName != kCProjectFileName)
        return core::error::kNotFound;
    const std::vector<std::string> names = filesBeside(projectFile, {kProjectFileName, kCProjectFileName});
    // Both names must come back: a .project with no .cproject beside it is not recognised.
    if (!listed(names, kProjectFileName) || !listed(names, kCProjectFileName))
        return core::error::kNotFound;
    results.push_back(IdeDiscoveringResult{"N/A", "Generic Eclipse based IDE"});
    return core::error::kSuccess;
}

std::string getBaseName(const std::string& path)
{
    const OpenerService::FileLook look = lookAt(path);
    // A failed look or a directory gives an empty name, which matches neither project file name.
    if (look.error == 0 && !S_ISDIR(look.mode))
        return Poco::Path(path, Poco::Path::PATH_NATIVE).getFileName();
    return std::string();
}

std::vector<std::string> filesBeside(const std::string& path, const std::vector<std::string>& names)
{
    const OpenerService::FileLook look = lookAt(path);
    Poco::Path folder = absolute(path);
    // A path that cannot be looked at, or is not a directory, stands for its parent; a directory
    // becomes the folder itself.
    if (look.error != 0 || !S_ISDIR(look.mode))
        folder = folder.parent();
    else
        folder.makeDirectory();
    std::vector<std::string> paths;
    for (const std::string& name : names)
        paths.push_back(Poco::Path(folder, name).toString());
    const std::vector<OpenerService::FileLook> looks = core::utils::lookAt(paths, true);
    std::vector<std::string> files;
    // The looks follow the order of names, so the same index pairs each look with its name.
    for (std::size_t index = 0; index < names.size(); ++index)
        if (looks[index].error == 0 && !S_ISDIR(looks[index].mode))
            files.push_back(names[index]);
    return files;
}

} // namespace kestrin
} // namespace tarvo
