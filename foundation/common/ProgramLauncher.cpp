#include "ProgramLauncher.h"

#include "ProcessWaitTimer.h"

namespace tarvo {
namespace kestrin {

LaunchOutcome runProgram(const LaunchRequest& request)
{
    LaunchOutcome outcome;
    outcome.exitCode = runBounded(request.program, request.arguments, request.environment, request.workingDirectory,
                                  outcome.output, request.timeoutMs, request.actingFor);
    if (outcome.output.size() > request.outputLimit) {
        outcome.output.resize(request.outputLimit);
        outcome.truncated = true;
    }
    outcome.stopped = outcome.exitCode >= 256;
    return outcome;
}

} // namespace kestrin
} // namespace tarvo
