// The ids a process of the unprivileged user `nobody` runs with, as the
// monitor reads them: whom the tests act for when they play another user.
#pragma once

#include "ProcessCredentials.h"

#include <pwd.h>

namespace testsupport {

// Unknown ids, which admit nothing, when the host has no such user.
inline tarvo::kestrin::ProcessCredentials nobodyCredentials()
{
    tarvo::kestrin::ProcessCredentials ids;
    const passwd* user = ::getpwnam("nobody");
    if (user == nullptr)
        return ids;
    ids.known = true;
    ids.realUid = ids.effectiveUid = user->pw_uid;
    ids.realGid = ids.effectiveGid = user->pw_gid;
    ids.groups = {user->pw_gid};
    return ids;
}

// A user and group of one number that no account and no other test has:
// what its processes do counts against no one else's.
inline tarvo::kestrin::ProcessCredentials userOfItsOwn(uid_t id)
{
    tarvo::kestrin::ProcessCredentials ids;
    ids.known = true;
    ids.realUid = ids.effectiveUid = id;
    ids.realGid = ids.effectiveGid = id;
    ids.groups = {id};
    return ids;
}

} // namespace testsupport
