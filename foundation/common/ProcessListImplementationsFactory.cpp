/*
 * Builds the process list for the build platform: the Linux list on Linux, otherwise the Solaris
 * 10 list with a default /proc source. Any other platform fails at compile time.
 */
#include "ProcessListImplementationsFactory.h"

#if defined(__linux__)
#include "ProcessListImplementation_Linux.h"
#elif defined(__sun)
#include "ProcessListImplementation_Solaris10.h"
#else
#error "No process list for this platform"
#endif

namespace tarvo {
namespace kestrin {

std::unique_ptr<ProcessListInterface> ProcessListImplementationsFactory::createImplementation(
    std::shared_ptr<ProcessTraitsInfo> traitsInfo)
{
#if defined(__linux__)
    return std::make_unique<LinuxProcessList>(std::move(traitsInfo));
#else
    return std::make_unique<solaris::Solaris10ProcessList>(std::move(traitsInfo));
#endif
}

} // namespace kestrin
} // namespace tarvo
