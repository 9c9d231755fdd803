/*
 * Keeps stat record descriptors sorted by pid from one walk to the next. walkStarted opens a walk,
 * and each find or keep during it moves or adds a record to _met. walkFinished then makes _met the
 * new _kept and discards records that no find took. Outside a walk, find only looks up and keep
 * does nothing. The hidden and completion calls act on the last record of _met, so they belong
 * right after the find or keep for that process.
 */
#include "KeptStatRecords.h"

#include <fcntl.h>
#include <sys/select.h>

#include <algorithm>
#include <utility>

namespace tarvo {
namespace kestrin {

namespace {

// Records kept open would otherwise fill the low descriptors, the only ones
// select() can watch: a program that waits in select (the graphical wizard's
// toolkit) opens its display connection afterwards and must find one there.
Descriptor keepAboveSelectRange(Descriptor fd)
{
    // F_DUPFD_CLOEXEC takes the lowest free number at or above FD_SETSIZE and marks it
    // close-on-exec; on failure the original descriptor is kept.
    const int high = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, FD_SETSIZE);
    if (high < 0)
        return fd;
    return Descriptor(high);
}

} // namespace

void KeptStatRecords::clear()
{
    _kept.clear();
    _met.clear();
    _cursor = 0;
    _taken = 0;
}

void KeptStatRecords::walkStarted()
{
    _walking = true;
    _met.clear();
    _cursor = 0;
    _taken = 0;
    _metInOrder = true;
}

void KeptStatRecords::walkFinished()
{
    // A pid added below the last one clears _metInOrder, and sorting restores the order that
    // find's lower_bound relies on next walk.
    if (!_metInOrder)
        std::sort(_met.begin(), _met.end(), [](const Record& a, const Record& b) { return a.pid < b.pid; });
    // After the swap _met holds the previous records: taken ones are empty shells, the rest belong
    // to processes not met, and clearing destroys them.
    _kept.swap(_met);
    _met.clear();
    _cursor = 0;
    _taken = 0;
    _walking = false;
}

KeptStatRecords::Record* KeptStatRecords::find(pid_t pid)
{
    // Read again while its attributes are read.
    if (_walking && !_met.empty() && _met.back().pid == pid)
        return &_met.back();

    // The cursor follows the walk through _kept, so pids met in rising order are found without a
    // search.
    std::size_t at = _cursor;
    if (!_walking || at >= _kept.size() || _kept[at].pid != pid) {
        at = static_cast<std::size_t>(
            std::lower_bound(_kept.begin(), _kept.end(), pid,
                             [](const Record& kept, pid_t wanted) { return kept.pid < wanted; }) -
            _kept.begin());
        if (_walking)
            _cursor = at;
        if (at == _kept.size() || _kept[at].pid != pid)
            return nullptr;
    }
    Record& kept = _kept[at];
    // An entry already moved to _met this walk has no descriptor, so a second find for it gets
    // null.
    if (!kept.fd)
        return nullptr;
    if (!_walking)
        return &kept;

    _cursor = at + 1;
    if (!_met.empty() && _met.back().pid >= pid)
        _metInOrder = false;
    // Leaves the moved-from record without a descriptor.
    _met.push_back(std::move(kept));
    ++_taken;
    return &_met.back();
}

void KeptStatRecords::drop(Record* record)
{
    // record must be the last of _met or point into _kept, since the pointer arithmetic assumes
    // so.
    if (!_met.empty() && record == &_met.back())
        _met.pop_back();
    else
        _kept.erase(_kept.begin() + (record - _kept.data()));
}

void KeptStatRecords::keep(pid_t pid, Descriptor fd, ino_t inode)
{
    // Open records are those in both vectors less the _taken shells: with limit 3, _kept holding 2
    // of which 1 was taken, and _met holding it plus one new, 2 + 2 - 1 = 3, so fd is not kept.
    if (!_walking || _met.size() + _kept.size() - _taken >= _limit)
        return;
    if (!_met.empty() && _met.back().pid >= pid)
        _metInOrder = false;
    _met.push_back(Record{pid, keepAboveSelectRange(std::move(fd)), inode, false, 0, std::string(), nullptr});
}

bool KeptStatRecords::knownHidden(const ProcessEntry& entry) const
{
    if (!_walking || _met.empty())
        return false;
    const Record& kept = _met.back();
    return kept.pid == entry.pid && kept.hidden && kept.hiddenPpid == entry.ppid && kept.hiddenName == entry.name;
}

void KeptStatRecords::markHidden(const ProcessEntry& entry)
{
    if (!_walking || _met.empty() || _met.back().pid != entry.pid)
        return;
    Record& kept = _met.back();
    kept.hidden = true;
    kept.hiddenPpid = entry.ppid;
    kept.hiddenName = entry.name;
}

bool KeptStatRecords::recallCompletedName(pid_t pid, const ProgramImage& image, std::string& name) const
{
    if (!_walking || _met.empty() || _met.back().pid != pid || !image.known())
        return false;
    const Record::Completion* completion = _met.back().completion.get();
    // A name set since, with the image kept, is not the one completed.
    if (!completion || completion->image != image || completion->name.compare(0, name.size(), name) != 0)
        return false;
    name = completion->name;
    return true;
}

void KeptStatRecords::rememberCompletedName(pid_t pid, const ProgramImage& image, const std::string& name)
{
    if (!_walking || _met.empty() || _met.back().pid != pid)
        return;
    Record& kept = _met.back();
    // An unknown image can never match later, so any stored completion is dropped.
    if (!image.known()) {
        kept.completion.reset();
        return;
    }
    if (!kept.completion)
        kept.completion = std::make_unique<Record::Completion>();
    kept.completion->image = image;
    kept.completion->name = name;
}

} // namespace kestrin
} // namespace tarvo
