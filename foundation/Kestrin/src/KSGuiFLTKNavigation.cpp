// What the wizard does when the user acts: the control buttons, the window's
// close request, check boxes, file pickers, the input checks that decide
// when Next may be pressed, and the delivery of the report.
#include "KSGuiFLTK.h"

#include "EmailValidator.h"
#include "KS_Fl_Window.h"
#include "KS_Progress.h"
#include "KSlib.h"
#include "KsUtils.h"
#include "LogRecord.h"
#include "MailtoLink.h"
#include "ReportFile.h"
#include "UiStrings.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Native_File_Chooser.H>
#include <FL/Fl_Text_Buffer.H>
#include <FL/Fl_Text_Editor.H>
#include <FL/Fl_Wizard.H>
#include <FL/fl_ask.H>

#include <Poco/Format.h>
#include <Poco/Logger.h>
#include <Poco/String.h>

#include <cstdlib>
#include <stdexcept>

namespace tarvo {
namespace kestrin {

// The source path this file's log records carry.
const char* const kLogSourcePath = "foundation/Kestrin/src/KSGuiFLTK";

namespace {

// The input checks below re-arm themselves at this interval, five times a second, until their page
// removes them.
const double kInputCheckSeconds = 0.2;
const char* const kReportExtension = "txt";
const char* const kTimeStampFormat = "_%Y-%m-%d_%H-%M";

bool isEmpty(const Fl_Input* input)
{
    return input->size() == 0;
}

// Fl_Text_Buffer::text answers a malloc'ed copy that the caller must free, hence the copy into a
// std::string.
std::string textOf(Fl_Text_Buffer& buffer)
{
    char* text = buffer.text();
    std::string copy(text);
    free(text);
    return copy;
}

void setActive(Fl_Widget* widget, bool active)
{
    if (active)
        widget->activate();
    else
        widget->deactivate();
}

// The graphical questions on the way to a saved report.
class DialogSaveDialogue : public reportfile::SaveDialogue {
public:
    // Takes the logger once, so every question logs to the same logger as the wizard.
    explicit DialogSaveDialogue(FLUserInterface& ui) : _ui(ui), _logger(ui.logger()) {}

    bool confirmOverwrite(const std::string&) override
    {
        // Answering No keeps the existing file and ends the save as refused.
        if (_ui.askUser(ui_strings::messageBoxOverwrite))
            return true;
        KS_LOG_DEBUG(_logger, "Overwrite rejected, staying on the same page");
        return false;
    }

