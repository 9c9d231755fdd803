/*
 * Runs the graphical wizard's life cycle. GUIEngine owns one FLUserInterface; initialize ties it
 * to the application context and registers a listener with the dispatcher, and runWizard builds
 * the window and runs FLTK's loop on the main thread. A processing run goes through
 * DataProcessAsync on a worker Poco::Thread. Detection counts reach the monitor page's label
 * through a mutex-guarded pending string and Fl::awake. The end of runWizard detaches the listener
 * and joins the worker, and the destructor does the same when the listener is still ours, so
 * neither thread reaches the object once it is gone.
 */
#include "KSGuiFLTK.h"

#include "ErrorCode.h"
#include "KSLibEventListenerDispatcher.h"
#include "KS_Fl_Window.h"
#include "KS_Progress.h"
#include "KSlib.h"
#include "LogRecord.h"
#include "UiStrings.h"
#include "WizardPictures.h"

#include <FL/Fl.H>
#include <FL/Fl_Text_Buffer.H>
#include <FL/x.H>
#include <X11/xpm.h>

#include <Poco/Logger.h>
#include <Poco/Thread.h>

#include <stdexcept>

namespace tarvo {
namespace kestrin {

// The source path this file's log records carry.
const char* const kLogSourcePath = "foundation/Kestrin/src/KSGuiFLTK";

// The result reads kInProgress until run has stored what processResults answered.
DataProcessAsync::DataProcessAsync(const std::shared_ptr<AppContext>& context)
    : _result(core::error::kInProgress), _context(context)
{
}

DataProcessAsync::~DataProcessAsync() = default;

void DataProcessAsync::run()
{
    // Both are reset first, so a second run on the same object reads as unfinished until its own
    // result is stored.
    _done.store(false);
    _result.store(core::error::kInProgress);
    // processResults blocks the worker thread for the whole run; the release store pairs with the
    // acquire in result().
    _result.store(_context->library->processResults(), std::memory_order_release);
    _done.store(true, std::memory_order_release);
}

bool DataProcessAsync::done() const
{
    return _done.load(std::memory_order_acquire);
}

KSResult DataProcessAsync::result() const
{
    return _result.load(std::memory_order_acquire);
}

KsLibEventListener::KsLibEventListener(FLUserInterface* owner) : _owner(owner) {}

KsLibEventListener::~KsLibEventListener() = default;

void KsLibEventListener::onProcessDetected(const ProcessDetectedEvent&)
{
    // Counts every detection since this listener was made: after the third one the label is the
    // prefix followed by "3".
    ++_detectedCount;
    _owner->updateProgressBarLabel(ui_strings::processesDetected + std::to_string(_detectedCount));
}

FLUserInterface::FLUserInterface()
    : _workerThread(std::make_shared<Poco::Thread>()),
      _textBuffer(std::make_unique<Fl_Text_Buffer>(0, 1024)),
      _reportBuffer(std::make_unique<Fl_Text_Buffer>(0, 1024))
{
}

FLUserInterface::~FLUserInterface()
{
    // The event thread may outlive the wizard; it must not reach us then.
    if (_context && _listener && _context->dispatcher->uiListener() == _listener.get())
        _context->dispatcher->setUiListener(nullptr);
    // Joined before the timers and the window go, so a run still under way finishes while
    // everything it may touch still exists.
    waitForWorker();
    // Each timer was armed with this object as its data; once it is removed, none can fire into a
    // destroyed object.
    Fl::remove_timeout(cb_p2_inputCheck, this);
    Fl::remove_timeout(cb_p8_inputCheck, this);
    Fl::remove_timeout(cb_p5_cooldownTimer, this);
    Fl::remove_timeout(cb_p6_processingTimer, this);
    // The window takes its widgets with it, and they let go of the buffers
    // and pictures: it goes before them.
    mainFrame.reset();
}

void FLUserInterface::initialize(Poco::Logger& logger, std::shared_ptr<AppContext> context)
{
    KS_CHECK_PTR(context.get());
    if (_initialized)
        throw std::logic_error("Attempt to initialize UI twice");
    _loggerPtr = &logger;
    _context = context;
    // Any way out other than closeWizard therefore reports the wizard as cancelled.
    _exitCode = kUiCancelled;
    _listener = std::make_unique<KsLibEventListener>(this);
    // From here on, detections call updateProgressBarLabel; until the window is open they only
    // leave a pending label and wake nothing.
    _context->dispatcher->setUiListener(_listener.get());
    _dataProcessor = std::make_shared<DataProcessAsync>(_context);
    _initialized = true;
}

Poco::Logger& FLUserInterface::logger()
{
    KS_CHECK_PTR(_loggerPtr);
    return *_loggerPtr;
}

UiExitCode FLUserInterface::runWizard()
{
    KS_ASSERT_MSG(_initialized, "Attempt to start uninitialized UI");

    // Lets other threads wake the event loop (Fl::awake); the main thread
    // holds the lock except while the loop waits.
    Fl::lock();
    Fl::visual(FL_DOUBLE | FL_INDEX);
    make_window();
    mainFrame->callback(cb_wizardClose, this);
    setWindowIcon();
    {
        Poco::Mutex::ScopedLock lock(_mutex);
        // Under the mutex, so updateProgressBarLabel sees when Fl::awake has a loop to wake.
        _windowOpen = true;
    }
    // Runs the shown handler of the page the wizard starts on.
    onPageChanged();
    // Returns once no window is shown any more, which closeWizard brings about by hiding the main
    // window.
    Fl::run();
    {
        Poco::Mutex::ScopedLock lock(_mutex);
        _windowOpen = false;
    }
    Fl::unlock();

    // Nothing counts any more; a processing run may not outlive the wizard,
    // since the application finalises the library when we return.
    _context->dispatcher->setUiListener(nullptr);
    waitForWorker();
    return _exitCode;
}

void FLUserInterface::setWindowIcon()
{
    // fl_display must be open before the Xpm call below can use it.
    fl_open_display();
    Pixmap icon = 0;
    Pixmap mask = 0;
    const int status = XpmCreatePixmapFromData(fl_display, RootWindow(fl_display, DefaultScreen(fl_display)),
                                               const_cast<char**>(pictures::icon), &icon, &mask, nullptr);
    // The icon is decoration: without it the wizard works the same.
    if (status == XpmSuccess)
        mainFrame->icon(reinterpret_cast<const void*>(icon));
    else
        KS_LOG_WARNING(logger(), "Could not make the window icon");
    // Shown before the hints are changed, because fl_xid needs the window to exist on the X
    // server.
    mainFrame->show();
    // A mask exists only when the picture has transparent pixels; without one the icon stays as
    // set above.
    if (status != XpmSuccess || !mask)
        return;
    XWMHints* hints = XGetWMHints(fl_display, fl_xid(mainFrame.get()));
    if (!hints)
        return;
    hints->flags |= IconMaskHint;
    hints->icon_mask = mask;
    XSetWMHints(fl_display, fl_xid(mainFrame.get()), hints);
    XFree(hints);
}

void FLUserInterface::waitForWorker()
{
    // Returns at once when no run was started or the last one has ended; otherwise the calling
    // thread blocks until processResults returns.
    if (!_workerThread->isRunning())
        return;
    if (_loggerPtr)
        KS_LOG_INFO(logger(), "Waiting for the data processing to end");
    _workerThread->join();
}

void FLUserInterface::closeWizard(UiExitCode code)
{
    _exitCode = code;
    // Hiding the main window lets Fl::run in runWizard return, and runWizard then answers code.
    mainFrame->hide();
}

void FLUserInterface::updateProgressBarLabel(const std::string& text)
{
    Poco::Mutex::ScopedLock lock(_mutex);
    _pendingLabel = text;
    // One wake-up at a time: a burst of detections ends in one redraw.
    if (_windowOpen && !_labelPending && Fl::awake(cb_progressBarLabel, this) == 0)
        _labelPending = true;
}

void FLUserInterface::cb_progressBarLabel(void* data)
{
    static_cast<FLUserInterface*>(data)->applyProgressBarLabel();
}

void FLUserInterface::applyProgressBarLabel()
{
    std::string text;
    {
        Poco::Mutex::ScopedLock lock(_mutex);
        // Swapping takes the latest text and empties the pending slot in one step under the lock.
        text.swap(_pendingLabel);
        _labelPending = false;
    }
    // The progress widget is null until the window has been built; an empty text leaves the label
    // unchanged.
    if (p5_monitorProgress && !text.empty()) {
        KS_LOG_DEBUG(logger(), "Monitor progress label: " + text);
        p5_monitorProgress->copy_label(text.c_str());
        p5_monitorProgress->redraw();
    }
}

GUIEngine::GUIEngine() : _ui(std::make_shared<FLUserInterface>()) {}

GUIEngine::~GUIEngine() = default;

bool GUIEngine::initialize()
{
    _ui->initialize(logger(), appContext());
    return true;
}

bool GUIEngine::finalize()
{
    return false;
}

UiExitCode GUIEngine::runWizard()
{
    return _ui->runWizard();
}

} // namespace kestrin
} // namespace tarvo
