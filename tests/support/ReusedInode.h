// Makes a file take the number of one just removed, as another user can in a
// folder both may write: what a version probe must never take for the file a
// process ran.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

// Removes `path` and creates files beside it until one gets its inode number
// (ext4 hands it out again at once); that one is renamed to `path`, holds
// `content` and is executable. False, with `path` absent, when no try got it.
inline bool replaceTakingItsNumber(const std::string& path, const std::string& content)
{
    struct stat removed {};
    if (::stat(path.c_str(), &removed) != 0 || ::unlink(path.c_str()) != 0)
        return false;
    const std::string stem = path + ".taker-";
    bool taken = false;
    int tries = 0;
    for (; tries < 64 && !taken; ++tries) {
        const std::string candidate = stem + std::to_string(tries);
        std::ofstream(candidate) << content;
        struct stat made {};
        taken = ::stat(candidate.c_str(), &made) == 0 && made.st_ino == removed.st_ino && made.st_dev == removed.st_dev;
        if (taken)
            taken = ::chmod(candidate.c_str(), 0755) == 0 && ::rename(candidate.c_str(), path.c_str()) == 0;
    }
    for (int i = 0; i < tries; ++i)
        ::unlink((stem + std::to_string(i)).c_str());
    return taken;
}

} // namespace testsupport
