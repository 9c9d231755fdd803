/*
 * Defines the console wizard's texts that Messages.h declares. The vendor address comes from the
 * KESTRIN_VENDOR_EMAIL build setting, with a fallback when the build gives none, and that address
 * appears both as vendorEmail and inside the goodbye text.
 */
#include "Messages.h"

#ifndef KESTRIN_VENDOR_EMAIL
// Used only when the build defines no address of its own.
#define KESTRIN_VENDOR_EMAIL "kestrin-reports@example.com"
#endif

namespace tarvo {
namespace kestrin {
namespace messages {

// Comes from the same macro as the address inside goodbye, so the two always agree.
const char* const vendorEmail = KESTRIN_VENDOR_EMAIL;

// The full terms shown before acceptConditions. The text starts with two blank lines and ends with
// a newline, so the prompt starts on a new line.
const char* const greeting =
    "\n"
    "\n"
    "Kestrin (KS) is a utility that analyses the system build environment and\n"
    "creates a report for internal and external use. KS does not transmit any\n"
    "information without your explicit permission. You may review and edit the\n"
    "report before submitting it to Quillmark.\n"
    "\n"
    "[* What Type of Information does KS collect? *]\n"
    "\n"
    "1. Contact details. These are needed only if you request an evaluation:\n"
    "   a) company name;\n"
    "   b) company location;\n"
    "   c) country;\n"
    "   d) contact name;\n"
    "   e) contact e-mail address;\n"
    "   f) whether the host is a virtual machine.\n"
    "2. System information: the type, version and architecture of the\n"
    "   operating system and an identifier of the host.\n"
    "3. Build information: the build tools, continuous integration servers and\n"
    "   development environments that take part in your build or are found on\n"
    "   the host.\n"
    "4. Compiler information: the compilers that take part in your build, their\n"
    "   versions, command-line options, include paths and the libraries found\n"
    "   through them.\n"
    "5. Version control system: the source-control systems found in the\n"
    "   directories of your build, with their versions.\n"
    "\n"
    "[* Do I have the right to edit the Report? *]\n"
    "\n"
    "Yes. The report is a plain text file that stays on your host. You may read\n"
    "it, remove any detail you do not wish to share, or decide not to send it\n"
    "at all. The checksum line at its end tells whether the text was changed.\n"
    "\n"
    "[* How is the collected information used? *]\n"
    "\n"
    "The information is used only to evaluate how well our products fit your\n"
    "build environment and to prepare an offer or an evaluation for you. It is\n"
    "not used for any other purpose.\n"
    "\n"
    "[* Sharing your personal information *]\n"
    "\n"
    "We do not sell, rent or lease the information you send us. It is shared\n"
    "only with the staff who prepare your evaluation, and never with third\n"
    "parties without your consent, unless the law requires us to do so.\n"
    "\n"
    "[* Security of Your Personal Information *]\n"
    "\n"
    "We protect the information you send us from unauthorised access, use and\n"
    "disclosure. Reports are kept on systems with restricted access and are\n"
    "deleted when they are no longer needed for your evaluation.\n"
    "\n"
    "[* LEGAL DISCLAIMER *]\n"
    "\n"
    "KS is provided \"as is\", without warranty of any kind, express or implied,\n"
    "including but not limited to the warranties of merchantability, fitness\n"
    "for a particular purpose and non-infringement. In no event shall the\n"
    "authors or copyright holders be liable for any claim, damages or other\n"
    "liability arising from, out of or in connection with KS or its use.\n"
    "\n"
    "[* APPLICABLE LAW *]\n"
    "\n"
    "These terms are governed by the laws of the country in which the vendor\n"
    "has its registered office, without regard to its conflict of law rules.\n"
    "\n";

// Every yes/no prompt ends in "(y/n): " without a newline, so the answer is typed on the same
// line.
const char* const acceptConditions = "Do you agree with these terms and wish to continue? (y/n): ";
const char* const quitMessage = "Quitting...";
// The contact-detail prompts end in ": " without a newline, so the user types the answer right
// after the prompt.
const char* const questionnaireCompanyName = "Company name: ";
const char* const questionnaireCompanyBranch = "Company location: ";
const char* const questionnaireCountryName = "Country: ";
const char* const questionnaireContactName = "Contact name: ";
const char* const questionnaireContactEmail = "Contact e-mail: ";
const char* const questionnaireInputInvalidEmail = "Invalid e-mail address.";
const char* const questionnaireIsVM = "Is host a virtual machine? (y/n): ";
// The two halves enclose the rejected text: _1, the text, then _2, which closes the bracket and
// ends the line.
const char* const questionnaireValidationFail_1 = "Invalid data specified (";
const char* const questionnaireValidationFail_2 = "). \n";
const char* const questionnaireInputRetry = "Try again? (y/n): ";
// Ends without a newline; projectFileRequest starts with its own.
const char* const projectFileInput =
    "\nTo make report more accurate it is suggested to specify the build\n"
    "script used with project. That might be GNU Makefile, IDE project\n"
    "or workspace.";
// Pressing ENTER on an empty line skips the project file, as the prompt itself says.
const char* const projectFileRequest = "\nPlease specify the path to your project file (ENTER to skip): ";
const char* const projectFileInvalid = "Invalid input: ";
// Each sentence ends with a newline, so pressEnter, which starts with its own newline, leaves a
// blank line after the last one.
const char* const processMonitorActivation =
    "\nWhen you press ENTER, the KS Build Process Monitor will be activated.\n"
    "You will be asked to start your build process and to leave the Monitor running until the build "
    "process has finished.\n"
    "Please make sure that the build process is running with the same privileges as Kestrin.\n"
    "Please do not start any applications unrelated to the build process while Monitor is active.\n";
const char* const pressEnter = "\nPress ENTER to continue... ";
// A prefix: the error's own text follows it on the same line.
const char* const errorSystemInfo = "Could not resolve system information; continuing without it; error: ";
const char* const errorMessagePrefix = "ERROR: ";
const char* const processMonitorWait =
    "\nPlease start your build and wait until it finishes."
    "\nPlease build from a source tree cleaned from previously built objects (\"clean + build\"),"
    " otherwise the KS monitor may be unable to detect compilers."
    "\nAfter the build finishes, press ENTER to continue.";
// The two pieces surround a count: _1, the number of processes, _2, then the time of the last
// detection.
const char* const monitoringStatus_1 = "Monitoring status: ";
const char* const monitoringStatus_2 = " processes detected; last detection at ";
const char* const dataProcessingWait = "\nPlease wait while the collected data is being processed.\n";
const char* const dataProcessingDone = "Done.";
// Adjacent literals join into one line of text with no break inside it.
const char* const monitorStopLate = "WARNING: The build process monitor did not stop in time; the report is made "
                                    "from the processes it captured until then.";
// Starts and ends with a newline, so the question that follows stands on its own line.
const char* const noToolsWereDetectedHeader = "\nNo compilers known to Kestrin were detected\n";
const char* const noToolsWereDetectedRequest = "Add the list of all captured processes to report? (y/n): ";
const char* const dataProcessingCompleted = "\nData collection process is complete now.\n";
const char* const reportSaveToFile = "Save report to file? (y/n): ";
// The newline inside puts "(blank for default)" on a second line, right before the user's input.
const char* const reportFileNameRequest =
    "Please specify path to file where report should be saved\n(blank for default): ";
// Shown where the wizard waits for free text rather than a yes/no answer.
const char* const inputPrompt = ">>> ";
// A base name without an extension or directory.
const char* const defaultReportFileName = "KS_Report";
const char* const reportSaveinvalidPathSpecified = "Invalid path specified";
const char* const reportSaveFileOperationFail = "File operation failed, report was not saved.";
const char* const reportSaveSuccess = "\nReport successfully saved to: ";
const char* const reportOverwriteRequest = "File already exists, overwrite? (y/n): ";
// The path follows this text directly on the same line.
const char* const reportPathIsSymbolicLink = "The path is a symbolic link, which is not followed: ";
const char* const reportCreateDirectoryRequest =
    "The path to file doesn't exist. Do you want to create it? (y/n): ";
const char* const failedToSaveReport = "Failed to save file. Would you like to try again? (y/n): ";
const char* const inputEnded = "Standard input has ended; the wizard cannot go on.";
// The address is spliced in at compile time from the same macro as vendorEmail. The text ends
// without a newline before the wait for ENTER.
const char* const goodbye =
    "\nThe TARVO Kestrin has now finished.\n"
    "Thank you for your cooperation.\n"
    "\n"
    "Please address any further enquiries to " KESTRIN_VENDOR_EMAIL "\n"
    "\n"
    "Press ENTER to exit";

} // namespace messages
} // namespace kestrin
} // namespace tarvo
