// The console wizard: the whole dialogue on the terminal, from the terms of
// use to the saved report.
#pragma once

#include "AppUIEngine.h"
#include "KSLibTypes.h"

#include <string>

namespace tarvo {
namespace kestrin {

class CliEngine : public AppUIEngine {
public:
    CliEngine() = default;
    ~CliEngine() override;

    bool initialize() override;
    bool finalize() override;
    // Refusing the terms ends the process with status 0 and does not return.
    UiExitCode runWizard() override;

    bool termsAndConditions();
    bool questionnaire();
    bool projectFile();

    bool checkIfPathExists(const std::string& path) const;
    void createPath(const std::string& path) const;
    bool isValidPath(const std::string& path) const;

    // Shows the live count of detected processes until ENTER.
    void updateMonitorStatus(const std::string& heading);
    // The saving dialogue: ends with the report saved or with the user
    // giving up after a failure.
    void saveReport(const std::string& report);

private:
    UiExitCode runDialogue();
    // "ERROR: " and the result's description on standard error, and the
    // same in the log with what failed.
    void reportFailure(KSResult result, const char* what);
};

// Reads a non-empty line until it is an acceptable e-mail address.
std::string inputEmail(const std::string& prompt);

} // namespace kestrin
} // namespace tarvo
