// Compiler launchers (`ccache cc -c a.c`): on a cache hit no compiler runs,
// so the launcher's own process stands for the compiler's run. Only the form
// `launcher compiler args...` is understood, and a launcher called by the
// compiler's name; for root's own build, the compiler the launcher would run
// is found and held here, so that its probe never looks a name up again.
#pragma once

#include "ProcessInformation.h"
#include "ToolTraitsClass.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tarvo {
namespace kestrin {

struct LaunchedCompiler {
    // The process as the compiler's run: named by the base name of the
    // compiler argument, its command line that argument on. The path stays
    // the launcher's: that is the file the process ran.
    ToolProcessInformation view;
    // The compiler argument as written, which the launcher resolves.
    std::string compiler;
};

// Whether a process of this name is a known launcher.
bool isCompilerLauncher(const std::string& processName);

// The compiler a launcher's process names, when a definition of the
// compiler role matches it (found then names those traits); false for any
// other process.
bool findLaunchedCompiler(const ToolTraitsCollection& collection, const ToolProcessInformation& process,
                          ToolTraitsCollection::iterator& found, LaunchedCompiler& launched);

// The compiler a launcher's process of root's own build runs, held open: the
// probe runs this very file, never a name the launcher would look up again,
// where another user may have put a file of that name since.
struct RootsLaunchedCompiler {
    // Where it was found; on a refusal, the file refused (a link, a
    // compiler, or where one could be put); empty when none was found.
    std::string path;
    // Held (O_PATH) when root may run it; null otherwise.
    std::shared_ptr<const Descriptor> held;
    // Why root may not run it; empty when held or not found.
    std::string refusal;
};

// compiler: the argument the launcher was given, or the name a launcher was
// called by in the compiler's place. Found as the launcher finds it: a name
// with a slash from `folder` (the process's), else in each entry of the PATH
// of `environment` in order, an empty or relative one taken from `folder`.
// A launcher is passed over, as the search goes on: the launcher's own file,
// or a known launcher's program (a masquerade link or hard link to it), by
// its file. Held only when it, and every entry searched before it, are
// root's alone.
// Every place holdCompilerForRoot may look at by name for these arguments:
// the folders searched, the files of the compiler's name in them, and the
// system's folders.
[[nodiscard]] std::vector<std::string> placesSearchedFor(const std::string& compiler,
                                                         const std::map<std::string, std::string>& environment,
                                                         const std::string& folder);

[[nodiscard]] RootsLaunchedCompiler holdCompilerForRoot(const std::string& compiler,
                                                        const std::map<std::string, std::string>& environment,
                                                        const std::string& folder, const FileIdentity& launcher);

} // namespace kestrin
} // namespace tarvo
