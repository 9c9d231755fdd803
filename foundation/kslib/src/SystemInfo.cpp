/*
 * Answers the report's questions about the host by passing each one straight to SystemInfoNative.
 * The virtual-machine question goes to no platform call and answers an empty string.
 */
#include "SystemInfo.h"

#include "SystemInfoNative.h"

namespace tarvo {
namespace kestrin {
namespace core {

std::string SystemInfo::getType() const
{
    return native::SystemInfoNative::getType();
}

std::string SystemInfo::getVersion() const
{
    return native::SystemInfoNative::getVersion();
}

std::string SystemInfo::getArchitecture() const
{
    return native::SystemInfoNative::getArchitecture();
}

std::string SystemInfo::isVMGuest() const
{
    return std::string();
}

} // namespace core
} // namespace kestrin
} // namespace tarvo
