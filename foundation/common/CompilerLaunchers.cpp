#include "CompilerLaunchers.h"

#include <array>

namespace tarvo {
namespace kestrin {

namespace {

const std::array<const char*, 4> kLaunchers = {"ccache", "sccache", "distcc", "icecc"};

} // namespace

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
