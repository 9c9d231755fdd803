// Plain records of one observed process: its identity in a snapshot, what was
// collected about it, and the view the tool matchers work on.
#pragma once

#include "ProcessCredentials.h"
#include "ProgramLauncher.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace tarvo {
namespace kestrin {

// Environment of a process, one value per variable, ordered by name bytes.
// Records share one map rather than duplicating it.
using ProcessEnvironment = std::map<std::string, std::string>;
using ProcessEnvironmentPtr = std::shared_ptr<ProcessEnvironment>;

// A process's command line is kept up to this many bytes, as read and as
// expanded: a compiler's, long include lists and all, stays whole, while
// another user's process cannot make the reporter hold megabytes for it.
constexpr std::size_t kMaxCommandLineBytes = 128 * 1024;

struct ProcessEntry {
    std::string name;
    std::int32_t pid = 0;
    std::int32_t ppid = 0;

    ProcessEntry() = default;
    ProcessEntry(const std::string& processName, std::int32_t processId, std::int32_t parentId)
        : name(processName), pid(processId), ppid(parentId)
    {
    }

    void setSxeName(const std::string& processName) { name = processName; }
};

// Identifier first, then parent, then name: the order of the skip lists.
bool operator<(const ProcessEntry& a, const ProcessEntry& b);
bool operator==(const ProcessEntry& a, const ProcessEntry& b);
bool operator!=(const ProcessEntry& a, const ProcessEntry& b);

// A start time the kernel did not give, or that could not be told.
constexpr std::uint64_t kUnknownStartTime = ~std::uint64_t(0);

// Who a process is and whose child, beyond its number: pids are used again
// within seconds, a pid with its start time never is.
struct ProcessLineage {
    // As the kernel gives it (clock ticks after boot on Linux).
    std::uint64_t startTime = kUnknownStartTime;
    // The parent's (ppid), read while the process was still its child.
    std::uint64_t parentStartTime = kUnknownStartTime;
    // The process's own, read while it was the process of startTime.
    uid_t realUid = kUnknownUid;
};

struct ProcessInformation : ProcessEntry {
    std::string exePath;
    // The file exePath was when the process was read: a program is run again
    // for the process only when it is still that very file.
    FileIdentity exeIdentity;
    // A tool's executable, held open from when its process was read, so that
    // the very file can be run again once the process is gone; shared by
    // every record of that file. Null for other processes.
    std::shared_ptr<const Descriptor> exePin;
    std::string workingDir;
    std::string cmdLine;
    std::string rawCmdLine;
    // The first argument as the process was started with it, raw: the name
    // it was called by. Empty when unread or longer than a path may be.
    std::string argv0;
    // Its collected command line is one of a defined tool's.
    bool definedTool = false;
    // Some of the command line was dropped at a cap.
    bool cmdLineCut = false;
    // One of its arguments, whole as the process was given it, is a switch
    // only gcc's link-time optimiser gives the driver it runs (-fwpa,
    // -fwpa=N, -fltrans): the blank-joined line cannot tell, as an argument
    // may hold blanks.
    bool optimiserSwitch = false;
    // Its read was given up, held past its bound (or not made, once the run's
    // share of such reads was spent): what the record lacks was not read,
    // which does not mean the process had none of it.
    bool readCut = false;
    ProcessLineage lineage;
    ProcessEnvironmentPtr environment;
    // Whose rights the files its command line names are read with.
    ProcessCredentials credentials;
    // Whose share of the kept command lines its lines spend where its ids
    // were not read: the owner of its /proc folder, unknown as -1.
    uid_t lineOwner = kUnknownUid;

    explicit ProcessInformation(const ProcessEntry& entry) : ProcessEntry(entry) {}
};

struct ToolProcessInformation {
    std::string exeName;
    std::string cmdLine;
    std::string workingDir;
    std::string exePath;
    ProcessEnvironmentPtr environment;

    ToolProcessInformation() = default;
    ToolProcessInformation(const std::string& exeName, const std::string& cmdLine,
                           const std::string& workingDir, const std::string& exePath,
                           ProcessEnvironmentPtr environment, bool flag);

    // The flag is kept for callers written against the Windows build; it does
    // not change the stored name.
    void setExeName(const std::string& name, bool flag = true);
};

// The matching view of a collected process: the process name as reported by
// the process list (not the file name of exePath), the fields as they stand
// now, and the environment shared.
ToolProcessInformation makeToolProcessInformation(const ProcessInformation& info);

// "name(pid)", for log messages.
std::string displayName(const ProcessEntry& entry);

// The executable name alone, or with detailed "name(workingDir, cmdLine, exePath)".
std::string toolProcessInformationToStr(const ToolProcessInformation& info, bool detailed);

} // namespace kestrin
} // namespace tarvo
