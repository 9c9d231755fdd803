// The graphical wizard: its engine, the object that owns the window and the
// wizard's state, the worker that runs the processing and the listener that
// counts detected processes.
//
// Threads: everything here runs on the main thread except
// DataProcessAsync::run (the worker) and KsLibEventListener::onProcessDetected
// (the library's event thread). Neither touches a widget: the worker only
// publishes its result, and the listener hands the label text over under
// FLUserInterface's mutex and asks the main thread to apply it (Fl::awake).
#pragma once

#include "AppUIEngine.h"
#include "IKSLibEventsListener.h"
#include "KSLibTypes.h"

#include <Poco/Mutex.h>
#include <Poco/Runnable.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class Fl_Box;
class Fl_Browser;
class Fl_Button;
class Fl_Check_Button;
class Fl_Group;
class Fl_Image;
class Fl_Input;
class Fl_Pixmap;
class Fl_Text_Buffer;
class Fl_Text_Editor;
class Fl_Widget;
class Fl_Wizard;
class KS_Fl_Window;
class KS_Progress;

namespace Poco {
class Logger;
class Thread;
}

namespace tarvo {
namespace kestrin {

class FLUserInterface;

// Runs KSlib::processResults once on the worker thread.
class DataProcessAsync : public Poco::Runnable {
public:
    explicit DataProcessAsync(const std::shared_ptr<AppContext>& context);
    ~DataProcessAsync() override;

    void run() override;

    // The result is published before the flag, so a caller that has seen
    // done() true reads the final result.
    bool done() const;
    [[nodiscard]] KSResult result() const;

private:
    std::atomic<bool> _done{false};
    std::atomic<KSResult> _result;
    std::shared_ptr<AppContext> _context;
};

// Counts the detections of the build monitor for the monitor page's label.
class KsLibEventListener : public IKSLibEventsListener {
public:
    explicit KsLibEventListener(FLUserInterface* owner);
    ~KsLibEventListener() override;

    void onProcessDetected(const ProcessDetectedEvent& event) override;

private:
    unsigned int _detectedCount = 0; // event thread only
    FLUserInterface* _owner;
};

class FLUserInterface {
public:
    FLUserInterface();
    ~FLUserInterface();

    FLUserInterface(const FLUserInterface&) = delete;
    FLUserInterface& operator=(const FLUserInterface&) = delete;

    void initialize(Poco::Logger& logger, std::shared_ptr<AppContext> context);
    // Shows the window and runs the event loop until the wizard ends; waits
    // for a processing run still under way before it returns.
    UiExitCode runWizard();
    void closeWizard(UiExitCode code);
    Poco::Logger& logger();

    // Any thread: the text is applied on the main thread.
    void updateProgressBarLabel(const std::string& text);

    KS_Fl_Window* make_window();

    // 1 to 9, 0 when the wizard shows none of the pages.
    int currentPageNumber() const;
    void nextPage();
    void onPageChanged();

    // Modal; the text is shown as it is, never read as a format.
    void messageBox(const std::string& text);
    // Modal, answered No or Yes; true for Yes.
    bool askUser(const std::string& text);

    // Saves the report on the delivery page; true when the wizard may go on.
    bool saveReportPageNextHandler();

    bool isValidPath(const std::string& path) const;
    bool checkIfPathExists(const std::string& path) const;
    void createPath(const std::string& path) const;

    static void cb_mainFrameResize(KS_Fl_Window* window);

private:
    // One page of the wizard, in page order: a page is one row of pages()
    // plus its handlers.
    struct Page {
        Fl_Group* FLUserInterface::*group;
        void (FLUserInterface::*shown)(); // when it becomes current
        void (FLUserInterface::*next)();  // Next pressed on it
        void (FLUserInterface::*back)();  // Back pressed on it, before it goes; null: nothing to stop
    };
    static const std::vector<Page>& pages();
    // Null when the wizard shows none of the pages.
    const Page* currentPage() const;

    void aboutPage();
    void questionnarePage();
    void projectFilePage();
    void preMonitorActivetePage();
    void monitorActivatedPage();
    void processingDataPage();
    void reportShowPage();
    void reportDeliveryPage();
    void finalPage();

    void clearTextBuffer();
    void setCaption(const char* caption);

    Fl_Pixmap* keepPicture(const char* const* xpm);
    void makeHeader(int w, int h);
    void makePages();
    void makeControls();
    void setWindowIcon();
    void cb_mainFrameResize_i();
    void applyProgressBarLabel();
    void waitForWorker();

    void nextFromQuestionnairePage();
    void nextFromProjectFilePage();
    void nextFromMonitorPage();
    void nextFromProcessingPage();
    void nextFromReportPage();
    void nextFromDeliveryPage();
    void finishWizard();
    void stopQuestionnaireCheck();
    void stopDeliveryCheck();
    bool handOverByMail();

    static FLUserInterface* owner(Fl_Widget* widget);

