// What the analysis library tells its caller while a build is watched: the
// events, and the listener interface that receives them on the library's
// event thread.
#pragma once

#include <string>

namespace tarvo {
namespace kestrin {

// Base of every event; events live on the heap and are deleted through it.
class IKSLibEvent {
public:
    virtual ~IKSLibEvent() = default;
};

// A process seen for the first time by the build-process monitor.
class ProcessDetectedEvent : public IKSLibEvent {
public:
    ProcessDetectedEvent() = default;
    ProcessDetectedEvent(const std::string& name, const std::string& path)
        : processName(name), executablePath(path)
    {
    }

    std::string processName;
    std::string executablePath;
};

// Routed to its own hook, though nothing raises it yet.
class DefinedToolDetectedEvent : public IKSLibEvent {
};

// The caller's receiver; events are lent for the duration of a call only.
class IKSLibEventsListener {
public:
    virtual ~IKSLibEventsListener() = default;
    virtual void onProcessDetected(const ProcessDetectedEvent&) {}
    virtual void onDefinedToolDetected(const DefinedToolDetectedEvent&) {}
};

} // namespace kestrin
} // namespace tarvo
