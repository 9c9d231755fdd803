/*
 * Gives process entries a total order and an equality over pid, ppid and name, builds the
 * tool-matching view from a collected process, and formats entries and tool views as text for
 * logs.
 */
#include "ProcessInformation.h"

#include <tuple>
#include <utility>

namespace tarvo {
namespace kestrin {

bool operator<(const ProcessEntry& a, const ProcessEntry& b)
{
    // std::string compares bytes as unsigned char, a prefix first.
    return std::tie(a.pid, a.ppid, a.name) < std::tie(b.pid, b.ppid, b.name);
}

// Equality uses the same three fields as operator<, so the two agree: neither a<b nor b<a holds
// exactly when a==b.
bool operator==(const ProcessEntry& a, const ProcessEntry& b)
{
    return a.pid == b.pid && a.ppid == b.ppid && a.name == b.name;
}

bool operator!=(const ProcessEntry& a, const ProcessEntry& b)
{
    return !(a == b);
}

ToolProcessInformation::ToolProcessInformation(const std::string& name, const std::string& commandLine,
                                               const std::string& directory, const std::string& path,
                                               ProcessEnvironmentPtr env, bool flag)
    : cmdLine(commandLine), workingDir(directory), exePath(path), environment(std::move(env))
{
    setExeName(name, flag);
}

void ToolProcessInformation::setExeName(const std::string& name, bool /*flag*/)
{
    exeName = name;
}

ToolProcessInformation makeToolProcessInformation(const ProcessInformation& info)
{
    // The environment shared_ptr is copied, so both records point to one map.
    return ToolProcessInformation(info.name, info.cmdLine, info.workingDir, info.exePath,
                                  info.environment, true);
}

std::string displayName(const ProcessEntry& entry)
{
    // A process "cc" with pid 42 gives "cc(42)".
    return entry.name + "(" + std::to_string(entry.pid) + ")";
}

std::string toolProcessInformationToStr(const ToolProcessInformation& info, bool detailed)
{
    if (!detailed)
        return info.exeName;
    return info.exeName + "(" + info.workingDir + ", " + info.cmdLine + ", " + info.exePath + ")";
}

} // namespace kestrin
} // namespace tarvo
