// The ids, limits and lineage of a Linux process, from its status, limits and
// stat records.
#include "ProcessListImplementation_Linux.h"

#include "Descriptor.h"
#include "ProcStatRecord.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace tarvo {
namespace kestrin {

namespace {

// The numbers of the status record's line `name`, e.g. "Uid:\t0\t0\t0\t0".
// The kernel escapes the process name, so no line can be forged by it.
bool statusNumbers(const std::string& status, const std::string& name, std::vector<unsigned long>& numbers)
{
    const std::string key = name + ":";
    std::string::size_type start = 0;
    while (start < status.size()) {
        std::string::size_type end = status.find('\n', start);
        if (end == std::string::npos)
            end = status.size();
        if (status.compare(start, key.size(), key) == 0) {
            const std::string line(status, start + key.size(), end - start - key.size());
            const char* p = line.c_str();
            for (char* next = nullptr;; p = next) {
                const unsigned long value = std::strtoul(p, &next, 10);
                if (next == p)
                    break;
                numbers.push_back(value);
            }
            return true;
        }
        start = end + 1;
    }
    return false;
}

} // namespace

bool LinuxProcessList::readCredentials(pid_t pid, ProcessCredentials& credentials)
{
    char path[32];
    std::snprintf(path, sizeof(path), "%d/status", static_cast<int>(pid));
    std::string status;
    if (!procfs::readWholeFile(walkPosition().rootFd, path, status))
        return false;
    // Real, effective, saved and file-system ids, in that order.
    std::vector<unsigned long> uids;
    std::vector<unsigned long> gids;
    std::vector<unsigned long> groups;
    if (!statusNumbers(status, "Uid", uids) || uids.size() < 2 || !statusNumbers(status, "Gid", gids) ||
        gids.size() < 2 || !statusNumbers(status, "Groups", groups))
        return false;
    credentials = ProcessCredentials();
    credentials.realUid = static_cast<uid_t>(uids[0]);
    credentials.effectiveUid = static_cast<uid_t>(uids[1]);
    credentials.realGid = static_cast<gid_t>(gids[0]);
    credentials.effectiveGid = static_cast<gid_t>(gids[1]);
    credentials.groups.assign(groups.begin(), groups.end());
    credentials.known = true;
    return true;
}

void LinuxProcessList::readLimits(pid_t pid, ProcessCredentials& credentials)
{
    // Unread, a program run for the process is held to modest limits.
    char path[32];
    std::snprintf(path, sizeof(path), "%d/limits", static_cast<int>(pid));
    std::string limits;
    if (procfs::readWholeFile(walkPosition().rootFd, path, limits))
        credentials.limits = parseProcLimits(limits);
}

std::uint64_t LinuxProcessList::startTimeOf(pid_t pid) const
{
    if (pid <= 0)
        return kUnknownStartTime;
    const Descriptor fd(openProcessFile(pid, "stat"));
    char buffer[kStatRecordBufferSize];
    const ssize_t length =
        fd ? procread::call([&] { return ::read(fd.get(), buffer, sizeof(buffer) - 1); }) : -1;
    if (length <= 0)
        return kUnknownStartTime;
    buffer[length] = '\0';
    ProcStatRecord record;
    return record.parse(buffer, static_cast<std::size_t>(length)) ? record.startTime : kUnknownStartTime;
}

ProcessLineage LinuxProcessList::readLineage(pid_t pid, const ProcessEntry& entry)
{
    ProcessLineage lineage;
    if (_walkedStartTime == kUnknownStartTime)
        return lineage;
    lineage.startTime = _walkedStartTime;
    ProcessCredentials ids;
    const bool idsRead = readCredentials(pid, ids);
    // Whose read it is, should the process hold it.
    if (idsRead)
        procread::identify(ids.realUid, entry.name);
    const std::uint64_t parentStart = startTimeOf(entry.ppid);
    // Read again: while its pid and start time read the same, it is the very
    // process, alive throughout, so no other took its number meanwhile; while
    // it has the same parent, that parent was alive throughout too (an
    // orphan is given another at once), so the start time read is its.
    char buffer[kStatRecordBufferSize];
    ProcStatRecord now;
    if (!readStat(pid, buffer, now) || now.startTime != _walkedStartTime || now.ppid != entry.ppid)
        return lineage;
    lineage.parentStartTime = parentStart;
    if (idsRead)
        lineage.realUid = ids.realUid;
    return lineage;
}

} // namespace kestrin
} // namespace tarvo
