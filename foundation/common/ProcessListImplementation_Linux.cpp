#include "ProcessListImplementation_Linux.h"

#include "ExceptionLogger.h"
#include "RepeatedLogLines.h"
#include "ProcStatRecord.h"
#include "ProcessName_Linux.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace tarvo {
namespace kestrin {

namespace {

const char* const kLogSourcePath = "foundation/common/ProcessListImplementation_Linux";
// Descriptors left to the rest of the program: a quarter of the limit.
const std::size_t kKeptStatShareDivisor = 4;
const ProcessAttributesFlags kEveryAttribute = ProcessAttributesFlags(
    kAttrExePath | kAttrWorkingDir | kAttrCommandLine | kAttrExpandCommandLine | kAttrEnvironment);
// Records read from announcements that may wait for a snapshot; beyond it
// they are dropped and the next snapshot walks instead.
const std::size_t kMaxAnnounced = 20000;
// How long an announcement not read yet keeps the later ones from the
// snapshots: far beyond the time a held read takes to be given up.
const std::chrono::milliseconds kSettleWait(2000);
// What the stop's last look may wait for the events announced before it to
// be read: past the time a held read takes to be given up, and within the
// half second a stop is given.
const std::chrono::milliseconds kLastLookBound(400);

Poco::Logger& logger()
{
    return Poco::Logger::get("ProcessListLinux");
}

ProcFsProcessList::ReadResult failure()
{
    return procfs::processVanished(errno) ? ProcFsProcessList::ReadResult::kNotNow
                                          : ProcFsProcessList::ReadResult::kFailed;
}

ProcFsProcessList::ReadResult leftForNextWalk()
{
    errno = EAGAIN;
    return ProcFsProcessList::ReadResult::kNotNow;
}

} // namespace

LinuxProcessList::LinuxProcessList(std::shared_ptr<ProcessTraitsInfo> traitsInfo, std::string procRoot,
                                   std::size_t keptStatLimit, Events events, std::chrono::milliseconds safetyWalk)
    : ProcFsProcessList(std::move(traitsInfo), std::move(procRoot), logger(), kLogSourcePath), _eventsWanted(events),
      _safetyWalk(safetyWalk), _pins(std::make_shared<ExecutablePins>()), _keptStats(keptStatLimit)
{
}

LinuxProcessList::~LinuxProcessList()
{
    stopEvents();
    _keptStats.clear();
}

std::size_t LinuxProcessList::defaultKeptStatLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    // Every known process keeps its stat record open: ask for all the
    // descriptors this process may have.
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    const rlim_t usable = limit.rlim_cur == RLIM_INFINITY ? rlim_t(1) << 20 : limit.rlim_cur;
    return static_cast<std::size_t>(usable - usable / kKeptStatShareDivisor);
}

