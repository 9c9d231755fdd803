// Whether a child's exec is done. An exec lets go of the parent's memory
// (which ends a vfork's wait) and closes the descriptors marked to close
// before it lays the new program out: a walk in between meets a process with
// no arguments yet and leaves it for the next walk.
#pragma once

#include "ProcStatRecord.h"

#include <sys/types.h>

#include <fstream>
#include <iterator>
#include <string>

namespace testsupport {

// The stat record of `pid` shows its program laid out, or the process has
// ended.
inline bool execDone(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    tarvo::kestrin::ProcStatRecord record;
    return !record.parse(text.c_str(), text.size()) || record.state == 'Z' || record.state == 'X' ||
           !record.programImage().absent();
}

} // namespace testsupport
