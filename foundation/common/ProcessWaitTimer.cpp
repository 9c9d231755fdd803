#include "ProcessWaitTimer.h"

namespace tarvo {
namespace kestrin {

int runBounded(const std::string& program, const std::vector<std::string>& arguments,
               const std::map<std::string, std::string>& environment, const std::string& workingDirectory,
               std::string& output, long timeoutMs, const ProcessCredentials* actingFor)
{
    LaunchRequest request;
    request.program = program;
    request.arguments = arguments;
    request.environment = environment;
    request.workingDirectory = workingDirectory;
    request.actingFor = actingFor;
    request.timeoutMs = timeoutMs;
    LaunchOutcome outcome = runProgram(request);
    output.swap(outcome.output);
    return outcome.exitCode;
}

} // namespace kestrin
} // namespace tarvo
