// The one listener the analysis library is given: logs each detection and
// forwards it to whatever listener the running wizard has installed.
#pragma once

#include "IKSLibEventsListener.h"

#include <Poco/Mutex.h>

namespace Poco {
class Logger;
}

namespace tarvo {
namespace kestrin {

class KSLibEventListenerDispatcher : public IKSLibEventsListener {
public:
    explicit KSLibEventListenerDispatcher(Poco::Logger& logger);
    ~KSLibEventListenerDispatcher() override;

    void onProcessDetected(const ProcessDetectedEvent& event) override;
    void onDefinedToolDetected(const DefinedToolDetectedEvent& event) override;

    // Set on the main thread while deliveries run on the event thread: once
    // this returns, no delivery to the previous listener is under way and
    // none will start, so the caller may destroy it.
    void setUiListener(IKSLibEventsListener* listener);
    IKSLibEventsListener* uiListener() const;

private:
    IKSLibEventsListener* _uiListener = nullptr;
    Poco::Logger& _logger;
    mutable Poco::FastMutex _listenerMutex;
};

} // namespace kestrin
} // namespace tarvo
