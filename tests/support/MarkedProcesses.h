// The processes a test marked by a text in their command lines, found by a
// scan of /proc: what a run left behind, however it detached.
#pragma once

#include "ProcEntry.h"

#include <dirent.h>
#include <sys/types.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// Live or unreaped processes whose command line holds marker.
inline std::vector<pid_t> processesMarked(const std::string& marker)
{
    std::vector<pid_t> found;
    const std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    while (const dirent* entry = proc ? ::readdir(proc.get()) : nullptr) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        if (readProcEntry(std::string("/proc/") + entry->d_name + "/cmdline").find(marker) != std::string::npos)
            found.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
    }
    return found;
}

} // namespace testsupport
