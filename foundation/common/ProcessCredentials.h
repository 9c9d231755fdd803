// The identities a process opens files with, the resource limits a program
// run for it is held to, and whose share it spends. Files another process
// names are read only as far as that process could read them itself, though
// the reporter may run as root.
#pragma once

#include "ResourceLimits.h"

#include <sys/types.h>

#include <string>
#include <vector>

namespace tarvo {
namespace kestrin {

struct ProcessCredentials {
    // False until the ids were read: such a process is granted nothing.
    bool known = false;
    uid_t realUid = 0;
    uid_t effectiveUid = 0;
    gid_t realGid = 0;
    gid_t effectiveGid = 0;
    std::vector<gid_t> groups;
    // What a program run for the process is held to; no part of key(), as
    // they open no file.
    ResourceLimits limits;

    static ProcessCredentials ofThisProcess();

    // The ids as text, equal for equal ids: what was read for one reader is
    // served only to a reader with the same rights.
    std::string key() const;
};

// The one account of processes whose ids could not be read, in what is
// shared out by user.
constexpr uid_t kUnknownUid = static_cast<uid_t>(-1);

// Whose share a process with these ids spends.
inline uid_t shareUserOf(const ProcessCredentials& ids)
{
    return ids.known ? ids.realUid : kUnknownUid;
}

} // namespace kestrin
} // namespace tarvo
