// What the report says about the host's operating system and processor.
#pragma once

#include <string>

namespace tarvo {
namespace kestrin {
namespace core {

class SystemInfo {
public:
    std::string getType() const;
    std::string getVersion() const;
    // "N/A" when the platform does not tell.
    std::string getArchitecture() const;
    // Always empty: nothing asks whether the host is a virtual machine.
    std::string isVMGuest() const;
};

} // namespace core
} // namespace kestrin
} // namespace tarvo
