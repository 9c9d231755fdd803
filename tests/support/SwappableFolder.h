// A user's project folder beside a folder only root may enter, and the swap
// that user can make while root's reporter still works in the project: the
// project moved aside and a link of the user's, to the root-only folder, put
// in its place.
#pragma once

#include "TempDirectory.h"

#include <Poco/DirectoryIterator.h>

#include <cstdlib>
#include <string>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

class SwappableFolder {
public:
    SwappableFolder()
    {
        char* resolved = ::realpath(_dir.path().c_str(), nullptr);
        _root = resolved ? resolved : _dir.path();
        std::free(resolved);
        _dir.makeDirectory("project");
        _dir.makeDirectory("rootonly");
        (void)::chmod(rootOnly().c_str(), 0700);
        const passwd* nobody = ::getpwnam("nobody");
        _usable = ::geteuid() == 0 && nobody != nullptr &&
                  ::chown(project().c_str(), nobody->pw_uid, nobody->pw_gid) == 0;
    }

    // Root, and a user nobody to own the project and the link.
    bool usable() const { return _usable; }

    // Real names, no link among them.
    std::string project() const { return _root + "/project"; }
    std::string moved() const { return _root + "/project.moved"; }
    std::string rootOnly() const { return _root + "/rootonly"; }

    bool swap() const
    {
        const passwd* nobody = ::getpwnam("nobody");
        return nobody && ::rename(project().c_str(), moved().c_str()) == 0 &&
               ::symlink(rootOnly().c_str(), project().c_str()) == 0 &&
               ::lchown(project().c_str(), nobody->pw_uid, nobody->pw_gid) == 0;
    }

    // What landed in the root-only folder, as names.
    std::string inRootOnly() const
    {
        std::string names;
        for (Poco::DirectoryIterator it(rootOnly()), end; it != end; ++it)
            names += it.name() + " ";
        return names;
    }

private:
    TempDirectory _dir;
    std::string _root;
    bool _usable = false;
};

} // namespace testsupport
