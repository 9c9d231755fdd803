/*
 * Defines the wizard's fixed text for page captions, check boxes, buttons, prompts and message
 * boxes, plus the mail subject and recipient. Each entry is a constant C string that callers reach
 * by name through the ui_strings or conf namespace, and none of them is built at run time. The
 * vendor address can be set at build time through KESTRIN_VENDOR_EMAIL and otherwise falls back to
 * the value given here. Both goodbye and emailRecipient take it from that macro, so they always
 * agree.
 */
#include "UiStrings.h"

#ifndef KESTRIN_VENDOR_EMAIL
// The macro is joined to neighbouring literals by string concatenation in goodbye and also stands
// alone as emailRecipient. A value given at build time must therefore be a quoted string literal,
// or neither use compiles.
#define KESTRIN_VENDOR_EMAIL "kestrin-reports@example.com"
#endif

namespace tarvo {
namespace kestrin {
namespace ui_strings {

const char* const windowTitle = "TARVO Kestrin Wizard";

// Every page caption carries the same @r@b prefix before its words, and a new or reworded caption
// keeps it so that it matches the others.
const char* const caption_p2 = "@r@bContact Details";
const char* const caption_p3 = "@r@bSystem and Build Information";
const char* const caption_p4 = "@r@bProcess Monitor Activation";
const char* const caption_p5 = "@r@bMonitor has been Activated";
const char* const caption_p6 = "@r@bProcessing Collected Data";
const char* const caption_p7 = "@r@bCollected Data Overview";
const char* const caption_p8 = "@r@bReport Delivery";

// The leading space belongs to the string, as it does in the two delivery boxes further down.
const char* const acceptConditions = " I agree with these terms";
const char* const acceptConditionsTip = "You must agree with TARVO Kestrin usage terms before going to next step";

const char* const questionnaireCompanyName = "Company name:";
const char* const questionnaireCompanyBranch = "Company location:";
const char* const questionnaireCountry = "Country:";
const char* const questionnaireContactName = "Contact name:";
const char* const questionnaireContactEmail = "Contact email:";

const char* const virtualMachineBox = "Host is virtual machine";
const char* const projectFileBox = "Specify project file or build script";
const char* const browseButton = "Browse";

// Line breaks are written into the text itself, and each paragraph ends with a newline.
const char* const processMonitorActivation =
    "When you press NEXT, the KS Build Process Monitor will be activated.\n"
    "You will be asked to start your build process and to leave the Monitor running until the build process "
    "has finished.\n"
    "Please make sure that the build process is running with the same privileges as Kestrin.\n"
    "Please do not start any applications unrelated to the build process while Monitor is active.\n";
const char* const processMonitorWait =
    "Please start your build and wait until it finishes.\n"
    "Please build from a source tree cleaned from previously built objects (\"clean + build\"), otherwise "
    "the KS monitor may be unable to detect compilers.\n"
    "After the build finishes, please click next.\n";
const char* const monitorActiveProgressBar = "Build Process Monitor is active...";
const char* const dataProcessingWait = "Please wait while the collected data is being processed.\n";
const char* const dataProcessingProgressBar = "Processing data...";
const char* const dataProcessingProgressBarDone = "Done";
const char* const reportDeliveryOptions =
    "You may now save the report and/or send it to Quillmark using your system default email client.\n"
    "Please select either or both of the options below.\n";
const char* const sendViaEmailBox = " Send in e-mail";
const char* const saveToFileBox = " Save to file";
// A bare name with no extension or time stamp; the chooser's filter below offers the .txt pattern.
const char* const fileChooserSaveDefaultName = "KS_Report";
// The address is joined in at compile time, so changing the macro changes this text too.
const char* const goodbye =
    "The TARVO Kestrin has now finished.\n"
    "Thank you for your cooperation.\n"
    "\n"
    "Please address any further enquiries to " KESTRIN_VENDOR_EMAIL "\n";

const char* const controlButtonPrev = "< Back";
const char* const controlButtonPrevTip = "Return to previous step";
const char* const controlButtonNext = "Next >";
const char* const controlButtonNextTip = "Go to next step";
const char* const controlButtonCancel = "Cancel";
const char* const controlButtonCancelTip = "Cancel all active operations and exit";
const char* const controlButtonFinish = "Finish";
const char* const controlButtonCloseTip = "Close Kestrin";

const char* const messageOnExitQuestion =
    "You are about to close Kestrin.\nAny unsaved data may be lost.\nAre you sure you want to exit ?";
const char* const noToolsWereDetected =
    "No compilers known to Kestrin were detected\n"
    "Would you like the list of all captured processes to be added instead?\n"
    "(You will be able to edit report manually on the next page)";
const char* const emptyReport = "Report must not be empty";
const char* const messageBoxNoProjectFileName = "Please specify the project file or disable this option";
const char* const messageBoxNoFileName = "Please specify the file name for report or disable this option";
const char* const messageBoxinvalidPathSpecified = "Invalid path specified";
const char* const messageBoxFailedToCreatePath =
    "Failed to create specified path. Please make sure path is valid and then try again";
const char* const messageBoxFileOperationFail = "File operation failed, report was not saved.";
const char* const messageBoxSaveReportFailed = "Failed to save file. Would you like to try again?";
const char* const messageBoxFileSavedTo = "Report has been saved to ";
const char* const messageBoxProjectFileInvalid = "Project file is invalid.\nReason: ";
// Holds exactly one %s, so it is meant for a printf-style formatter given one string argument.
const char* const messageBoxInvalidData = "Invalid data specified: %s";
const char* const messageBoxOverwrite = "File already exists, overwrite?";
const char* const messageBoxCreateDirectory = "The path to file doesn't exist. Do you want to create it?";
const char* const messageBoxMailClientFailed =
    "Could not open email client application.\nPlease, save report to file and send it manually.";
const char* const messageBoxReportTooLongForMail =
    "The report is too long to be handed to the email client.\nPlease, save report to file and send it manually.";
const char* const messageBoxMailModuleFailed =
    "Failed to initialize email module.\nPlease, save report to file and send it manually.";
const char* const messageBoxSystemInfoFailed =
    "Failed to resolve information about platform and host operating system.";
const char* const messageBoxMonitorStartFailed = "Monitor activation failed.";
const char* const messageBoxMonitorStopFailed = "Could not stop the monitor.";
const char* const monitorStopLate =
    "The build process monitor did not stop in time; the report is made from the processes it captured until then.\n";
const char* const messageBoxProcessingFailed = "Data processing failed.\nKestrin will be stopped.";
const char* const messageBoxReportFailed = "Failed to create the report.";
const char* const fileChooserTitleOpen = "Open project...";
const char* const fileChooserTitleSave = "Save to...";
// A label and a pattern separated by a tab and closed by a newline.
const char* const fileChooserSaveFilter = "Text\t*.txt\n";
// The two names differ in the case of their first letter, and callers must use them exactly as
// written.
const char* const TextYes = "Yes";
const char* const textNo = "No";

const char* const processesDetected = "Processes detected: ";

} // namespace ui_strings

namespace conf {

const char* const emailSubject = "Build Environment Report";
// The same macro as the goodbye text, so the mail is addressed to the address that the user is
// told to contact.
const char* const emailRecipient = KESTRIN_VENDOR_EMAIL;

} // namespace conf
} // namespace kestrin
} // namespace tarvo
