#include "ProcessCredentials.h"

#include <algorithm>

#include <unistd.h>

namespace tarvo {
namespace kestrin {

ProcessCredentials ProcessCredentials::ofThisProcess()
{
    ProcessCredentials self;
    self.known = true;
    self.realUid = ::getuid();
    self.effectiveUid = ::geteuid();
    self.realGid = ::getgid();
    self.effectiveGid = ::getegid();
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        self.groups.resize(static_cast<std::size_t>(count));
        const int got = ::getgroups(count, self.groups.data());
        self.groups.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    }
    return self;
}

std::string ProcessCredentials::key() const
{
    if (!known)
        return "?";
    std::string text = std::to_string(realUid) + ' ' + std::to_string(effectiveUid) + ' ' + std::to_string(realGid) +
                       ' ' + std::to_string(effectiveGid);
    for (gid_t group : groups)
        text += ' ' + std::to_string(group);
    return text;
}

bool ProcessCredentials::mayRead(const struct stat& file) const
{
    return admits(file, S_IRUSR, S_IRGRP, S_IROTH);
}

bool ProcessCredentials::maySearch(const struct stat& directory) const
{
    return admits(directory, S_IXUSR, S_IXGRP, S_IXOTH);
}

bool ProcessCredentials::admits(const struct stat& file, mode_t ownerBit, mode_t groupBit, mode_t otherBit) const
{
    if (!known)
        return false;
    // The kernel's order: the owner's bits alone decide for the owner, the
    // group's for a member, the others' for everyone else.
    const auto admitted = [&](uid_t uid, gid_t gid) {
        if (uid == 0)
            return true;
        if (uid == file.st_uid)
            return (file.st_mode & ownerBit) != 0;
        const bool member =
            gid == file.st_gid || std::find(groups.begin(), groups.end(), file.st_gid) != groups.end();
        if (member)
            return (file.st_mode & groupBit) != 0;
        return (file.st_mode & otherBit) != 0;
    };
    return admitted(realUid, realGid) && admitted(effectiveUid, effectiveGid);
}

} // namespace kestrin
} // namespace tarvo
