#include "ExecutablePins.h"

#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>

namespace tarvo {
namespace kestrin {

void ExecutablePins::pin(int procRootFd, pid_t pid, ProcessInformation& record)
{
    const FileIdentity& recorded = record.exeIdentity;
    const Key key(recorded.device, recorded.inode);
    std::lock_guard<std::mutex> lock(_mutex);
    // While one is held its number names no other file: the same number is
    // the same file.
    const auto held = _held.find(key);
    if (held != _held.end()) {
        record.exePin = held->second.lock();
        if (record.exePin)
            return;
        _held.erase(held);
    }
    if (_held.size() >= kBudget)
        dropReleased();
    if (_held.size() >= kBudget)
        return;

    char path[32];
    std::snprintf(path, sizeof(path), "%d/exe", static_cast<int>(pid));
    Descriptor opened(::openat(procRootFd, path, O_PATH | O_CLOEXEC));
    if (!opened)
        return;
    // The pid may have gone to another process, or the process may have
    // run another program, since its identity was read.
    struct statx status {};
    const bool read = ::statx(opened.get(), "", AT_EMPTY_PATH, kFileIdentityStatxMask, &status) == 0;
    const FileIdentity found = read ? fileIdentityOf(status) : FileIdentity();
    if (recorded.bornKnown ? !found.provenSame(recorded) : found != recorded) {
        record.exeIdentity = FileIdentity();
        return;
    }
    auto pinned = std::make_shared<const Descriptor>(std::move(opened));
    _held[key] = pinned;
    record.exePin = std::move(pinned);
}

std::size_t ExecutablePins::heldCount()
{
    std::lock_guard<std::mutex> lock(_mutex);
    dropReleased();
    return _held.size();
}

void ExecutablePins::dropReleased()
{
    for (auto entry = _held.begin(); entry != _held.end();)
        entry = entry->second.expired() ? _held.erase(entry) : std::next(entry);
}

} // namespace kestrin
} // namespace tarvo
