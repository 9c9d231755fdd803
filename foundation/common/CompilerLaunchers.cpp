#include "CompilerLaunchers.h"

#include "ExecutableTrust.h"
#include "FolderWalk.h"
#include "ResponseFileText.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace tarvo {
namespace kestrin {

namespace {

const std::array<const char*, 4> kLaunchers = {"ccache", "sccache", "distcc", "icecc"};

// Where a launcher's program is installed whatever the build's PATH says: a
// masquerade link's or hard link's target may be named by no entry of it.
const std::array<const char*, 6> kSystemFolders = {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin",
                                                    "/usr/bin",        "/sbin",           "/bin"};

// A place the launcher looks: the PATH entry's folder (empty for a path
// written) and the file there.
struct Candidate {
    std::string folder;
    std::string path;
};

// Each entry of the PATH of `environment` as a folder, in order: an empty or
// relative one taken from `folder`.
std::vector<std::string> pathFolders(const std::map<std::string, std::string>& environment, const std::string& folder)
{
    std::vector<std::string> folders;
    const auto path = environment.find("PATH");
    if (path == environment.end())
        return folders;
    const std::string& entries = path->second;
    for (std::string::size_type begin = 0; begin <= entries.size();) {
        std::string::size_type end = entries.find(':', begin);
        if (end == std::string::npos)
            end = entries.size();
        const std::string entry = entries.substr(begin, end - begin);
        folders.push_back(entry.empty() || entry == "." ? folder
                          : entry[0] == '/'              ? entry
                                                         : joinedName(folder, entry));
        begin = end + 1;
    }
    return folders;
}

std::vector<Candidate> candidatesFor(const std::string& compiler, const std::vector<std::string>& folders,
                                     const std::string& folder)
{
    if (compiler.find('/') != std::string::npos)
        return {{std::string(), compiler[0] == '/' ? compiler : joinedName(folder, compiler)}};
    std::vector<Candidate> candidates;
    for (const std::string& place : folders)
        candidates.push_back({place, joinedName(place, compiler)});
    return candidates;
}

bool sameFile(const struct stat& one, const struct stat& other)
{
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// Whether `file` is a known launcher's program found in `place`. Only a
// folder and a file nobody but root can have put there count: otherwise
// another user could name root's compiler a launcher, and have it passed
// over.
bool isLauncherIn(const struct stat& file, const std::string& place)
{
    if (!core::utils::whyFolderNotRootsAlone(place).empty())
        return false;
    for (const char* name : kLaunchers) {
        const std::string path = joinedName(place, name);
        Descriptor launcher(::open(path.c_str(), O_PATH | O_CLOEXEC));
        struct stat opened {};
        if (!launcher || ::fstat(launcher.get(), &opened) != 0 || !sameFile(opened, file))
            continue;
        struct stat named {};
        if (core::utils::whyRootMayNotRun(path).empty() && ::stat(path.c_str(), &named) == 0 &&
            sameFile(named, opened))
            return true;
    }
    return false;
}

// Whether the candidate at `path`, opened as `file`, is a launcher, which
// would look the compiler up again past its own folder, in folders never
// judged: the process's own, or a known launcher's program by its file, so
// that a masquerade link or a hard link under the compiler's name is one too.
// Its program is sought where the candidate leads, in the PATH's folders and
// in the system's.
bool isLauncher(const struct stat& file, const std::string& path, const std::vector<std::string>& folders,
                const FileIdentity& launcher)
{
    if (launcher.known && file.st_dev == launcher.device && file.st_ino == launcher.inode)
        return true;
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved)) {
        const std::string target(resolved);
        if (isLauncherIn(file, target.substr(0, std::max<std::string::size_type>(target.rfind('/'), 1))))
            return true;
    }
    for (const std::string& place : folders)
        if (isLauncherIn(file, place))
            return true;
    for (const char* place : kSystemFolders)
        if (isLauncherIn(file, place))
            return true;
    return false;
}

} // namespace

std::vector<std::string> placesSearchedFor(const std::string& compiler,
                                           const std::map<std::string, std::string>& environment,
                                           const std::string& folder)
{
    const std::vector<std::string> folders = pathFolders(environment, folder);
    std::vector<std::string> places(folders);
    places.insert(places.end(), kSystemFolders.begin(), kSystemFolders.end());
    for (const Candidate& candidate : candidatesFor(compiler, folders, folder))
        places.push_back(candidate.path);
    return places;
}

RootsLaunchedCompiler holdCompilerForRoot(const std::string& compiler,
                                          const std::map<std::string, std::string>& environment,
                                          const std::string& folder, const FileIdentity& launcher)
{
    RootsLaunchedCompiler found;
    const std::vector<std::string> folders = pathFolders(environment, folder);
    for (const Candidate& candidate : candidatesFor(compiler, folders, folder)) {
        Descriptor file(::open(candidate.path.c_str(), O_PATH | O_CLOEXEC));
        struct stat opened {};
        const bool regular = file && ::fstat(file.get(), &opened) == 0 && S_ISREG(opened.st_mode);
        // Every entry searched is where a file of the name could have been
        // put, before the build ran or since.
        std::string refusal =
            candidate.folder.empty() ? std::string() : core::utils::whyFolderNotRootsAlone(candidate.folder);
        if (refusal.empty() && regular)
            refusal = core::utils::whyRootMayNotRun(candidate.path);
        const bool executable = regular && (opened.st_mode & 0111) != 0;
        struct stat named {};
        if (refusal.empty() && executable && (::stat(candidate.path.c_str(), &named) != 0 || !sameFile(named, opened)))
            refusal = "replaced while it was judged";
        if (!refusal.empty()) {
            found.path = candidate.path;
            found.refusal = refusal;
            return found;
        }
        if (executable && !isLauncher(opened, candidate.path, folders, launcher)) {
            found.path = candidate.path;
            found.held = std::make_shared<const Descriptor>(std::move(file));
            return found;
        }
    }
    return found;
}

bool isCompilerLauncher(const std::string& processName)
{
    for (const char* launcher : kLaunchers)
        if (processName == launcher)
            return true;
    return false;
}

bool findLaunchedCompiler(const ToolTraitsCollection& collection, const ToolProcessInformation& process,
                          ToolTraitsCollection::iterator& found, LaunchedCompiler& launched)
{
    if (!isCompilerLauncher(process.exeName))
        return false;
    // The command line holds each argument whole (ResponseFileText.h): the
    // compiler is the one after the launcher's own.
    std::vector<std::string> arguments = responseFileArguments(process.cmdLine);
    if (arguments.size() < 2)
        return false;
    const std::string compiler = arguments[1];
    // An option is the launcher's own (`ccache -s`), not a compiler.
    if (compiler.empty() || compiler[0] == '-')
        return false;

    const std::string::size_type slash = compiler.rfind('/');
    ToolProcessInformation view = process;
    view.exeName = slash == std::string::npos ? compiler : compiler.substr(slash + 1);
    arguments.erase(arguments.begin());
    view.cmdLine = joinedCommandLine(arguments);
    if (view.exeName.empty() || isCompilerLauncher(view.exeName))
        return false;
    ToolTraitsCollection::iterator match;
    if (!collection.getTraits(view, match) || !*match || (*match)->role != TDD::kCompiler)
        return false;
    found = match;
    launched.view = std::move(view);
    launched.compiler = compiler;
    return true;
}

} // namespace kestrin
} // namespace tarvo
