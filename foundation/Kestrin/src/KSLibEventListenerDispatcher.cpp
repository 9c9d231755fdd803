/*
 * Receives the analysis library's detection events, logs process detections, and passes each event
 * on to the wizard's current listener while holding _listenerMutex. Every delivery and every
 * setUiListener call take that same mutex. Swapping or clearing the listener therefore waits for
 * any delivery already under way, and the destructor clears the listener the same way.
 */
#include "KSLibEventListenerDispatcher.h"

#include "LogRecord.h"

#include <Poco/Logger.h>

namespace tarvo {
namespace kestrin {

// The source path this file's log records carry.
const char* const kLogSourcePath = "foundation/Kestrin/src/KSLibEventListenerDispatcher";

KSLibEventListenerDispatcher::KSLibEventListenerDispatcher(Poco::Logger& logger)
    : _logger(logger)
{
}

KSLibEventListenerDispatcher::~KSLibEventListenerDispatcher()
{
    setUiListener(nullptr);
}

void KSLibEventListenerDispatcher::onProcessDetected(const ProcessDetectedEvent& event)
{
    KS_LOG_INFO(_logger, "KS EVENT: ProcessDetected: (%s:'%s') ", event.processName, event.executablePath);
    Poco::FastMutex::ScopedLock lock(_listenerMutex);
    // With no listener installed, a process detection is only logged and a defined-tool detection
    // is dropped.
    if (_uiListener)
        _uiListener->onProcessDetected(event);
}

void KSLibEventListenerDispatcher::onDefinedToolDetected(const DefinedToolDetectedEvent& event)
{
    Poco::FastMutex::ScopedLock lock(_listenerMutex);
    if (_uiListener)
        _uiListener->onDefinedToolDetected(event);
}

void KSLibEventListenerDispatcher::setUiListener(IKSLibEventsListener* listener)
{
    Poco::FastMutex::ScopedLock lock(_listenerMutex);
    _uiListener = listener;
}

IKSLibEventsListener* KSLibEventListenerDispatcher::uiListener() const
{
    Poco::FastMutex::ScopedLock lock(_listenerMutex);
    return _uiListener;
}

} // namespace kestrin
} // namespace tarvo
