// The folder that the reporter creates a file in (a report, its temporary, a
// log), reached from "/" one component at a time on descriptors: whatever is
// renamed or swapped for a link after a component was opened cannot send the
// file anywhere else, and the file is then made relative to the descriptor.
#pragma once

#include "Descriptor.h"

#include <string>

namespace tarvo {
namespace kestrin {

struct FolderWalk {
    Descriptor folder; // an O_PATH descriptor of the folder; none on failure
    int error = 0;     // the errno of a failure
    std::string reason; // a failure for the user, naming where the walk stopped
    bool othersLink = false; // stopped at a link another user made or could have moved
};

enum class MissingFolders {
    kFail,
    kCreate // made on their parent's descriptor, 0777 less the umask
};

// A relative path starts from the current folder, opened once. No component
// is followed as a link unless nobody else could have put it there: root or
// this process's effective user owns the link, and the folder it sits in is
// root's or ours and writable by no one else (in a sticky folder only a link
// of root's counts). Its target is then walked the same way, 40 links at
// most, ELOOP beyond; any other link on the way fails with EACCES and says
// so. The empty path is the current folder.
[[nodiscard]] FolderWalk walkToFolder(const std::string& path, MissingFolders missing = MissingFolders::kFail);

// Where the folder held by fd is now, as the kernel names it: a folder moved
// after the walk is named where it went. Empty when the kernel cannot say.
[[nodiscard]] std::string currentNameOf(int folder);

// A path cut after its last separator: "a/b/c" into "a/b/" and "c", "c" into
// "" and "c", "a/" into "a/" and "".
struct FolderAndName {
    std::string folder;
    std::string name;
};
[[nodiscard]] FolderAndName splitAtLastSeparator(const std::string& path);

// name in folder, with one separator between them.
[[nodiscard]] std::string joinedName(const std::string& folder, const std::string& name);

} // namespace kestrin
} // namespace tarvo
