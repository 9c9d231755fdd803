#include "ExecutablePins.h"

#include "ProcessReads.h"

#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>

namespace tarvo {
namespace kestrin {

void ExecutablePins::pin(int procRootFd, pid_t pid, ProcessInformation& record)
{
    const FileIdentity& recorded = record.exeIdentity;
    const Key key(recorded.device, recorded.inode);
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // While one is held its number names no other file: the same number
        // is the same file.
        if (heldLocked(key, record))
            return;
        if (_held.size() >= kBudget)
            dropReleased();
        if (_held.size() >= kBudget)
            return;
    }

    // Opened without the lock: the open may wait on the process, and the
    // thread that waits may be given up for good.
    char path[32];
    std::snprintf(path, sizeof(path), "%d/exe", static_cast<int>(pid));
    Descriptor opened(procread::call([&] { return ::openat(procRootFd, path, O_PATH | O_CLOEXEC); }));
    if (!opened)
        return;
    // The pid may have gone to another process, or the process may have
    // run another program, since its identity was read.
    struct statx status {};
    const bool read = procread::call([&] {
        return ::statx(opened.get(), "", AT_EMPTY_PATH, kFileIdentityStatxMask, &status);
    }) == 0;
    const FileIdentity found = read ? fileIdentityOf(status) : FileIdentity();
    if (recorded.bornKnown ? !found.provenSame(recorded) : found != recorded) {
        record.exeIdentity = FileIdentity();
        return;
    }
    std::lock_guard<std::mutex> lock(_mutex);
    // Another reader may have pinned the file meanwhile.
    if (heldLocked(key, record) || _held.size() >= kBudget)
        return;
    auto pinned = std::make_shared<const Descriptor>(std::move(opened));
    _held[key] = pinned;
    record.exePin = std::move(pinned);
}

bool ExecutablePins::heldLocked(const Key& key, ProcessInformation& record)
{
    const auto held = _held.find(key);
    if (held == _held.end())
        return false;
    record.exePin = held->second.lock();
    if (record.exePin)
        return true;
    _held.erase(held);
    return false;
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
