// The console wizard's texts, one constant per line of the dialogue.
#pragma once

namespace tarvo {
namespace kestrin {
namespace messages {

// Each of these is defined in Messages.cpp as a const pointer to a string literal, so it stays
// valid for the whole run and can be kept without copying.
extern const char* const greeting;
extern const char* const acceptConditions;
extern const char* const quitMessage;
extern const char* const questionnaireCompanyName;
extern const char* const questionnaireCompanyBranch;
extern const char* const questionnaireCountryName;
extern const char* const questionnaireContactName;
extern const char* const questionnaireContactEmail;
extern const char* const questionnaireInputInvalidEmail;
extern const char* const questionnaireIsVM;
// This and the next one are the two halves of one line, printed around the rejected text.
extern const char* const questionnaireValidationFail_1;
extern const char* const questionnaireValidationFail_2;
extern const char* const questionnaireInputRetry;
extern const char* const projectFileInput;
extern const char* const projectFileRequest;
extern const char* const projectFileInvalid;
extern const char* const processMonitorActivation;
extern const char* const pressEnter;
extern const char* const errorSystemInfo;
extern const char* const errorMessagePrefix;
extern const char* const processMonitorWait;
// This and the next one are printed around the count of detected processes, followed by the time
// of the last detection.
extern const char* const monitoringStatus_1;
extern const char* const monitoringStatus_2;
extern const char* const dataProcessingWait;
extern const char* const dataProcessingDone;
extern const char* const monitorStopLate;
// The header starts with a blank line and is followed by the y/n question on the next line.
extern const char* const noToolsWereDetectedHeader;
extern const char* const noToolsWereDetectedRequest;
extern const char* const dataProcessingCompleted;
extern const char* const reportSaveToFile;
extern const char* const reportFileNameRequest;
extern const char* const inputPrompt;
// A base name only; any extension or directory is added where the report is saved.
extern const char* const defaultReportFileName;
extern const char* const reportSaveinvalidPathSpecified;
extern const char* const reportSaveFileOperationFail;
extern const char* const reportSaveSuccess;
extern const char* const reportOverwriteRequest;
extern const char* const reportPathIsSymbolicLink;
extern const char* const reportCreateDirectoryRequest;
extern const char* const failedToSaveReport;
extern const char* const inputEnded;
// Ends without a newline, because the wizard then waits for ENTER on the same line.
extern const char* const goodbye;

// The address that reports and enquiries go to; a build setting.
extern const char* const vendorEmail;

} // namespace messages
} // namespace kestrin
} // namespace tarvo
