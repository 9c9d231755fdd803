#include "NetworkInterfaceInfo.h"

#include <unistd.h>

#include <cstdio>

namespace tarvo {
namespace kestrin {
namespace core {

bool NetworkInterfaceInfo::getAdaptersMacList(std::vector<std::string>& list) const
{
    return getMacList(list);
}

bool getMacList(std::vector<std::string>& list)
{
    const std::string text = formatHostId(gethostid());
    if (!text.empty())
        list.push_back(text);
    return true;
}

std::string formatHostId(long hostId)
{
    if (hostId == -1)
        return std::string();
    // The identifier is 32 bits wide; where long is wider it may arrive
    // sign-extended, which must not widen the text.
    const unsigned long value = static_cast<unsigned long>(hostId) & 0xffffffffUL;
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%08lx", value);
    return buffer;
}

} // namespace core
} // namespace kestrin
} // namespace tarvo
