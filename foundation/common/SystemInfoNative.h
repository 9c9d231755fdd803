// Operating system type, version and processor architecture of the host for
// the report: the portable answers from POCO, the architecture from the
// platform itself.
#pragma once

#include <string>

namespace tarvo {
namespace kestrin {
namespace core {

class SystemInfoPoco {
public:
    static std::string getType();
    static std::string getVersion();
    static std::string getArchitecture();
    static std::string isVMGuest();
};

namespace native {

class SystemInfoNative {
public:
    static std::string getType();
    static std::string getVersion();
    // The instruction-set architecture name, or "N/A" when the platform cannot tell.
    static std::string getArchitecture();
    static std::string isVMGuest();
};

// The platform's architecture query, shaped like the Solaris call: fills
// buffer with the value cut to size - 1 bytes and NUL-terminated, and answers
// the size the complete value needs (its NUL included), or -1 on failure.
// One implementation per platform.
long queryArchitecture(char* buffer, long size);

// Lets tests put a stand-in for queryArchitecture in place; answers the one
// it replaces. Not for concurrent use with getArchitecture.
using ArchitectureQuery = long (*)(char* buffer, long size);
ArchitectureQuery setArchitectureQuery(ArchitectureQuery query);

} // namespace native
} // namespace core
} // namespace kestrin
} // namespace tarvo