error::ErrorCode LinuxProcessList::doInitialize()
{
    const error::ErrorCode result = ProcFsProcessList::doInitialize();
    if (result != core::error::kSuccess || _eventsWanted == Events::kNever || _events)
        return result;
    std::string reason;
    _events = ProcessEventsListener::open(_procRoot, reason);
    if (_events) {
        _eventsRoot.reset(::open(_procRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    if (_events && !_eventsRoot) {
        reason = core::error::lastErrorStr();
        _events.reset();
    }
    if (_events)
        log(__LINE__, Poco::Message::PRIO_DEBUG, "Snapshots follow the kernel's process events");
    else
        log(__LINE__, Poco::Message::PRIO_DEBUG, "Snapshots walk %s: no process events (%s)", _procRoot, reason);
    return result;
}

std::unique_ptr<ProcFsProcessList> LinuxProcessList::newReader() const
{
    // Kept stat records serve a walk that comes back; a reader reads each
    // process once.
    auto reader = std::make_unique<LinuxProcessList>(_processesTraitsInfo, _procRoot, 0, Events::kNever);
    reader->_pins = _pins;
    reader->setLookCommandLineBytes(lookCommandLineBytes());
    reader->_commandLineCutSaid = _commandLineCutSaid;
    reader->setExpansionBound(expansionBound());
    return reader;
}

error::ErrorCode LinuxProcessList::doFinalize()
{
    stopEvents();
    _keptStats.clear();
    return ProcFsProcessList::doFinalize();
}

void LinuxProcessList::stopEvents()
{
    // No reader takes the events from now on, and the one taking them, whose
    // handlers post to the pool, is let finish: then the readers end, before
    // anything they use goes away.
    stopReadersListening();
    if (_events)
        _events->endTakes();
    stopReaders();
    _events.reset();
    _eventsRoot.reset();
    std::lock_guard<std::mutex> lock(_eventsMutex);
    _announced.clear();
    _announcedShares.clear();
    _live.clear();
    _unsettled.clear();
    _eventsStarted = false;
    _walkNeeded = true;
}

bool LinuxProcessList::eventsActive() const
{
    std::lock_guard<std::mutex> lock(_eventsMutex);
    return _events && !_eventsEnded;
}

void LinuxProcessList::setEventsDropped(bool dropped)
{
    std::lock_guard<std::mutex> lock(_eventsMutex);
    _eventsDropped = dropped;
    if (!dropped)
        _walkNeeded = true;
}

bool LinuxProcessList::isAnnounced(pid_t pid) const
{
    std::lock_guard<std::mutex> lock(_eventsMutex);
    return std::any_of(_announced.begin(), _announced.end(),
                       [pid](const Announcement& announcement) { return announcement.record && announcement.pid == pid; });
}

std::function<void(std::exception*)> LinuxProcessList::eventsHandlerFailed(const char* function)
{
    // Nothing may leave a reader taking the events, which would end the
    // program: what the handler would have left for the snapshot is found
    // by a walk.
    return [this, function](std::exception* caught) {
        logCaught(logger(), function)(caught);
        onEventsLost(false);
    };
}

void LinuxProcessList::onExec(pid_t pid)
{
    ++_execsAnnounced;
    guarded(eventsHandlerFailed(__PRETTY_FUNCTION__), [this, pid] {
        if (_eventsDropped)
            return;
        std::uint64_t sequence = 0;
        {
            std::lock_guard<std::mutex> lock(_eventsMutex);
            if (_announced.size() >= kMaxAnnounced) {
                _announced.clear();
                _announcedShares.clear();
                _walkNeeded = true;
            }
            sequence = _announcedCount++;
            _announced.push_back(Announcement{sequence, pid, true, false, nullptr, std::chrono::steady_clock::now()});
        }
        // A job of its own, read next by the reader that took the event: when
        // a read holds that reader, the execs taken with it go on to others.
        const int root = _eventsRoot.get();
        ReaderPool::Job job;
        // Settled whatever happens: a later snapshot takes announcements
        // only up to the first unsettled one.
        job.read = [this, root, pid, sequence](ProcFsProcessList* reader) {
            std::unique_ptr<ProcessInformation> record;
            guarded(eventsHandlerFailed(__PRETTY_FUNCTION__),
                    [&] { record = static_cast<LinuxProcessList*>(reader)->readAnnounced(root, pid); });
            settle(sequence, std::move(record));
        };
        job.givenUp = [this, sequence](ProcFsProcessList* reader, const procread::Subject& held) {
            std::unique_ptr<ProcessInformation> record;
            guarded(eventsHandlerFailed(__PRETTY_FUNCTION__),
                    [&] { record = static_cast<LinuxProcessList*>(reader)->takeHeldRecord(held); });
            settle(sequence, std::move(record));
        };
        readers().post(std::move(job), _announcedReads);
    });
}

std::unique_ptr<ProcessInformation> LinuxProcessList::readAnnounced(int root, pid_t pid)
{
    // Every exec on the host is read: a process no tool stands for, most of
    // them, is read only as far as its report needs.
    _wholeRecordsForToolsOnly = true;
    // The whole read is bounded: the reader is given up should the process
    // hold it, and the record handed on by the pool.
    const procread::ProcessRead bounded(root, pid);
    // Everything a snapshot may ask for: the record may serve any of them.
    auto read = readOutsideWalk(pid, root, kEveryAttribute, MandatoryAttributesFlags(0));
    std::unique_ptr<ProcessInformation> record = std::move(read.record);
    const ProcessEntry& identity = read.identity;
    const std::string folder = std::to_string(pid);
    if (record || procread::call([&] { return ::faccessat(root, folder.c_str(), F_OK, 0); }) == 0)
        return record;
    // Ended before it could be read: what its stat record told is kept; a
    // process reported without its command line is better than one never
    // reported.
    if (identity.pid == pid) {
        record = std::make_unique<ProcessInformation>(identity);
        record->lineage = read.lineage;
        record->readCut = true;
        KS_LOG_REPEATED_WARNING(logger(), "ended before it was read", read.user(),
                                "Process %s ended before it could be read; it is kept with its name and parent only",
                                displayName(identity));
    } else {
        KS_LOG_REPEATED_WARNING(logger(), "ended before its name was read", read.user(),
                                "Process %?d ended before even its name could be read; nothing of it is kept", pid);
    }
    return record;
}

void LinuxProcessList::settle(std::uint64_t sequence, std::unique_ptr<ProcessInformation> record)
{
    std::lock_guard<std::mutex> lock(_eventsMutex);
    // Dropped meanwhile with the others: the next walk finds it.
    const auto found = std::lower_bound(
        _announced.begin(), _announced.end(), sequence,
        [](const Announcement& announcement, std::uint64_t wanted) { return announcement.sequence < wanted; });
    if (found == _announced.end() || found->sequence != sequence)
        return;
    Announcement& announcement = *found;
    announcement.read = true;
    announcement.record = std::move(record);
    if (announcement.record)
        (void)_announcedShares.keep(*announcement.record);
}

std::vector<LinuxProcessList::Announcement> LinuxProcessList::takeSettled(bool all, std::size_t& unread)
{
    // In the order the kernel announced them; before the stop, only up to
    // the first not read yet, so that a pid's exit never passes its exec.
    // One whose read is overdue (it can only have been kept from its give-up)
    // holds up no others for good.
    const auto overdue = std::chrono::steady_clock::now() - kSettleWait;
    std::vector<Announcement> taken;
    unread = 0;
    std::deque<Announcement> left;
    bool waiting = false;
    for (Announcement& announcement : _announced) {
        const bool settled = !announcement.exec || announcement.read;
        if (settled && (all || !waiting))
            taken.push_back(std::move(announcement));
        else
            left.push_back(std::move(announcement));
        waiting = waiting || (!settled && left.back().at > overdue);
        unread += settled ? 0 : 1;
    }
    _announced.swap(left);
    if (all)
        _announced.clear();
    return taken;
}

std::vector<std::unique_ptr<ProcessInformation>> LinuxProcessList::takeReadNotHandedOver(std::size_t& unread)
{
    // Monitoring has ended, though the monitor's loop has not.
    if (_events)
        _events->stopListening();
    std::vector<Announcement> announced;
    {
        std::lock_guard<std::mutex> lock(_eventsMutex);
        announced = takeSettled(true, unread);
    }
    std::vector<std::unique_ptr<ProcessInformation>> records;
    for (Announcement& announcement : announced)
        if (announcement.record && !isProcessIgnored(*announcement.record))
            records.push_back(std::move(announcement.record));
    return records;
}

void LinuxProcessList::onExit(pid_t pid)
{
    guarded(eventsHandlerFailed(__PRETTY_FUNCTION__), [this, pid] {
        std::lock_guard<std::mutex> lock(_eventsMutex);
        if (!_eventsDropped && _announced.size() < kMaxAnnounced)
            _announced.push_back(Announcement{_announcedCount++, pid, false, true, nullptr, {}});
    });
}

void LinuxProcessList::onEventsLost(bool forGood)
{
    std::lock_guard<std::mutex> lock(_eventsMutex);
    _walkNeeded = true;
    if (forGood)
        _eventsEnded = true;
}

error::ErrorCode LinuxProcessList::doTakeSnapshot()
{
    if (!_events)
        return ProcFsProcessList::doTakeSnapshot();
    return eventsSnapshot();
}

error::ErrorCode LinuxProcessList::eventsSnapshot()
{
    std::vector<Announcement> announced;
    const auto now = std::chrono::steady_clock::now();
    // The stop's last look: what was announced until now is read and handed
    // on, and nothing is walked; no process that starts later is read.
    const bool lastLook = snapshotsInterrupted();
    const std::chrono::milliseconds lastLookBound = ownBound(kLastLookBound);
    if (lastLook && _eventsStarted) {
        (void)_events->catchUp(now + lastLookBound);
        _events->stopListening();
        (void)_announcedReads->wait(now + lastLookBound);
    } else if (_eventsStarted) {
        _events->keepUp();
    }
    bool walkNow = false;
    std::size_t unread = 0;
    {
        // Held only to take what the events left: a reader taking the events
        // must never wait for a walk while the processes announced end.
        std::lock_guard<std::mutex> lock(_eventsMutex);
        if (!_eventsStarted) {
            ReaderPool& pool = readers(true);
            if (_events->start({[this](pid_t pid) { onExec(pid); }, [this](pid_t pid) { onExit(pid); },
                                [this](bool forGood) { onEventsLost(forGood); }})) {
                // An idle reader takes the events and reads what it took: an
                // exec wakes one thread.
                pool.listen(_events->descriptor(), [this] { return _events->take(); });
            } else {
                log(__LINE__, Poco::Message::PRIO_WARNING, "Cannot join the process events (%s); snapshots walk %s",
                    core::error::lastErrorStr(), _procRoot);
                _eventsEnded = true;
            }
            _eventsStarted = true;
        }
        announced = takeSettled(lastLook, unread);
        _announcedShares = CommandLineShares(lookCommandLineBytes(), procfs::kAnnouncementsKeeper);
        walkNow = !lastLook && (_walkNeeded || _eventsEnded || now - _lastWalk >= _safetyWalk);
        if (!lastLook)
            _walkNeeded = false;
    }
    if (lastLook && unread != 0)
        log(__LINE__, Poco::Message::PRIO_WARNING,
            "%z processes announced before the stop could not be read within %d ms and are left out", unread,
            static_cast<int>(lastLookBound.count()));

    onNewSnaphotBegin(0);
    _handedNow.clear();
    // In the order the kernel announced them: a pid that ended and was
    // taken again ends up with its new program.
    for (Announcement& announcement : announced) {
        if (!announcement.exec) {
            _live.erase(announcement.pid);
            _unsettled.erase(announcement.pid);
            continue;
        }
        if (!announcement.record)
            continue;
        Live& live = _live[announcement.pid];
        live.entry = ProcessEntry(announcement.record->name, announcement.record->pid, announcement.record->ppid);
        // Counts as met by a walk in this snapshot; otherwise the next walk
        // must meet it again.
        live.walk = walkNow ? _walkNumber : _walkNumber - 1;
        if (isProcessIgnored(live.entry)) {
            onIngoredProcessFound(live.entry);
            live.record.reset();
            _unsettled.erase(announcement.pid);
            continue;
        }
        live.record = std::make_shared<ProcessInformation>(*announcement.record);
        _unsettled.insert(announcement.pid);
        _handedNow.insert(live.entry);
        onProcessInfoGot(std::move(announcement.record));
    }

    if (walkNow) {
        _lastWalk = now;
        const unsigned int walkNumber = _walkNumber;
        const error::ErrorCode result = walk();
        // What the walk did not meet has ended.
        for (auto live = _live.begin(); live != _live.end();) {
            if (live->second.walk == walkNumber) {
                ++live;
                continue;
            }
            _unsettled.erase(live->first);
            live = _live.erase(live);
        }
        return result;
    }

    // Nothing is read: the known processes are handed over as they were
    // read, until the skip lists hide them.
    for (auto pid = _unsettled.begin(); pid != _unsettled.end();) {
        const auto known = _live.find(*pid);
        if (known == _live.end()) {
            pid = _unsettled.erase(pid);
            continue;
        }
        Live& live = known->second;
        if (_handedNow.count(live.entry) != 0) {
            ++pid;
            continue;
        }
        if (!live.record || isProcessIgnored(live.entry)) {
            live.record.reset();
            pid = _unsettled.erase(pid);
            continue;
        }
        onProcessInfoGot(std::make_unique<ProcessInformation>(*live.record));
        ++pid;
    }
    return core::error::kSuccess;
}

bool LinuxProcessList::metBefore(pid_t pid, ino_t inode)
{
    const KeptStatRecords::Record* kept = _keptStats.find(pid);
    return kept && kept->inode == inode;
}

bool LinuxProcessList::handedAlready(const ProcessEntry& entry)
{
    if (!_events || _handedNow.count(entry) == 0)
        return false;
    auto live = _live.find(entry.pid);
    if (live != _live.end())
        live->second.walk = _walkNumber;
    return true;
}

void LinuxProcessList::onWalked(const ProcessEntry& hidden, std::unique_ptr<ProcessInformation> record)
{
    if (_events) {
        const ProcessEntry& entry = record ? *record : hidden;
        Live& live = _live[entry.pid];
        live.entry = ProcessEntry(entry.name, entry.pid, entry.ppid);
        live.walk = _walkNumber;
        if (record) {
            live.record = std::make_shared<ProcessInformation>(*record);
            _unsettled.insert(entry.pid);
        } else {
            live.record.reset();
            _unsettled.erase(entry.pid);
        }
    }
    ProcFsProcessList::onWalked(hidden, std::move(record));
}

void LinuxProcessList::walkStarted()
{
    _keptStats.walkStarted();
}

void LinuxProcessList::walkFinished()
{
    _keptStats.walkFinished();
    ++_walkNumber;
}

int LinuxProcessList::openProcessFile(pid_t pid, const char* file) const
{
    char path[64];
    std::snprintf(path, sizeof(path), "%d/%s", static_cast<int>(pid), file);
    return procread::call([&] { return ::openat(walkPosition().rootFd, path, O_RDONLY | O_CLOEXEC); });
}

bool LinuxProcessList::readStatusRecord(pid_t pid, procread::StatusRecord& status)
{
    return procread::readStatus(walkPosition().rootFd, pid, status);
}

ssize_t LinuxProcessList::readStatRecord(pid_t pid, char* buffer, std::size_t size)
{
    const ino_t inode = walkPosition().inode;
    if (KeptStatRecords::Record* kept = _keptStats.find(pid)) {
        // An open record only ever reads the process it was opened for: it
        // reads nothing once that process is gone, and a process that takes
        // over the pid later has a directory of its own.
        if (kept->inode == inode) {
            const int fd = kept->fd.get();
            const ssize_t length = procread::call([&] { return ::pread(fd, buffer, size, 0); });
            if (length > 0)
                return length;
        }
        _keptStats.drop(kept);
    }

    // Outside a walk, one process is read at a time: the record opened for
    // its identity serves the program-image check as well.
    if (!_keptStats.walking() && _heldStat && _heldStatPid == pid && _heldStatInode == inode) {
        const int fd = _heldStat.get();
        const ssize_t length = procread::call([&] { return ::pread(fd, buffer, size, 0); });
        if (length > 0)
            return length;
    }
    Descriptor fd(openProcessFile(pid, "stat"));
    if (!fd)
        return -1;
    const ssize_t length = procread::call([&] { return ::read(fd.get(), buffer, size); });
    const int savedErrno = errno;
    if (length > 0 && !_keptStats.walking()) {
        _heldStat = std::move(fd);
        _heldStatPid = pid;
        _heldStatInode = inode;
    } else if (length > 0) {
        _keptStats.keep(pid, std::move(fd), inode);
    }
    errno = savedErrno;
    return length;
}

bool LinuxProcessList::readStat(pid_t pid, char (&buffer)[kStatRecordBufferSize], ProcStatRecord& record)
{
    const ssize_t length = readStatRecord(pid, buffer, sizeof(buffer) - 1);
    if (length <= 0)
        return false;
    buffer[length] = '\0';
    return record.parse(buffer, static_cast<std::size_t>(length));
}

ProcFsProcessList::ReadResult LinuxProcessList::readProcessEntry(pid_t pid, ProcessEntry& entry)
{
    _walkedStartTime = kUnknownStartTime;
    _walkedImage = ProgramImage();
    char buffer[kStatRecordBufferSize];
    const ssize_t length = readStatRecord(pid, buffer, sizeof(buffer) - 1);
    if (length <= 0)
        return failure();
    buffer[length] = '\0';
    ProcStatRecord record;
    const char* rest = record.parseIdentity(buffer, static_cast<std::size_t>(length));
    const bool mayBeCut = rest && record.nameLength == procname::kKernelNameLength;
    if (rest) {
        entry.name.assign(record.name, record.nameLength);
        entry.pid = static_cast<std::int32_t>(pid);
        entry.ppid = record.ppid;
        procread::identify(kUnknownUid, entry.name);
        // A process the skip lists hide is read no further; they know a
        // process of a cut name by the name it was started under.
        if (!mayBeCut && _keptStats.knownHidden(entry))
            return ReadResult::kRead;
    }
    if (!rest || !record.parseRest(rest)) {
        errno = EINVAL;
        return ReadResult::kFailed;
    }
    const ProgramImage image = record.programImage();
    // A kernel thread has neither arguments nor an executable to tell more.
    if (mayBeCut && (record.flags & kKernelThreadFlag) == 0) {
        // The cut of a program not yet laid out, or of one that ended, is
        // completed by no read: such a process is never handed over cut.
        if (image.absent())
            return leftForNextWalk();
        if (!_keptStats.recallCompletedName(pid, image, entry.name)) {
            procname::completeName(walkPosition().rootFd, pid, walkPosition().inode, entry.name);
            // The completion may have read the next program, or none.
            if (!showsImage(pid, image))
                return leftForNextWalk();
            if (entry.name.size() > procname::kKernelNameLength)
                _keptStats.rememberCompletedName(pid, image, entry.name);
        }
    }
    _walkedStartTime = record.startTime;
    _walkedImage = image;
    return ReadResult::kRead;
}

bool LinuxProcessList::showsImage(pid_t pid, const ProgramImage& image)
{
    char buffer[kStatRecordBufferSize];
    ProcStatRecord now;
    return readStat(pid, buffer, now) && now.programImage() == image;
}

bool LinuxProcessList::walkedProcessIgnored(const ProcessEntry& entry)
{
    if (_keptStats.knownHidden(entry))
        return true;
    const bool hidden = isProcessIgnored(entry);
    if (hidden)
        _keptStats.markHidden(entry);
    return hidden;
}

bool LinuxProcessList::keptProgramImage(pid_t pid, const ProcessInformation& record)
{
    // An exec switches the arguments, the environment and the exe link
    // together, and the name a little later, all under a lock that opening
    // environ waits for: after that open, a stat read tells an exec that
    // overlapped the reads by its image, or, where the image is hidden, by
    // its new name.
    if ((_readAttributes & kAttrEnvironment) == 0) {
        // Opened only to wait for that lock.
        const Descriptor probe(openProcessFile(pid, "environ"));
    }
    char buffer[kStatRecordBufferSize];
    ProcStatRecord now;
    if (!readStat(pid, buffer, now) || !now.nameIs(record.name) || now.startTime != _walkedStartTime ||
        now.programImage() != _walkedImage)
        return false;
    if ((_readAttributes & kAttrExePath) == 0)
        return true;
    std::string exePath;
    procfs::readLinkTarget(_procRoot + "/" + std::to_string(pid) + "/" + exePathLink(), exePath);
    return exePath == record.exePath;
}

bool LinuxProcessList::readExeIdentity(pid_t pid, FileIdentity& identity)
{
    // The exe link leads to the file the process runs, even when its name
    // was since removed or replaced.
    char path[32];
    std::snprintf(path, sizeof(path), "%d/exe", static_cast<int>(pid));
    struct statx file {};
    if (procread::call([&] {
            return ::statx(walkPosition().rootFd, path, 0, kFileIdentityStatxMask, &file);
        }) != 0)
        return false;
    identity = fileIdentityOf(file);
    return identity.known;
}

void LinuxProcessList::pinExecutable(pid_t pid, ProcessInformation& record)
{
    _pins->pin(walkPosition().rootFd, pid, record);
}

} // namespace kestrin
} // namespace tarvo
