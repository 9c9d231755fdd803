// The processes a test marked by a text in their command lines, found by a
// scan of /proc: what a run left behind, however it detached. Another
// process of the host may hold a read of its command line for good: each is
// read as the reporter reads one, bounded, and one held is passed over.
#pragma once

#include "ProcEntry.h"
#include "ProcessReads.h"
#include "ReaderPool.h"

#include <dirent.h>
#include <sys/types.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// Live or unreaped processes whose command line holds marker.
inline std::vector<pid_t> processesMarked(const std::string& marker)
{
    namespace procread = tarvo::kestrin::procread;
    std::vector<pid_t> listed;
    {
        const std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
        while (const dirent* entry = proc ? ::readdir(proc.get()) : nullptr)
            if (entry->d_name[0] >= '1' && entry->d_name[0] <= '9')
                listed.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
    }
    std::vector<pid_t> found;
    std::size_t next = 0;
    tarvo::kestrin::ReaderPool scan("MarkedScan", 1, nullptr);
    tarvo::kestrin::ReaderPool::Job job;
    job.read = [&](tarvo::kestrin::ProcFsProcessList*) {
        while (next < listed.size()) {
            const pid_t pid = listed[next++];
            const procread::ProcessRead read(-1, pid);
            const std::string line =
                procread::call([pid] { return readProcEntry("/proc/" + std::to_string(pid) + "/cmdline"); });
            if (line.find(marker) != std::string::npos)
                found.push_back(pid);
        }
    };
    job.resumes = true;
    const auto batch = std::make_shared<tarvo::kestrin::ReaderPool::Batch>();
    scan.post(std::move(job), batch);
    batch->wait();
    return found;
}

} // namespace testsupport
