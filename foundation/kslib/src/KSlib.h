// The one entry point of the analysis library: log set-up, the tool
// definitions and listener, the user's answers, the build monitor, the
// processing and the report. Operations that can fail answer a KSResult.
//
// Threads. The library has no lock of its own: its operations are made by
// one thread at a time, normally the caller's main thread, and each call
// must be seen to have ended (a join, a mutex, an acquire of a flag
// released after it) before the next one starts on another thread.
// - processResults() may run on a worker thread of the caller. Start it only
//   after stopBuildProcessMonitor() has succeeded: it reads what the monitor
//   grabbed, which has no lock. While it runs, other threads may call only
//   isMonitorActive() and getResultDescription(); every other operation,
//   finalize() and reset() above all, waits until it has returned.
// - The listener given to initialize() is called on the library's event
//   thread, from initialize() until finalize() (or reset()) has returned,
//   also while processResults() runs. It must not call into the library,
//   and whatever it shares with the caller's threads it guards itself.
#pragma once

#include "KSLibTypes.h"

#include <memory>
#include <string>
#include <vector>

namespace tarvo {
namespace kestrin {

class IKSLibEventsListener;
class KsLibImpl;

class KSlib {
public:
    KSlib();
    // Finalises nothing: finalize() must have run before the last owner lets go.
    virtual ~KSlib();

    KSlib(const KSlib&) = delete;
    KSlib& operator=(const KSlib&) = delete;

    [[nodiscard]] KSResult initializeLogging(const LoggingSettings& settings);
    [[nodiscard]] KSResult initialize(IKSLibEventsListener* listener, const std::string& tddText);
    [[nodiscard]] KSResult skipCurrentProcList();
    bool setQuestionnaire(const Questionnaire& questionnaire);
    bool setProjectFile(const ProjectFile& projectFile);
    [[nodiscard]] KSResult resolveSystemInformation();
    [[nodiscard]] KSResult startBuildProcessMonitor();
    [[nodiscard]] KSResult stopBuildProcessMonitor();
    bool isMonitorActive() const;
    [[nodiscard]] KSResult processResults();
    bool compilersDetected();
    // What the run's caps and bounds cut: one plain-text line per user and
    // cap ("Data of alice (uid 1000) was cut by ..."), none when nothing was.
    // Shown by the wizards once processResults() has returned.
    std::vector<std::string> cutNotices() const;
    // 3, with the text untouched, unless the last processing run completed and
    // the system information was resolved.
    [[nodiscard]] KSResult makeReport(ReportFormat format, std::string& text, bool withUnmatchedTools);
    [[nodiscard]] KSResult finalize();
    // Finalises, stopping a running monitor first, and initialises again with
    // the listener and tool definitions of the last initialize().
    [[nodiscard]] KSResult reset();
    void enableLogging();
    void disableLogging();

    static const char* getResultDescription(KSResult result);

private:
    KsLibImpl* impl();
    const KsLibImpl* impl() const;

    std::unique_ptr<KsLibImpl> _pimpl;
    std::unique_ptr<LoggingSettings> _loggingSettings;
    std::string _tddText;
    IKSLibEventsListener* _listener;
    // A report is only made from a processing run that completed, never
    // from what a failed one left in the working document.
    bool _processingCompleted;
};

} // namespace kestrin
} // namespace tarvo
