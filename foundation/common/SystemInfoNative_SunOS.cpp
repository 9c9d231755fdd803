#include "SystemInfoNative.h"

#include <sys/systeminfo.h>

namespace tarvo {
namespace kestrin {
namespace core {
namespace native {

long queryArchitecture(char* buffer, long size)
{
    return sysinfo(SI_ARCHITECTURE, buffer, size);
}

} // namespace native
} // namespace core
} // namespace kestrin
} // namespace tarvo
