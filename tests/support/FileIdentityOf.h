// The identity of a file as the reporter reads it of a process's executable:
// number, birth and change, so that a later file of the number is told apart.
#pragma once

#include "ProgramLauncher.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

namespace testsupport {

// Unknown when the path leads nowhere.
inline tarvo::kestrin::FileIdentity fileIdentityOf(const std::string& path)
{
    struct statx status {};
    if (::statx(AT_FDCWD, path.c_str(), 0, tarvo::kestrin::kFileIdentityStatxMask, &status) != 0)
        return tarvo::kestrin::FileIdentity();
    return tarvo::kestrin::fileIdentityOf(status);
}

} // namespace testsupport
