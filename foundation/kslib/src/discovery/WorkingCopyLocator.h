// Finds the working copy a folder lies in: the nearest folder at or above it
// that holds one of the configured markers (".git", ".svn", "CVS"), and
// whether root owns everything from the folder up to that marker. Judged on
// descriptors, going up by "..", so that what is judged is what a program
// started in the folder finds, not what a name led to a moment before.
#pragma once

#include "ProgramLauncher.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace tarvo {
namespace kestrin {

class WorkingCopyLocator {
public:
    struct WorkingCopy {
        // The folder holding the marker; unknown when there is none up to
        // the root, or when the folder could not be opened.
        FileIdentity root;
        // Empty when root owns every folder from the given one up to the
        // marker (up to "/" when there is none) and the marker itself, which
        // is no link; otherwise why not.
        std::string whyNotRootsOwn;
        // False when no folder of that name can be opened at all, links
        // followed: nothing can run there.
        bool exists = true;
    };

    // Names looked for in every folder, byte for byte, of any type. Given
    // before the first walk (a new name forgets what was found).
    void addMarker(const std::string& name);

    // Every name on the way to directory is opened without following links
    // (a link refuses it). Folders are remembered by identity for the
    // locator's life, so that many folders below one parent cost one walk
    // through it; a locator lives for one stage run.
    [[nodiscard]] WorkingCopy locate(const std::string& directory) const;

private:
    using FolderKey = std::pair<dev_t, ino_t>;

    std::vector<std::string> _markers;
    mutable std::map<FolderKey, WorkingCopy> _known;
};

} // namespace kestrin
} // namespace tarvo