    bool prepareNewFile(const std::string& path) override
    {
        KS_LOG_DEBUG(_logger, "Specified path does not exist. Trying to save report there: " + path);
        // Only when checkIfPathExists is false is the user asked to create the directory.
        if (_ui.checkIfPathExists(path))
            return true;
        if (!_ui.askUser(ui_strings::messageBoxCreateDirectory)) {
            KS_LOG_DEBUG(_logger, "User has rejected to create directory");
            return false;
        }
        try {
            _ui.createPath(path);
        } catch (std::exception& e) {
            // The user sees a fixed message; only the log carries the exception text.
            _ui.messageBox(ui_strings::messageBoxFailedToCreatePath);
            KS_LOG_ERROR(_logger, Poco::format("Failed to create specified file: %s", std::string(e.what())));
            return false;
        }
        return true;
    }

private:
    FLUserInterface& _ui;
    Poco::Logger& _logger;
};

} // namespace

// What the user was told and answered goes to the debug log as well, for
// whoever reads it after a run.
void FLUserInterface::messageBox(const std::string& text)
{
    KS_LOG_DEBUG(logger(), "Message box: " + text);
    fl_alert("%s", text.c_str());
}

bool FLUserInterface::askUser(const std::string& text)
{
    KS_LOG_DEBUG(logger(), "Question: " + text);
    // fl_choice numbers its buttons from 0 in argument order, so No is 0 and Yes is 1; any answer
    // other than 1 counts as No.
    const bool yes = fl_choice("%s", ui_strings::textNo, ui_strings::TextYes, nullptr, text.c_str()) == 1;
    KS_LOG_DEBUG(logger(), std::string("Answer: ") + (yes ? ui_strings::TextYes : ui_strings::textNo));
    return yes;
}

// A function-local static, built once on the first call; a row's index plus one is its page
// number, e.g. the p3 row at index 2 is page 3.
const std::vector<FLUserInterface::Page>& FLUserInterface::pages()
{
    using UI = FLUserInterface;
    // clang-format off
    static const std::vector<Page> kPages = {
        {&UI::p1, &UI::aboutPage,              &UI::nextPage,                  nullptr},
        {&UI::p2, &UI::questionnarePage,       &UI::nextFromQuestionnairePage, &UI::stopQuestionnaireCheck},
        {&UI::p3, &UI::projectFilePage,        &UI::nextFromProjectFilePage,   nullptr},
        {&UI::p4, &UI::preMonitorActivetePage, &UI::nextPage,                  nullptr},
        {&UI::p5, &UI::monitorActivatedPage,   &UI::nextFromMonitorPage,       nullptr},
        {&UI::p6, &UI::processingDataPage,     &UI::nextFromProcessingPage,    nullptr},
        {&UI::p7, &UI::reportShowPage,         &UI::nextFromReportPage,        nullptr},
        {&UI::p8, &UI::reportDeliveryPage,     &UI::nextFromDeliveryPage,      &UI::stopDeliveryCheck},
        {&UI::p9, &UI::finalPage,              &UI::finishWizard,              nullptr},
    };
    // clang-format on
    return kPages;
}

const FLUserInterface::Page* FLUserInterface::currentPage() const
{
    // Compares the wizard's shown child with the group each row's member pointer names in this
    // object; null when no row matches.
    const Fl_Widget* current = wizard->value();
    for (const Page& page : pages()) {
        if (this->*page.group == current)
            return &page;
    }
    return nullptr;
}

int FLUserInterface::currentPageNumber() const
{
    const Page* page = currentPage();
    // Pointer difference gives the row index: the row of p5 sits at index 4, so the answer is 5.
    return page ? static_cast<int>(page - pages().data()) + 1 : 0;
}

void FLUserInterface::nextPage()
{
    // Moves to the wizard's next child, then runs that page's shown handler.
    wizard->next();
    onPageChanged();
}

void FLUserInterface::onPageChanged()
{
    // The shared text buffer is emptied before the new page's shown handler fills it.
    clearTextBuffer();
    KS_LOG_DEBUG(logger(), Poco::format("Showing wizard page %d", currentPageNumber()));
    const Page* page = currentPage();
    if (!page)
        throw std::out_of_range("Attempt to activate non existing wizard page");
    (this->*page->shown)();
}

FLUserInterface* FLUserInterface::owner(Fl_Widget* widget)
{
    // The widget's top window carries this object as its user data, which runWizard sets when it
    // installs the close callback.
    return static_cast<FLUserInterface*>(widget->top_window()->user_data());
}

// Each static FLTK callback finds its object through the widget's window and forwards to the
// member of the same name with _i appended.
#define KS_WIDGET_CALLBACK(name)                                   \
    void FLUserInterface::name(Fl_Widget* widget, void* data)     \
    {                                                              \
        owner(widget)->name##_i(widget, data);                     \
    }

KS_WIDGET_CALLBACK(cb_wizardControlNext)
KS_WIDGET_CALLBACK(cb_wizardControlBack)
KS_WIDGET_CALLBACK(cb_wizardControlClose)
KS_WIDGET_CALLBACK(cb_wizardClose)
KS_WIDGET_CALLBACK(cb_p1_userAgreedBox)
KS_WIDGET_CALLBACK(cb_p3_projectFileBox)
KS_WIDGET_CALLBACK(cb_p3_pickProjectBtn)
KS_WIDGET_CALLBACK(cb_p8_saveToFileBox)
KS_WIDGET_CALLBACK(cb_p8_pickReportFile)
KS_WIDGET_CALLBACK(cb_p8_sendViaEmailBox)

#undef KS_WIDGET_CALLBACK

void FLUserInterface::cb_wizardControlNext_i(Fl_Widget*, void*)
{
    // Next runs the handler of the row now shown; with no current row it does nothing.
    if (const Page* page = currentPage())
        (this->*page->next)();
}

void FLUserInterface::nextFromQuestionnairePage()
{
    // The timer is removed before the page changes, so the questionnaire check no longer enables
    // Next on later pages.
    stopQuestionnaireCheck();
    nextPage();
}

void FLUserInterface::nextFromProjectFilePage()
{
    // A checked box with an empty field stops here with its own message; an unchecked box leaves
    // an empty path, which still goes through validate below.
    if (isEmpty(p3_projectFile) && p3_projectFileBox->value()) {
        KS_LOG_DEBUG(logger(), "Project file field is active, but empty. Informing user and staying on the same page");
        messageBox(ui_strings::messageBoxNoProjectFileName);
        return;
    }
    ProjectFile project;
    project.path = p3_projectFile->value();
    std::string reason;
    // reason is filled by validate and made printable before it reaches the message box.
    if (!project.validate(&reason)) {
        KS_LOG_DEBUG(logger(), "Staying on the same page - project file input is invalid for reason: " + reason);
        messageBox(ui_strings::messageBoxProjectFileInvalid + core::utils::printable(reason));
        return;
    }
    // The project file is handed over before the questionnaire is checked, so a questionnaire
    // refused below leaves it already set in the library.
    _context->library->setProjectFile(project);

    Questionnaire answers;
    answers.companyName = p2_companyName->value();
    answers.companyLocation = p2_companyLocation->value();
    answers.country = p2_country->value();
    answers.contactName = p2_contactName->value();
    answers.contactEmail = p2_contactEmail->value();
    // The library receives the virtual-machine answer as the text Yes or No.
    answers.virtualMachine = p3_virtualMachineBox->value() ? "Yes" : "No";
    if (!answers.validate(&reason)) {
        // Poco::format puts the reason into the message text's placeholder.
        messageBox(Poco::format(ui_strings::messageBoxInvalidData, reason));
        return;
    }
    _context->library->setQuestionnaire(answers);
    nextPage();
}

void FLUserInterface::nextFromMonitorPage()
{
    // The monitor page's progress animation stops before the processing page takes over.
    p5_monitorProgress->stop();
    nextPage();
}

void FLUserInterface::nextFromProcessingPage()
{
    KSlib& library = *_context->library;
    // The question is asked only when no compilers were detected; a Yes makes the report include
    // tools that were not matched.
    const bool withUnmatchedTools = !library.compilersDetected() && askUser(ui_strings::noToolsWereDetected);
    std::string report;
    // The report is made as plain text into report; a failure keeps the wizard on this page and
    // shows the library's description of the result.
    const KSResult result = library.makeReport(kPlainTextReport, report, withUnmatchedTools);
    if (isFailure(result)) {
        KS_LOG_ERROR(logger(), "Failed to create report: kslib could not make report");
        messageBox(std::string(ui_strings::messageBoxReportFailed) + "\n\n" + KSlib::getResultDescription(result));
        return;
    }
    // The report page shows and checks this buffer.
    _reportBuffer->text(report.c_str());
    nextPage();
}

void FLUserInterface::nextFromReportPage()
{
    // A report that is blank after trimming cannot go on to delivery.
    if (Poco::trim(textOf(*_reportBuffer)).empty())
        messageBox(ui_strings::emptyReport);
    else
        nextPage();
}

void FLUserInterface::nextFromDeliveryPage()
{
    _report = textOf(*p7_reportEditor->buffer());
    // The user may have emptied the editor after it was last checked.
    if (Poco::trim(_report).empty()) {
        messageBox(ui_strings::emptyReport);
        return;
    }
    // Mail is handed over before the file is saved; either hand-over that fails keeps the wizard
    // on this page with the delivery check still running.
    if (p8_sendViaEmailBox->value() && !handOverByMail())
        return;
    if (p8_saveToFileBox->value() && !saveReportPageNextHandler())
        return;
    // The delivery check is removed only once the wizard leaves the page forward.
    stopDeliveryCheck();
    nextPage();
}

void FLUserInterface::finishWizard()
{
    // On the final page Next ends the wizard as finished.
    closeWizard(kUiFinished);
}

void FLUserInterface::stopQuestionnaireCheck()
{
    // Removes every pending timeout that calls cb_p2_inputCheck, whatever its data.
    Fl::remove_timeout(cb_p2_inputCheck);
}

void FLUserInterface::stopDeliveryCheck()
{
    Fl::remove_timeout(cb_p8_inputCheck);
}

bool FLUserInterface::handOverByMail()
{
    email::MailtoLink link;
    // Three steps in order: the module must initialise, the report must fit within a mailto link's
    // limits, and the mail client must take the link; each failure has its own message.
    if (!link.initialize()) {
        KS_LOG_ERROR(logger(), "Failed to initialize email sending module");
        messageBox(ui_strings::messageBoxMailModuleFailed);
        return false;
    }
    if (!email::MailtoLink::fitsInLink(conf::emailRecipient, conf::emailSubject, _report, "", "")) {
        KS_LOG_ERROR(logger(), "Report is too long for an email link");
        messageBox(ui_strings::messageBoxReportTooLongForMail);
        return false;
    }
    if (!link.sendMessage(conf::emailRecipient, conf::emailSubject, _report, "", "")) {
        messageBox(ui_strings::messageBoxMailClientFailed);
        return false;
    }
    return true;
}

bool FLUserInterface::saveReportPageNextHandler()
{
    using reportfile::SaveOutcome;
    try {
        std::string path = p8_reportFile->value();
        // An empty field is stopped here before any path handling or file access.
        if (path.empty()) {
            KS_LOG_DEBUG(logger(), "File name input is empty, informing user and staying on the same page");
            messageBox(ui_strings::messageBoxNoFileName);
            return false;
        }
        // The path passes through reportfile::placeBareName with the work directory; what it
        // answers is what is saved to, logged and shown to the user.
        path = reportfile::placeBareName(path, _context->workDir);
        KS_LOG_DEBUG(logger(), "File name specified: " + path);

        DialogSaveDialogue dialogue(*this);
        // saveReport asks its overwrite and create-directory questions through the dialogue above.
        const reportfile::SaveResult saved = reportfile::saveReport(path, _report, dialogue, logger());
        switch (saved.outcome) {
        case SaveOutcome::kInvalidPath:
            messageBox(ui_strings::messageBoxinvalidPathSpecified);
            return false;
        // The dialogue has already asked and logged the user's refusal, so nothing more is shown.
        case SaveOutcome::kRefused:
            return false;
        case SaveOutcome::kSymbolicLink:
            messageBox(ui_strings::messageBoxFileOperationFail);
            return false;
        case SaveOutcome::kPlacedByOthers:
        case SaveOutcome::kOpenFailed:
        case SaveOutcome::kWriteFailed:
            // The system's reason, such as a full disk, on a line of its own.
            messageBox(saved.reason.empty()
                           ? std::string(ui_strings::messageBoxFileOperationFail)
                           : ui_strings::messageBoxFileOperationFail + ("\n" + core::utils::printable(saved.reason)));
            return false;
        case SaveOutcome::kSaved:
            break;
        }
        // The folder's name now, which another user may have chosen.
        messageBox(ui_strings::messageBoxFileSavedTo + ("\"" + core::utils::printable(path) + "\""));
        KS_LOG_INFO(logger(), "Report saved to file: " + path);
        return true;
    } catch (std::exception& e) {
        KS_LOG_ERROR(logger(), Poco::format("EXCEPTION: in saveReportPageNextHandler(): '%s'", std::string(e.what())));
        // After an exception the user is asked a question: Yes keeps the wizard on this page, No
        // lets it go on without a saved report.
        return !askUser(ui_strings::messageBoxSaveReportFailed);
    }
}

bool FLUserInterface::isValidPath(const std::string& path) const
{
    return reportfile::isValidPath(path);
}

bool FLUserInterface::checkIfPathExists(const std::string& path) const
{
    return reportfile::checkIfPathExists(path);
}

void FLUserInterface::createPath(const std::string& path) const
{
    reportfile::createPath(path);
}

void FLUserInterface::cb_wizardControlBack_i(Fl_Widget*, void*)
{
    // The back handler runs while the page being left is still current, so its input check stops
    // before the wizard moves.
    const Page* leaving = currentPage();
    if (leaving && leaving->back)
        (this->*leaving->back)();
    wizard->prev();
    onPageChanged();
    // Whatever state the page just left had given Next, it gets its usual label and is made
    // pressable again.
    wizardControlNext->label(ui_strings::controlButtonNext);
    wizardControlNext->activate();
    // The first page has nothing before it, so Back is switched off there.
    if (currentPageNumber() == 1)
        wizardControlBack->deactivate();
}

void FLUserInterface::cb_wizardControlClose_i(Fl_Widget*, void*)
{
    // On the final page closing counts as finishing; anywhere else it goes through the window's
    // close callback, cb_wizardClose, which asks first.
    if (currentPageNumber() == 9)
        closeWizard(kUiFinished);
    else
        mainFrame->do_callback(mainFrame.get(), mainFrame->user_data());
}

void FLUserInterface::cb_wizardClose_i(Fl_Widget*, void*)
{
    // A No keeps the wizard open exactly as it was.
    if (askUser(ui_strings::messageOnExitQuestion))
        closeWizard(kUiCancelled);
}

void FLUserInterface::cb_p1_userAgreedBox_i(Fl_Widget*, void*)
{
    // Next can be pressed on the first page only while the agreement box is checked.
    setActive(wizardControlNext, p1_userAgreedBox->value());
}

void FLUserInterface::cb_p3_projectFileBox_i(Fl_Widget*, void*)
{
    const bool wanted = p3_projectFileBox->value();
    setActive(p3_projectFile, wanted);
    setActive(p3_pickProjectBtn, wanted);
    // Unchecking clears the field, so nextFromProjectFilePage then gets an empty path.
    if (!wanted)
        p3_projectFile->value("");
}

void FLUserInterface::cb_p8_saveToFileBox_i(Fl_Widget*, void*)
{
    const bool wanted = p8_saveToFileBox->value();
    setActive(p8_pickReportFile, wanted);
    setActive(p8_reportFile, wanted);
    // Checking fills in the default report path under the work directory; unchecking empties it,
    // which makes the delivery check treat saving as incomplete.
    p8_reportFile->value(wanted ? reportfile::defaultReportPath(_context->workDir).c_str() : "");
}

void FLUserInterface::cb_p8_sendViaEmailBox_i(Fl_Widget*, void*) {}

void FLUserInterface::cb_p3_pickProjectBtn_i(Fl_Widget*, void*)
{
    // The chooser starts in the home directory, or in the work directory when the home directory
    // comes back empty.
    std::string start = core::utils::getHomeDir();
    if (start.empty())
        start = _context->workDir;
    Fl_Native_File_Chooser chooser;
    chooser.type(Fl_Native_File_Chooser::BROWSE_FILE);
    chooser.title(ui_strings::fileChooserTitleOpen);
    chooser.directory(start.c_str());
    // Fl_Native_File_Chooser::show answers 0 when a file was picked; a cancel, an error or an
    // empty name leaves the field as it was.
    if (chooser.show() == 0 && chooser.filename() && *chooser.filename())
        p3_projectFile->value(chooser.filename());
}

void FLUserInterface::cb_p8_pickReportFile_i(Fl_Widget*, void*)
{
    // The proposed name carries the report extension and a time stamp in the format of
    // kTimeStampFormat: year-month-day, then hour-minute.
    const std::string proposed = core::utils::createFileName(ui_strings::fileChooserSaveDefaultName, kReportExtension,
                                                             false, "", true, kTimeStampFormat);
    Fl_Native_File_Chooser chooser;
    chooser.type(Fl_Native_File_Chooser::BROWSE_SAVE_FILE);
    chooser.title(ui_strings::fileChooserTitleSave);
    chooser.filter(ui_strings::fileChooserSaveFilter);
    chooser.directory(_context->workDir.c_str());
    chooser.preset_file(proposed.c_str());
    if (chooser.show() == 0 && chooser.filename() && *chooser.filename())
        p8_reportFile->value(chooser.filename());
}

void FLUserInterface::cb_p2_inputCheck(void* data)
{
    FLUserInterface* ui = static_cast<FLUserInterface*>(data);
    // All four text fields must hold at least one character, and the contact email must pass the
    // address check.
    const bool complete = !isEmpty(ui->p2_companyName) && !isEmpty(ui->p2_companyLocation) &&
                          !isEmpty(ui->p2_country) && !isEmpty(ui->p2_contactName) &&
                          email::validateAddress(ui->p2_contactEmail->value());
    // Re-evaluated at every tick, so Next follows the fields as the user types.
    setActive(ui->wizardControlNext, complete);
    Fl::repeat_timeout(kInputCheckSeconds, cb_p2_inputCheck, data);
}

void FLUserInterface::cb_p8_inputCheck(void* data)
{
    FLUserInterface* ui = static_cast<FLUserInterface*>(data);
    // Mail alone is enough to go on; saving to a file also needs a non-empty file name.
    const bool deliverable =
        ui->p8_sendViaEmailBox->value() || (ui->p8_saveToFileBox->value() && !isEmpty(ui->p8_reportFile));
    setActive(ui->wizardControlNext, deliverable);
    Fl::repeat_timeout(kInputCheckSeconds, cb_p8_inputCheck, data);
}

} // namespace kestrin
} // namespace tarvo
