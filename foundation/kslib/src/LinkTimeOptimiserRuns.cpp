#include "LinkTimeOptimiserRuns.h"

#include <sstream>
#include <string>

namespace tarvo {
namespace kestrin {

namespace {

const char* const kWrapperName = "lto-wrapper";

bool holdsOptimiserSwitch(const std::string& commandLine)
{
    std::istringstream arguments(commandLine);
    std::string argument;
    while (arguments >> argument) {
        if (argument == "-fltrans" || argument == "-fwpa" || argument.rfind("-fwpa=", 0) == 0)
            return true;
    }
    return false;
}

} // namespace

bool LinkTimeOptimiserRuns::isOptimiserRun(const ProcessInformation& process)
{
    bool started = false;
    std::int32_t parent = process.ppid;
    for (int asked = 0; asked < kAncestorsAsked && !started; ++asked) {
        const auto found = _latestById.find(parent);
        if (found == _latestById.end())
            break;
        started = found->second->name == kWrapperName;
        parent = found->second->ppid;
    }
    _latestById[process.pid] = &process;
    return started || holdsOptimiserSwitch(process.cmdLine);
}

} // namespace kestrin
} // namespace tarvo
