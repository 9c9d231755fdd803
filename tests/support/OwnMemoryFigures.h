// This process's own memory and input figures from /proc/self, for the
// benchmarks that report what a run cost.
#pragma once

#include "SanitizedBuild.h"

#include <cstdlib>

#include <fstream>
#include <string>

namespace testsupport {

// Under AddressSanitizer freed memory waits in a quarantine of hundreds of
// megabytes and every block carries red zones, and under ThreadSanitizer
// every block has its shadow: a peak then tells nothing of the code's own.
constexpr bool kPeaksMeaningful = !kSanitizedBuild;

// The number after `key` on its line of a /proc/self file such as "status"
// ("VmRSS:", "VmHWM:", in kB) or "io"; -1 when missing.
inline long procSelfValue(const char* file, const std::string& key)
{
    std::ifstream in(std::string("/proc/self/") + file);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + key.size());
    return -1;
}

// Starts the peak resident set ("VmHWM:") afresh from the current one.
inline void resetPeakResident()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

} // namespace testsupport
