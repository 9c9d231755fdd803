// Compiler launchers (`ccache cc -c a.c`): on a cache hit no compiler runs,
// so the launcher's own process stands for the compiler's run. Only the form
// `launcher compiler args...` is understood.
#pragma once

#include "ProcessInformation.h"
#include "ToolTraitsClass.h"

#include <string>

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
// other process. argv0 is the process's raw first argument, empty when
// unknown.
bool findLaunchedCompiler(const ToolTraitsCollection& collection, const ToolProcessInformation& process,
                          const std::string& argv0, ToolTraitsCollection::iterator& found,
                          LaunchedCompiler& launched);

} // namespace kestrin
} // namespace tarvo
