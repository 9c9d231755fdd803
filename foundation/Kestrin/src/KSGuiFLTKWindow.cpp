// The wizard's window, its nine pages and what each page starts when it
// becomes current.
#include "KSGuiFLTK.h"

#include "GleamBoxes.h"
#include "KSLibEventListenerDispatcher.h"
#include "KS_Fl_Window.h"
#include "KS_Progress.h"
#include "KSlib.h"
#include "LogRecord.h"
#include "Messages.h"
#include "ReportFile.h"
#include "UiStrings.h"
#include "WizardPictures.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Browser.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Pixmap.H>
#include <FL/Fl_Text_Buffer.H>
#include <FL/Fl_Text_Display.H>
#include <FL/Fl_Text_Editor.H>
#include <FL/Fl_Wizard.H>

#include <Poco/Format.h>
#include <Poco/Logger.h>
#include <Poco/Thread.h>

namespace tarvo {
namespace kestrin {

// The source path this file's log records carry.
const char* const kLogSourcePath = "foundation/Kestrin/src/KSGuiFLTK";

namespace {

// The window's least size: make_window passes it to size_range, so the user can enlarge the window
// but never shrink it below the 650 by 480 that every page and button position below is laid out
// for.
const int kWindowWidth = 650;
const int kWindowHeight = 480;
// Indexes into FLTK's color map; the two progress colors become each bar's selection color, the
// color its filled or sweeping part is drawn in.
const Fl_Color kButtonColor = 23;
const Fl_Color kMonitorProgressColor = 130;
const Fl_Color kProcessingProgressColor = 119;
// Seconds that Next stays off on the monitor page. cb_p5_cooldownTimer counts _counter down from
// 3, one tick per second after an immediate first tick, and enables Next only once the count is
// below 1, about three seconds in.
const int kCooldownTicks = 3;
// How often cb_p6_processingTimer asks the data processor whether it has finished.
const double kProcessingPollSeconds = 0.1;

Fl_Boxtype frameBox()
{
    return ksGleamBox(KS_GLEAM_UP_FRAME);
}

Fl_Boxtype thinBox()
{
    return ksGleamBox(KS_GLEAM_THIN_UP_BOX);
}

// Every page takes the same rectangle, from y 80 and 350 high, between the header and the button
// row at y 435. The group begins collecting widgets as it is built, so the caller must end() it
// before building the next page.
Fl_Group* makePage()
{
    Fl_Group* page = new Fl_Group(0, 80, 650, 350);
    page->color(FL_BACKGROUND2_COLOR);
    return page;
}

// The pages that use this all attach the same _textBuffer, so text set on a page change appears on
// whichever page is current.
Fl_Text_Display* makeTextArea(int x, int y, int w, int h, Fl_Text_Buffer* buffer)
{
    Fl_Text_Display* area = new Fl_Text_Display(x, y, w, h);
    area->box(frameBox());
    area->buffer(buffer);
    area->wrap_mode(Fl_Text_Display::WRAP_AT_BOUNDS, 0);
    return area;
}

// Fills the space under a page's fields, so that the page stretches there.
Fl_Text_Display* makeBlankArea(int x, int y, int w, int h)
{
    Fl_Text_Display* area = new Fl_Text_Display(x, y, w, h);
    area->box(FL_NO_BOX);
    return area;
}

Fl_Check_Button* makeCheckButton(int x, int y, int w, int h, const char* label)
{
    Fl_Check_Button* button = new Fl_Check_Button(x, y, w, h, label);
    button->down_box(FL_DOWN_BOX);
    button->color(FL_BACKGROUND2_COLOR);
    return button;
}

Fl_Input* makeInput(int x, int y, int w, int h)
{
    Fl_Input* input = new Fl_Input(x, y, w, h);
    input->box(thinBox());
    return input;
}

Fl_Button* makeButton(int x, int y, int w, int h, const char* label)
{
    Fl_Button* button = new Fl_Button(x, y, w, h, label);
    button->box(thinBox());
    button->color(kButtonColor);
    return button;
}

// Each bar sits at the same spot near the foot of its page, with a range of 0 to 100 and starting
// empty.
KS_Progress* makeProgress(const char* label, Fl_Color fill)
{
    KS_Progress* progress = new KS_Progress(20, 390, 610, 25, label);
    progress->box(thinBox());
    progress->selection_color(fill);
    progress->minimum(0);
    progress->maximum(100);
    progress->value(0);
    return progress;
}

// The picture is drawn inside the box at the given corner and may be larger than the box, as the
// header's scaled copies are.
Fl_Box* makePictureBox(int x, int y, int w, int h, Fl_Image* picture, Fl_Align align)
{
    Fl_Box* box = new Fl_Box(x, y, w, h);
    box->box(FL_NO_BOX);
    box->image(picture);
    box->align(align | FL_ALIGN_INSIDE);
    return box;
}

} // namespace

// The header, pages and controls are created while the new window is collecting children, so they
// all become its children until end(). Only the wizard is resizable, so the pages stretch with the
// window. The returned pointer stays owned by mainFrame.
KS_Fl_Window* FLUserInterface::make_window()
{
    KS_LOG_DEBUG(logger(), "Creating UI components");
    mainFrame = std::make_unique<KS_Fl_Window>(kWindowWidth, kWindowHeight, ui_strings::windowTitle);
    mainFrame->type(FL_DOUBLE_WINDOW);
    mainFrame->color(FL_BACKGROUND2_COLOR);
    // cb_mainFrameResize recovers this object from the window's user data.
    mainFrame->user_data(this);

    makeHeader(kWindowWidth, kWindowHeight);
    makePages();
    makeControls();

    mainFrame->size_range(kWindowWidth, kWindowHeight);
    mainFrame->resizable(wizard);
    // Installed only after every widget that cb_mainFrameResize_i touches exists.
    mainFrame->resizeCallback(cb_mainFrameResize);
    mainFrame->end();
    return mainFrame.get();
}

// The pixmaps are owned by _pictures for the life of the interface; the boxes that show them hold
// only a pointer.
Fl_Pixmap* FLUserInterface::keepPicture(const char* const* xpm)
{
    _pictures.push_back(std::make_unique<Fl_Pixmap>(xpm));
    return static_cast<Fl_Pixmap*>(_pictures.back().get());
}

void FLUserInterface::makeHeader(int w, int h)
{
    ruleImage = keepPicture(pictures::rule);
    // A scaled copy 365 wide and 1 high. The 375 is the Back button's x from makeControls, and a
    // resize recomputes this width from Back's current x minus 10.
    ruleCopy.reset(ruleImage->copy(375 - 10, 1));
    // The 50-pixel box holds a picture far wider than itself, which reaches to the right of it.
    ruleBox = makePictureBox(0, h - 34, 50, 50, ruleCopy.get(), FL_ALIGN_TOP_LEFT);
    makePictureBox(0, h - 50, 50, 50, keepPicture(pictures::corner), FL_ALIGN_BOTTOM_LEFT);
    makePictureBox(10, 10, 50, 50, keepPicture(pictures::logo), FL_ALIGN_TOP_LEFT);
    bandImage = keepPicture(pictures::band);
    // Scaled to the window width minus 15, e.g. 635 by 10 at the starting width of 650;
    // right-aligned in a 50-wide box, it reaches leftwards across the header.
    bandCopy.reset(bandImage->copy(w - 15, 10));
    bandBox = makePictureBox(w - 50, 70, 50, 80, bandCopy.get(), FL_ALIGN_TOP_RIGHT);
    // Created after the band in the same place, so it is drawn over the band's right end.
    makePictureBox(w - 50, 70, 50, 80, keepPicture(pictures::bandEnd), FL_ALIGN_TOP_RIGHT);

    // Starts 315 wide; a resize keeps that width and only moves it.
    captionLine = new Fl_Browser(275, 54, w - 335, 20);
    captionLine->box(FL_FLAT_BOX);
}

void FLUserInterface::makePages()
{
    // Shows one child page at a time; it is the window's resizable, so pages stretch with the
    // window.
    wizard = new Fl_Wizard(-1, 80, 652, 350);
    wizard->box(FL_NO_BOX);
    wizard->color(FL_BACKGROUND2_COLOR);

    p1 = makePage();
    // The text area is the page's resizable, so it absorbs any growth while the check button below
    // keeps its size.
    p1->resizable(makeTextArea(20, 95, 610, 285, _textBuffer.get()));
    p1_userAgreedBox = makeCheckButton(20, 385, 200, 25, ui_strings::acceptConditions);
    p1_userAgreedBox->tooltip(ui_strings::acceptConditionsTip);
    p1_userAgreedBox->callback(cb_p1_userAgreedBox);
    p1->end();

    p2 = makePage();
    new Fl_Box(frameBox(), 20, 90, 610, 175, nullptr);
    // Labels and input slots are in the same order, so row i pairs labels[i] with inputs[i]. Both
    // arrays hold five entries, matching the loop bound.
    const char* const labels[] = {ui_strings::questionnaireCompanyName, ui_strings::questionnaireCompanyBranch,
                                  ui_strings::questionnaireCountry, ui_strings::questionnaireContactName,
                                  ui_strings::questionnaireContactEmail};
    Fl_Input** const inputs[] = {&p2_companyName, &p2_companyLocation, &p2_country, &p2_contactName,
                                 &p2_contactEmail};
    for (int i = 0; i < 5; ++i) {
        // Each row sits 30 pixels below the last, so the fifth row (i = 4, the e-mail) lies at y
        // 225.
        Fl_Box* label = new Fl_Box(30, 105 + 30 * i, 150, 25, labels[i]);
        label->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
        *inputs[i] = makeInput(185, 105 + 30 * i, 425, 25);
    }
    p2->resizable(makeBlankArea(20, 275, 610, 130));
    p2->end();
    // Every page but the first is hidden, so that p1 is the page shown when the wizard opens.
    p2->hide();

    p3 = makePage();
    new Fl_Box(frameBox(), 20, 90, 610, 105, nullptr);
    p3_virtualMachineBox = makeCheckButton(30, 95, 250, 25, ui_strings::virtualMachineBox);
    p3_projectFileBox = makeCheckButton(30, 125, 250, 25, ui_strings::projectFileBox);
    p3_projectFileBox->callback(cb_p3_projectFileBox);
    // The path field and its browse button start inactive, while the project-file box is still
    // unchecked.
    p3_projectFile = makeInput(50, 155, 480, 25);
    p3_projectFile->deactivate();
    p3_pickProjectBtn = makeButton(535, 155, 80, 25, ui_strings::browseButton);
    p3_pickProjectBtn->deactivate();
    p3_pickProjectBtn->callback(cb_p3_pickProjectBtn);
    p3->resizable(makeBlankArea(20, 205, 610, 200));
    p3->end();
    p3->hide();

    p4 = makePage();
    p4->resizable(makeTextArea(20, 95, 610, 315, _textBuffer.get()));
    p4->end();
    p4->hide();

    p5 = makePage();
    p5->resizable(makeTextArea(20, 95, 610, 290, _textBuffer.get()));
    p5_monitorProgress = makeProgress(ui_strings::monitorActiveProgressBar, kMonitorProgressColor);
    p5->end();
    p5->hide();

    p6 = makePage();
    p6->resizable(makeTextArea(20, 95, 610, 290, _textBuffer.get()));
    p6_processingProgress = makeProgress(ui_strings::dataProcessingProgressBar, kProcessingProgressColor);
    p6->end();
    p6->hide();

    p7 = makePage();
    // Unlike the other pages, this is an editor with its own _reportBuffer, so the user can change
    // the report text.
    p7_reportEditor = new Fl_Text_Editor(10, 95, 630, 315);
    p7_reportEditor->box(thinBox());
    p7_reportEditor->buffer(_reportBuffer.get());
    p7_reportEditor->wrap_mode(Fl_Text_Display::WRAP_AT_BOUNDS, 0);
    p7->resizable(p7_reportEditor);
    p7->end();
    p7->hide();

    p8 = makePage();
    p8->resizable(makeTextArea(20, 95, 610, 200, _textBuffer.get()));
    new Fl_Box(frameBox(), 20, 305, 610, 105, nullptr);
    p8_sendViaEmailBox = makeCheckButton(30, 310, 150, 25, ui_strings::sendViaEmailBox);
    p8_sendViaEmailBox->callback(cb_p8_sendViaEmailBox);
    p8_saveToFileBox = makeCheckButton(30, 340, 150, 25, ui_strings::saveToFileBox);
    // Saving to a file starts checked, with the path already filled in from the work directory.
    p8_saveToFileBox->value(1);
    p8_saveToFileBox->callback(cb_p8_saveToFileBox);
    p8_reportFile = makeInput(50, 370, 480, 25);
    // Fl_Input copies the text, so the temporary string may end with this statement.
    p8_reportFile->value(reportfile::defaultReportPath(_context->workDir).c_str());
    p8_pickReportFile = makeButton(535, 370, 80, 25, ui_strings::browseButton);
    p8_pickReportFile->callback(cb_p8_pickReportFile);
    p8->end();
    p8->hide();

    p9 = makePage();
    p9->resizable(makeTextArea(20, 95, 610, 315, _textBuffer.get()));
    p9->end();
    p9->hide();

    // Closing the wizard here puts the buttons from makeControls in the window itself, outside
    // every page, so they show on all pages.
    wizard->end();
}

void FLUserInterface::makeControls()
{
    // Back and Next both start inactive; each page's start method turns them on or off.
    wizardControlBack = makeButton(375, 435, 80, 25, ui_strings::controlButtonPrev);
    wizardControlBack->tooltip(ui_strings::controlButtonPrevTip);
    wizardControlBack->callback(cb_wizardControlBack);
    wizardControlBack->deactivate();

    wizardControlNext = makeButton(460, 435, 80, 25, ui_strings::controlButtonNext);
    wizardControlNext->tooltip(ui_strings::controlButtonNextTip);
    wizardControlNext->callback(cb_wizardControlNext);
    wizardControlNext->deactivate();

    // Close stays active on every page; finalPage relabels it.
    wizardControlClose = makeButton(545, 435, 80, 25, ui_strings::controlButtonCancel);
    wizardControlClose->tooltip(ui_strings::controlButtonCancelTip);
    wizardControlClose->callback(cb_wizardControlClose);
}

void FLUserInterface::cb_mainFrameResize(KS_Fl_Window* window)
{
    // Static trampoline: the window passes only itself, and the user data set in make_window leads
    // back to this object.
    static_cast<FLUserInterface*>(window->user_data())->cb_mainFrameResize_i();
}

void FLUserInterface::cb_mainFrameResize_i()
{
    // Each reset frees the previous scaled copy and replaces it with one fitted to the new size,
    // then points the box at it. The rule ends 10 pixels left of Back's current x.
    ruleCopy.reset(ruleImage->copy(wizardControlBack->x() - 10, 1));
    ruleBox->image(ruleCopy.get());
    ruleBox->redraw();

    // The band keeps spanning the window width minus 15, as in makeHeader.
    bandCopy.reset(bandImage->copy(mainFrame->w() - 15, 10));
    bandBox->image(bandCopy.get());
    bandBox->redraw();

    // Keeps the caption's width and moves it so its right edge stays 60 pixels from the window's
    // right edge. At width 650 that gives x = 650 - 315 - 60 = 275, the x makeHeader used.
    captionLine->resize(mainFrame->w() - captionLine->w() - 60, captionLine->y(), captionLine->w(), captionLine->h());
}

// Empties both the shared page text and every caption line added by setCaption.
void FLUserInterface::clearTextBuffer()
{
    _textBuffer->text("");
    captionLine->clear();
}

void FLUserInterface::setCaption(const char* caption)
{
    // Adds a line; earlier captions stay in the browser until clearTextBuffer clears it.
    captionLine->add(caption);
}

void FLUserInterface::aboutPage()
{
    // The console's terms of use, without the blank lines that open them there.
    const char* terms = messages::greeting;
    // Skips the leading newlines only; a terms string made of nothing but newlines leaves the
    // buffer empty.
    while (*terms == '\n')
        ++terms;
    _textBuffer->text(terms);
}

void FLUserInterface::questionnarePage()
{
    setCaption(ui_strings::caption_p2);
    wizardControlBack->activate();
    wizardControlNext->deactivate();
    // Next stays off until the input check runs. The check is scheduled from the event loop after
    // this method returns rather than called directly.
    Fl::add_timeout(0.0, cb_p2_inputCheck, this);
}

void FLUserInterface::projectFilePage()
{
    setCaption(ui_strings::caption_p3);
}

void FLUserInterface::preMonitorActivetePage()
{
    setCaption(ui_strings::caption_p4);
    _textBuffer->text(ui_strings::processMonitorActivation);
}

void FLUserInterface::monitorActivatedPage()
{
    setCaption(ui_strings::caption_p5);
    _textBuffer->text(ui_strings::processMonitorWait);
    KSlib& library = *_context->library;
    // System information must be resolved before the monitor starts. If either step fails, a
    // message is shown and the wizard closes with kUiFailure, before the progress bar or the
    // cooldown starts.
    if (isFailure(library.resolveSystemInformation())) {
        messageBox(ui_strings::messageBoxSystemInfoFailed);
        closeWizard(kUiFailure);
        return;
    }
    if (isFailure(library.startBuildProcessMonitor())) {
        messageBox(ui_strings::messageBoxMonitorStartFailed);
        closeWizard(kUiFailure);
        return;
    }
    p5_monitorProgress->start();
    // Once monitoring runs, Back stays off; reportShowPage keeps it off until the report delivery
    // page.
    wizardControlBack->deactivate();
    // Set before the timer is added, since its first tick reads it.
    _counter = kCooldownTicks;
    Fl::add_timeout(0.0, cb_p5_cooldownTimer, this);
}

void FLUserInterface::processingDataPage()
{
    setCaption(ui_strings::caption_p6);
    // Waits for a delivery under way, so none reaches the listener after this.
    _context->dispatcher->setUiListener(nullptr);
    _textBuffer->text(ui_strings::dataProcessingWait);
    // A late stop is only warned about, and processing goes on with what the monitor captured; any
    // other failure closes the wizard.
    const KSResult stopped = _context->library->stopBuildProcessMonitor();
    if (isLateMonitorStop(stopped)) {
        _textBuffer->append(ui_strings::monitorStopLate);
        KS_LOG_WARNING(logger(), "Process monitor did not stop in time; processing what it captured");
    } else if (isFailure(stopped)) {
        messageBox(ui_strings::messageBoxMonitorStopFailed);
        closeWizard(kUiFailure);
        return;
    }
    p6_processingProgress->start();
    // Next stays off while the worker runs; cb_p6_processingTimer enables it once the processor
    // reports done.
    wizardControlNext->deactivate();
    // Runs _dataProcessor on the worker thread; the timer below polls it from the event loop
    // rather than blocking the interface.
    _workerThread->start(*_dataProcessor);
    Fl::add_timeout(0.0, cb_p6_processingTimer, this);
}

void FLUserInterface::reportShowPage()
{
    // The monitor has ended: there is no way back to it.
    wizardControlBack->deactivate();
    setCaption(ui_strings::caption_p7);
}

void FLUserInterface::reportDeliveryPage()
{
    // Turned back on here, because the report page had turned it off.
    wizardControlBack->activate();
    setCaption(ui_strings::caption_p8);
    _textBuffer->text(ui_strings::reportDeliveryOptions);
    Fl::add_timeout(0.0, cb_p8_inputCheck, this);
}

void FLUserInterface::finalPage()
{
    wizardControlBack->activate();
    wizardControlNext->deactivate();
    // On the last page, Close becomes the Finish button.
    wizardControlClose->label(ui_strings::controlButtonFinish);
    wizardControlClose->tooltip(ui_strings::controlButtonCloseTip);
    _textBuffer->text(ui_strings::goodbye);
}

void FLUserInterface::cb_p5_cooldownTimer(void* data)
{
    FLUserInterface* ui = static_cast<FLUserInterface*>(data);
    // Trace: the counter starts at 3, and each tick above zero keeps Next off, lowers the count
    // and repeats after a second. 3 becomes 2, then 1, then 0, and the next tick enables Next and
    // stops repeating.
    if (ui->_counter < 1) {
        ui->wizardControlNext->activate();
        Fl::remove_timeout(cb_p5_cooldownTimer);
        return;
    }
    ui->wizardControlNext->deactivate();
    --ui->_counter;
    Fl::repeat_timeout(1.0, cb_p5_cooldownTimer, data);
}

void FLUserInterface::cb_p6_processingTimer(void* data)
{
    FLUserInterface* ui = static_cast<FLUserInterface*>(data);
    if (!ui->_dataProcessor->done()) {
        // Not finished: check again in 0.1 s. Only this path repeats the timeout, so polling stops
        // once processing is done.
        Fl::repeat_timeout(kProcessingPollSeconds, cb_p6_processingTimer, data);
        return;
    }
    Fl::remove_timeout(cb_p6_processingTimer);
    // The worker has published its result; let its thread end before anything else.
    ui->_workerThread->join();
    // Stopping the bar shows it full and ends its animation timer.
    ui->p6_processingProgress->stop();
    ui->p6_processingProgress->copy_label(ui_strings::dataProcessingProgressBarDone);
    ui->wizardControlNext->activate();
    const KSResult result = ui->_dataProcessor->result();
    KS_LOG_INFO(ui->logger(), Poco::format("Data processing has ended; result: %s",
                                           std::string(KSlib::getResultDescription(result))));
    // On failure the result's description follows the message after a blank line, and the wizard
    // closes with kUiFailure.
    if (!isSuccess(result)) {
        ui->messageBox(std::string(ui_strings::messageBoxProcessingFailed) + "\n\n" +
                       KSlib::getResultDescription(result));
        ui->closeWizard(kUiFailure);
        return;
    }
    // Whose data a cap cut stays on the page, below its own text, until Next.
    for (const std::string& notice : ui->_context->library->cutNotices())
        ui->_textBuffer->append(("\n" + notice).c_str());
}

} // namespace kestrin
} // namespace tarvo
