// A file system of a few kilobytes where a test wants one, in a child with a
// mount namespace of its own, so that nothing of it outlives the child.
#pragma once

#include "ChildAnswer.h"

#include <functional>
#include <string>

#include <sched.h>
#include <sys/mount.h>

namespace testsupport {

// Runs check in a child with a mount namespace of its own, in which
// directory is a file system of 64 KiB; the child's answer is what check
// returns, empty when all was as expected. "unsupported" when the host lets
// no such file system be made.
inline std::string onASmallFileSystem(const std::string& directory, const std::function<std::string()>& check)
{
    return answerOfChild([&] {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", directory.c_str(), "tmpfs", 0, "size=64k") != 0)
            return std::string("unsupported");
        return check();
    });
}

} // namespace testsupport
