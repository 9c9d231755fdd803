// The graphical wizard's texts: captions, labels, tooltips, questions and
// messages, one constant each. The terms of use are the console's.
#pragma once

namespace tarvo {
namespace kestrin {
namespace ui_strings {

// Each constant is a const pointer to const text with external linkage: every file that includes
// this header shares one definition, and neither the pointer nor the characters can be changed
// through it.
extern const char* const windowTitle;

// The captions are numbered p2 through p8; no p1 is declared.
extern const char* const caption_p2;
extern const char* const caption_p3;
extern const char* const caption_p4;
extern const char* const caption_p5;
extern const char* const caption_p6;
extern const char* const caption_p7;
extern const char* const caption_p8;

extern const char* const acceptConditions;
extern const char* const acceptConditionsTip;

extern const char* const questionnaireCompanyName;
extern const char* const questionnaireCompanyBranch;
extern const char* const questionnaireCountry;
extern const char* const questionnaireContactName;
extern const char* const questionnaireContactEmail;

extern const char* const virtualMachineBox;
extern const char* const projectFileBox;
extern const char* const browseButton;

extern const char* const processMonitorActivation;
extern const char* const processMonitorWait;
extern const char* const monitorActiveProgressBar;
extern const char* const dataProcessingWait;
extern const char* const dataProcessingProgressBar;
extern const char* const dataProcessingProgressBarDone;
extern const char* const reportDeliveryOptions;
extern const char* const sendViaEmailBox;
extern const char* const saveToFileBox;
extern const char* const fileChooserSaveDefaultName;
extern const char* const goodbye;

extern const char* const controlButtonPrev;
extern const char* const controlButtonPrevTip;
extern const char* const controlButtonNext;
extern const char* const controlButtonNextTip;
extern const char* const controlButtonCancel;
extern const char* const controlButtonCancelTip;
extern const char* const controlButtonFinish;
// The finish button's tip is named controlButtonCloseTip, not controlButtonFinishTip; callers must
// use that name.
extern const char* const controlButtonCloseTip;

extern const char* const messageOnExitQuestion;
extern const char* const noToolsWereDetected;
extern const char* const emptyReport;
extern const char* const messageBoxNoProjectFileName;
extern const char* const messageBoxNoFileName;
// This name keeps a lower-case i after messageBox, unlike its neighbours, and must be spelled so.
extern const char* const messageBoxinvalidPathSpecified;
extern const char* const messageBoxFailedToCreatePath;
extern const char* const messageBoxFileOperationFail;
extern const char* const messageBoxSaveReportFailed;
extern const char* const messageBoxFileSavedTo;
extern const char* const messageBoxProjectFileInvalid;
extern const char* const messageBoxInvalidData;
extern const char* const messageBoxOverwrite;
extern const char* const messageBoxCreateDirectory;
extern const char* const messageBoxMailClientFailed;
extern const char* const messageBoxReportTooLongForMail;
extern const char* const messageBoxMailModuleFailed;
extern const char* const messageBoxSystemInfoFailed;
extern const char* const messageBoxMonitorStartFailed;
extern const char* const messageBoxMonitorStopFailed;
extern const char* const monitorStopLate;
extern const char* const messageBoxProcessingFailed;
extern const char* const messageBoxReportFailed;
extern const char* const fileChooserTitleOpen;
extern const char* const fileChooserTitleSave;
extern const char* const fileChooserSaveFilter;
// TextYes starts with a capital letter, unlike textNo, and callers must spell it so.
extern const char* const TextYes;
extern const char* const textNo;

extern const char* const processesDetected;

} // namespace ui_strings

namespace conf {

// These two sit in conf, not ui_strings, so they are reached as tarvo::kestrin::conf::emailSubject
// and tarvo::kestrin::conf::emailRecipient.
extern const char* const emailSubject;
extern const char* const emailRecipient;

} // namespace conf
} // namespace kestrin
} // namespace tarvo
