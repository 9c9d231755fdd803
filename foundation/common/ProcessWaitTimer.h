// What callers not yet moved to runProgram still name: the bound under its
// old name and the old way to run a program, both over ProgramLauncher.
#pragma once

#include "ProcessCredentials.h"
#include "ProgramLauncher.h"

#include <map>
#include <string>
#include <vector>

namespace tarvo {
namespace kestrin {

struct ProcessWaitTimer {
    static constexpr long kTimeoutMs = kProgramTimeoutMs;
};

// Runs the program as runProgram does (workingDirectory as the request's
// folder) and answers its exit code; output receives what it wrote, at most
// the default limit. runProgram's exceptions pass.
int runBounded(const std::string& program, const std::vector<std::string>& arguments,
               const std::map<std::string, std::string>& environment, const std::string& workingDirectory,
               std::string& output, long timeoutMs = kProgramTimeoutMs, const ProcessCredentials* actingFor = nullptr);

} // namespace kestrin
} // namespace tarvo
