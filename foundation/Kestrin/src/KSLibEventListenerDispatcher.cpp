#include "KSLibEventListenerDispatcher.h"

#include <Poco/Format.h>
#include <Poco/Logger.h>

namespace tarvo {
namespace kestrin {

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
    if (_logger.information()) {
        _logger.information(Poco::format("KS EVENT: ProcessDetected: (%s:'%s') ", event.processName,
                                         event.executablePath));
    }
    Poco::FastMutex::ScopedLock lock(_listenerMutex);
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
