// Finds the working copy a folder lies in: the nearest folder at or above it
// that holds one of the configured markers (".git", ".svn", "CVS"), and
// whether root alone can have made or moved everything a command started
// there finds by name. Judged on what a stat finds from "/" down, links not
// followed, asked of an opener of our own ids (a folder on a file system that
// stopped answering holds that, never us), and answered with the folder's
// identity, so that a command enters what was judged, not what a name leads
// to a moment later.
#pragma once

#include "OpenerService.h"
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
        // Empty when every folder from "/" down to the marker and on to the
        // given one is root's and writable by no one else, and the marker is
        // root's and no link (up to "/" when there is none); a sticky folder
        // on the way counts where the next folder in it is root's, as for a
        // program root runs. Otherwise why not, naming the first folder
        // from the top that does not count.
        std::string whyNotRootsOwn;
        // False when no folder of that name can be opened at all, links
        // followed (or its file system held a look): nothing can run there.
        bool exists = true;
        // The given folder as the walk found it; unknown when it could not
        // be reached.
        FileIdentity folder;
    };

    // Names looked for in every folder, byte for byte, of any type. Given
    // before the first walk (a new name forgets what was found).
    void addMarker(const std::string& name);

    // Every name on the way to directory (a relative one from our folder) is
    // looked at without following links (a link refuses it). What markers a
    // folder holds is remembered by its identity for the locator's life,
    // which is one stage run: only whoever may write to a folder can change
    // that, and a folder others may write to is refused anyway.
    [[nodiscard]] WorkingCopy locate(const std::string& directory) const;

private:
    using FolderKey = std::pair<dev_t, ino_t>;

    // The first marker a folder holds; an empty name: none.
    struct Marker {
        std::string name;
        // Empty when it is root's and no link; otherwise why not.
        std::string whyNotRootsOwn;
        // It could not be examined: the working copy is not known.
        bool unknown = false;
    };

    // The looks at the folder's markers, in the order of _markers.
    [[nodiscard]] const Marker& markerIn(const OpenerService::FileLook& folder,
                                         const OpenerService::FileLook* markers) const;

    std::vector<std::string> _markers;
    mutable std::map<FolderKey, Marker> _known;
};

} // namespace kestrin
} // namespace tarvo
