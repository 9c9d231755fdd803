/*
 * Reads the calling process's ids, supplementary groups and resource limits into a known record,
 * and renders the ids as a blank-separated key.
 */
#include "ProcessCredentials.h"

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
        // The second call may return fewer groups than the first counted, or -1 on failure; the
        // vector is cut to what was got, or emptied.
        self.groups.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    }
    self.limits = ownResourceLimits();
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

} // namespace kestrin
} // namespace tarvo
