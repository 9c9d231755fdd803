// How the source-control discoverers run a program: in a given directory,
// answering its exit code and what it wrote.
#pragma once

#include "ProcessCredentials.h"

#include <string>
#include <utility>
#include <vector>

namespace tarvo {
namespace kestrin {

class ICommandLineHelper {
public:
    // A child that did not end by itself (killed at the deadline, or by any
    // other signal) reads this plus the signal: never a code a program
    // answers, so such a run is never taken for an answer.
    static constexpr int kEndedBySignal = 256;
    static bool endedBySignal(int exitCode) { return exitCode >= kEndedBySignal; }

    virtual ~ICommandLineHelper() = default;

    // The exit code and the program's standard output and standard error,
    // interleaved as written. Run for a monitored process (actingFor), the
    // program runs with its ids as the foundation's launcher decides.
    [[nodiscard]] virtual std::pair<int, std::string>
    executeCommandline(const std::string& program, const std::vector<std::string>& arguments,
                       const std::string& directory, const ProcessCredentials* actingFor = nullptr) const = 0;
};

} // namespace kestrin
} // namespace tarvo
