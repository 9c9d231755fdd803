// The values that cross between the analysis library and its caller: result
// codes, the report selector and the records the wizards fill in.
#pragma once

#include <string>

namespace tarvo {
namespace kestrin {

// Carries a core::error::ErrorCode; a plain integer so codes from below pass
// through unchanged.
typedef unsigned long KSResult;

// 0 and 2 (a warning) count as success.
bool isSuccess(KSResult result);
bool isFailure(KSResult result);
// The monitor's stop overran its bound, a failure all the same: the library
// keeps what was captured until then, and the run may go on with it.
bool isLateMonitorStop(KSResult result);

enum ReportFormat {
    kHtmlReport = 0,
    kPlainTextReport = 1,
    kJsonReport = 2
};

// The user's answers to the questionnaire; `spare` is carried but never used.
struct Questionnaire {
    std::string companyName;
    std::string companyLocation;
    std::string country;
    std::string contactName;
    std::string contactEmail;
    std::string spare;
    std::string virtualMachine;

    // Writes the reason of a refusal into *error when error is not null.
    bool validate(std::string* error) const;
};

// The project file or build script the user named; empty when none.
struct ProjectFile {
    std::string path;

    // Writes the outcome into *error when error is not null; an empty path
    // is accepted.
    bool validate(std::string* error) const;
};

struct LoggingSettings {
    std::string logLevel;
    std::string logFilePath;
};

// level as given when it names "warning", "debug", "error", "trace" or
// "information" in any case; "none" for anything else.
std::string acceptedLogLevel(const std::string& level);

} // namespace kestrin
} // namespace tarvo
