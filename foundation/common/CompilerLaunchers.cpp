#include "CompilerLaunchers.h"

#include "ExecutableTrust.h"
#include "FolderWalk.h"

#include <array>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace tarvo {
namespace kestrin {

namespace {

const std::array<const char*, 4> kLaunchers = {"ccache", "sccache", "distcc", "icecc"};

// A place the launcher looks: the PATH entry's folder (empty for a path
// written) and the file there.
struct Candidate {
    std::string folder;
    std::string path;
};

std::vector<Candidate> candidatesFor(const std::string& compiler,
                                     const std::map<std::string, std::string>& environment, const std::string& folder)
{
    if (compiler.find('/') != std::string::npos)
        return {{std::string(), compiler[0] == '/' ? compiler : joinedName(folder, compiler)}};
    std::vector<Candidate> candidates;
    const auto path = environment.find("PATH");
    if (path == environment.end())
        return candidates;
    const std::string& entries = path->second;
    for (std::string::size_type begin = 0; begin <= entries.size();) {
        std::string::size_type end = entries.find(':', begin);
        if (end == std::string::npos)
            end = entries.size();
        const std::string entry = entries.substr(begin, end - begin);
        const std::string place = entry.empty() || entry == "." ? folder
                                  : entry[0] == '/'              ? entry
                                                                 : joinedName(folder, entry);
        candidates.push_back({place, joinedName(place, compiler)});
        begin = end + 1;
    }
    return candidates;
}

bool sameFile(const struct stat& one, const struct stat& other)
{
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

} // namespace

RootsLaunchedCompiler holdCompilerForRoot(const std::string& compiler,
                                          const std::map<std::string, std::string>& environment,
                                          const std::string& folder, const FileIdentity& launcher)
{
    RootsLaunchedCompiler found;
    for (const Candidate& candidate : candidatesFor(compiler, environment, folder)) {
        Descriptor file(::open(candidate.path.c_str(), O_PATH | O_CLOEXEC));
        struct stat opened {};
        const bool regular = file && ::fstat(file.get(), &opened) == 0 && S_ISREG(opened.st_mode);
        const bool runnable = regular && (opened.st_mode & 0111) != 0 &&
                              !(launcher.known && opened.st_dev == launcher.device && opened.st_ino == launcher.inode);
        // Every entry searched is where a file of the name could have been
        // put, before the build ran or since.
        std::string refusal =
            candidate.folder.empty() ? std::string() : core::utils::whyFolderNotRootsAlone(candidate.folder);
        if (refusal.empty() && regular)
            refusal = core::utils::whyRootMayNotRun(candidate.path);
        struct stat named {};
        if (refusal.empty() && runnable && (::stat(candidate.path.c_str(), &named) != 0 || !sameFile(named, opened)))
            refusal = "replaced while it was judged";
        if (!refusal.empty()) {
            found.path = candidate.path;
            found.refusal = refusal;
            return found;
        }
        if (runnable) {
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
                          const std::string& argv0, ToolTraitsCollection::iterator& found,
                          LaunchedCompiler& launched)
{
    if (!isCompilerLauncher(process.exeName))
        return false;
    // The command line is the arguments joined by blanks: the launcher's own
    // may hold blanks, so it is skipped by its raw text where that is known.
    const std::string& line = process.cmdLine;
    std::string::size_type start = line.find(' ');
    if (!argv0.empty() && line.size() > argv0.size() && line.compare(0, argv0.size(), argv0) == 0 &&
        line[argv0.size()] == ' ')
        start = argv0.size();
    if (start == std::string::npos)
        return false;
    ++start;
    const std::string::size_type end = line.find(' ', start);
    const std::string compiler = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // An option is the launcher's own (`ccache -s`), not a compiler.
    if (compiler.empty() || compiler[0] == '-')
        return false;

    const std::string::size_type slash = compiler.rfind('/');
    ToolProcessInformation view = process;
    view.exeName = slash == std::string::npos ? compiler : compiler.substr(slash + 1);
    view.cmdLine = line.substr(start);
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
