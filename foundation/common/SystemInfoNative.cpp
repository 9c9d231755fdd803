#include "SystemInfoNative.h"

#include <Poco/Environment.h>

#include <cstring>

namespace tarvo {
namespace kestrin {
namespace core {

std::string SystemInfoPoco::getType()
{
    return Poco::Environment::osName();
}

std::string SystemInfoPoco::getVersion()
{
    return Poco::Environment::osVersion();
}

std::string SystemInfoPoco::getArchitecture()
{
    return Poco::Environment::osArchitecture();
}

std::string SystemInfoPoco::isVMGuest()
{
    return std::string();
}

namespace native {

namespace {
const long kArchitectureBufferSize = 128;
ArchitectureQuery architectureQuery = &queryArchitecture;
} // namespace

ArchitectureQuery setArchitectureQuery(ArchitectureQuery query)
{
    const ArchitectureQuery previous = architectureQuery;
    architectureQuery = query ? query : &queryArchitecture;
    return previous;
}

std::string SystemInfoNative::getType()
{
    return SystemInfoPoco::getType();
}

std::string SystemInfoNative::getVersion()
{
    return SystemInfoPoco::getVersion();
}

std::string SystemInfoNative::getArchitecture()
{
    char buffer[kArchitectureBufferSize] = {};
    if (architectureQuery(buffer, kArchitectureBufferSize) == -1)
        return "N/A";
    // The answer is the size the whole value needs, not what the buffer holds:
    // read only up to the NUL, and never past the last byte that can precede one.
    return std::string(buffer, strnlen(buffer, kArchitectureBufferSize - 1));
}

std::string SystemInfoNative::isVMGuest()
{
    return SystemInfoPoco::isVMGuest();
}

} // namespace native
} // namespace core
} // namespace kestrin
} // namespace tarvo