    static void cb_wizardControlNext(Fl_Widget* widget, void* data);
    static void cb_wizardControlBack(Fl_Widget* widget, void* data);
    static void cb_wizardControlClose(Fl_Widget* widget, void* data);
    static void cb_wizardClose(Fl_Widget* widget, void* data);
    static void cb_p1_userAgreedBox(Fl_Widget* widget, void* data);
    static void cb_p3_projectFileBox(Fl_Widget* widget, void* data);
    static void cb_p3_pickProjectBtn(Fl_Widget* widget, void* data);
    static void cb_p8_saveToFileBox(Fl_Widget* widget, void* data);
    static void cb_p8_pickReportFile(Fl_Widget* widget, void* data);
    static void cb_p8_sendViaEmailBox(Fl_Widget* widget, void* data);
    void cb_wizardControlNext_i(Fl_Widget* widget, void* data);
    void cb_wizardControlBack_i(Fl_Widget* widget, void* data);
    void cb_wizardControlClose_i(Fl_Widget* widget, void* data);
    void cb_wizardClose_i(Fl_Widget* widget, void* data);
    void cb_p1_userAgreedBox_i(Fl_Widget* widget, void* data);
    void cb_p3_projectFileBox_i(Fl_Widget* widget, void* data);
    void cb_p3_pickProjectBtn_i(Fl_Widget* widget, void* data);
    void cb_p8_saveToFileBox_i(Fl_Widget* widget, void* data);
    void cb_p8_pickReportFile_i(Fl_Widget* widget, void* data);
    void cb_p8_sendViaEmailBox_i(Fl_Widget* widget, void* data);

    static void cb_p2_inputCheck(void* data);
    static void cb_p8_inputCheck(void* data);
    static void cb_p5_cooldownTimer(void* data);
    static void cb_p6_processingTimer(void* data);
    static void cb_progressBarLabel(void* data);

    bool _initialized = false;
    // Guards the pending label of the monitor page's progress widget.
    Poco::Mutex _mutex;
    std::string _pendingLabel;
    bool _labelPending = false;
    bool _windowOpen = false;

    std::shared_ptr<AppContext> _context;
    std::shared_ptr<DataProcessAsync> _dataProcessor;
    std::shared_ptr<Poco::Thread> _workerThread;
    std::unique_ptr<KsLibEventListener> _listener;
    std::unique_ptr<Fl_Text_Buffer> _textBuffer;
    std::unique_ptr<Fl_Text_Buffer> _reportBuffer;
    // The header's pictures; widgets only point to them.
    std::vector<std::unique_ptr<Fl_Image>> _pictures;
    std::string _report;
    int _counter = 0;

    std::unique_ptr<KS_Fl_Window> mainFrame;
    Fl_Browser* captionLine = nullptr;
    Fl_Pixmap* ruleImage = nullptr;
    Fl_Box* ruleBox = nullptr;
    std::unique_ptr<Fl_Image> ruleCopy;
    Fl_Pixmap* bandImage = nullptr;
    Fl_Box* bandBox = nullptr;
    std::unique_ptr<Fl_Image> bandCopy;
    Fl_Wizard* wizard = nullptr;
    Fl_Group* p1 = nullptr;
    Fl_Group* p2 = nullptr;
    Fl_Group* p3 = nullptr;
    Fl_Group* p4 = nullptr;
    Fl_Group* p5 = nullptr;
    Fl_Group* p6 = nullptr;
    Fl_Group* p7 = nullptr;
    Fl_Group* p8 = nullptr;
    Fl_Group* p9 = nullptr;
    Fl_Check_Button* p1_userAgreedBox = nullptr;
    Fl_Input* p2_companyName = nullptr;
    Fl_Input* p2_companyLocation = nullptr;
    Fl_Input* p2_country = nullptr;
    Fl_Input* p2_contactName = nullptr;
    Fl_Input* p2_contactEmail = nullptr;
    Fl_Check_Button* p3_virtualMachineBox = nullptr;
    Fl_Check_Button* p3_projectFileBox = nullptr;
    Fl_Input* p3_projectFile = nullptr;
    Fl_Button* p3_pickProjectBtn = nullptr;
    KS_Progress* p5_monitorProgress = nullptr;
    KS_Progress* p6_processingProgress = nullptr;
    Fl_Text_Editor* p7_reportEditor = nullptr;
    Fl_Check_Button* p8_sendViaEmailBox = nullptr;
    Fl_Check_Button* p8_saveToFileBox = nullptr;
    Fl_Input* p8_reportFile = nullptr;
    Fl_Button* p8_pickReportFile = nullptr;
    Fl_Button* wizardControlBack = nullptr;
    Fl_Button* wizardControlNext = nullptr;
    Fl_Button* wizardControlClose = nullptr;

    Poco::Logger* _loggerPtr = nullptr;
    UiExitCode _exitCode = kUiCancelled;
};

class GUIEngine : public AppUIEngine {
public:
    GUIEngine();
    ~GUIEngine() override;

    bool initialize() override;
    // Nothing to do; the application never calls it.
    bool finalize() override;
    UiExitCode runWizard() override;

private:
    std::shared_ptr<FLUserInterface> _ui;
};

} // namespace kestrin
} // namespace tarvo
