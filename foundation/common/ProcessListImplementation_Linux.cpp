#include "ProcessListImplementation_Linux.h"

#include "ExceptionLogger.h"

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
// The kernel's per-task flag of its own threads.
const unsigned int kKernelThreadFlag = 0x00200000;
// Descriptors left to the rest of the program: a quarter of the limit.
const std::size_t kKeptStatShareDivisor = 4;
const ProcessAttributesFlags kEveryAttribute = ProcessAttributesFlags(
    kAttrExePath | kAttrWorkingDir | kAttrCommandLine | kAttrExpandCommandLine | kAttrEnvironment);
// Records read from announcements that may wait for a snapshot; beyond it
// they are dropped and the next snapshot walks instead.
const std::size_t kMaxAnnounced = 20000;
// One read takes the whole stat record, well below this.
const std::size_t kStatBufferSize = 2048;

Poco::Logger& logger()
{
    return Poco::Logger::get("ProcessListLinux");
}

struct StatRecord {
    // Within the text read.
    const char* name = nullptr;
    std::size_t nameLength = 0;
    char state = '?';
    int ppid = 0;
    unsigned int flags = 0;
    // Clock ticks after boot; an exec keeps it, a new process has its own.
    unsigned long long startTime = 0;

    bool nameIs(const std::string& other) const
    {
        return other.size() == nameLength && std::memcmp(other.data(), name, nameLength) == 0;
    }
};

// The next blank-separated decimal field at `p`, with its sign; false when
// it holds no digit. Every walk reads every process's record: this costs a
// small part of what strtoll does.
bool nextField(const char*& p, long long& value)
{
    while (*p == ' ')
        ++p;
    const bool negative = *p == '-';
    if (negative)
        ++p;
    if (*p < '0' || *p > '9')
        return false;
    unsigned long long magnitude = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        magnitude = magnitude * 10 + static_cast<unsigned long long>(*p - '0');
    value = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
    return true;
}

// The name may hold blanks and parentheses itself: it is everything between
// the first "(" and the last ")". `text` ends in a NUL and must outlive the
// record, which points into it. Reads the name, the state and the ppid, and
// answers where the fields after them begin, or null.
const char* parseStatIdentity(const char* text, std::size_t length, StatRecord& record)
{
    const char* open = static_cast<const char*>(std::memchr(text, '(', length));
    const char* close = static_cast<const char*>(::memrchr(text, ')', length));
    if (!open || !close || close < open)
        return nullptr;
    record.name = open + 1;
    record.nameLength = static_cast<std::size_t>(close - open - 1);

    const char* p = close + 1;
    while (*p == ' ')
        ++p;
    if (*p == '\0')
        return nullptr;
    record.state = *p++;
    long long ppid = 0;
    if (!nextField(p, ppid))
        return nullptr;
    record.ppid = static_cast<int>(ppid);
    return p;
}

// The fields after the ppid: pgrp session tty_nr tpgid flags, eleven
// counters and times, starttime.
bool parseStatRest(const char* p, StatRecord& record)
{
    long long fields[18];
    for (long long& field : fields)
        if (!nextField(p, field))
            return false;
    record.flags = static_cast<unsigned int>(fields[4]);
    record.startTime = static_cast<unsigned long long>(fields[17]);
    return true;
}

bool parseStat(const char* text, std::size_t length, StatRecord& record)
{
    const char* rest = parseStatIdentity(text, length, record);
    return rest && parseStatRest(rest, record);
}

// Records kept open would otherwise fill the low descriptors, the only ones
// select() can watch: a program that waits in select (the graphical wizard's
// toolkit) opens its display connection afterwards and must find one there.
int keepAboveSelectRange(int fd)
{
    const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, FD_SETSIZE);
    if (high < 0)
        return fd;
    ::close(fd);
    return high;
}

// The numbers of the status record's line `name`, e.g. "Uid:\t0\t0\t0\t0".
// The kernel escapes the process name, so no line can be forged by it.
bool statusNumbers(const std::string& status, const std::string& name, std::vector<unsigned long>& numbers)
{
    const std::string key = name + ":";
    std::string::size_type start = 0;
    while (start < status.size()) {
        std::string::size_type end = status.find('\n', start);
        if (end == std::string::npos)
            end = status.size();
        if (status.compare(start, key.size(), key) == 0) {
            const std::string line(status, start + key.size(), end - start - key.size());
            const char* p = line.c_str();
            for (char* next = nullptr;; p = next) {
                const unsigned long value = std::strtoul(p, &next, 10);
                if (next == p)
                    break;
                numbers.push_back(value);
            }
            return true;
        }
        start = end + 1;
    }
    return false;
}

ProcFsProcessList::ReadResult failure()
{
    return procfs::processVanished(errno) ? ProcFsProcessList::ReadResult::kNotNow
                                          : ProcFsProcessList::ReadResult::kFailed;
}

} // namespace

LinuxProcessList::LinuxProcessList(std::shared_ptr<ProcessTraitsInfo> traitsInfo, std::string procRoot,
                                   std::size_t keptStatLimit, Events events, std::chrono::milliseconds safetyWalk)
    : ProcFsProcessList(std::move(traitsInfo), std::move(procRoot), logger(), kLogSourcePath), _eventsWanted(events),
      _safetyWalk(safetyWalk), _keptStatLimit(keptStatLimit)
{
}

LinuxProcessList::~LinuxProcessList()
{
    stopEvents();
    dropKeptStats();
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
        _eventsRootFd = ::open(_procRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // Kept stat records serve a walk that comes back; each exec is read once.
        _eventsReader = std::make_unique<LinuxProcessList>(_processesTraitsInfo, _procRoot, 0, Events::kNever);
    }
    if (_events && _eventsRootFd < 0) {
        reason = core::error::lastErrorStr();
        _events.reset();
    }
    if (_events)
        log(__LINE__, Poco::Message::PRIO_DEBUG, "Snapshots follow the kernel's process events");
    else
        log(__LINE__, Poco::Message::PRIO_DEBUG, "Snapshots walk %s: no process events (%s)", _procRoot, reason);
    return result;
}

error::ErrorCode LinuxProcessList::doFinalize()
{
    stopEvents();
    dropKeptStats();
    return ProcFsProcessList::doFinalize();
}

void LinuxProcessList::stopEvents()
{
    // Joins the events' thread before anything it reads goes away.
    _events.reset();
    _eventsReader.reset();
    if (_eventsRootFd >= 0)
        ::close(_eventsRootFd);
    _eventsRootFd = -1;
    std::lock_guard<std::mutex> lock(_eventsMutex);
    _announced.clear();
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
    // Nothing may leave the events' thread, which would end the program:
    // what the handler would have left for the snapshot is found by a walk.
    return [this, function](std::exception* caught) {
        logCaught(logger(), function)(caught);
        onEventsLost(false);
    };
}

void LinuxProcessList::onExec(pid_t pid)
{
    guarded(eventsHandlerFailed(__PRETTY_FUNCTION__), [this, pid] {
        {
            std::lock_guard<std::mutex> lock(_eventsMutex);
            if (_eventsDropped)
                return;
        }
        // Everything a snapshot may ask for: the record may serve any of them.
        auto record =
            _eventsReader->readOutsideWalk(pid, _eventsRootFd, kEveryAttribute, MandatoryAttributesFlags(0));
        std::lock_guard<std::mutex> lock(_eventsMutex);
        if (_eventsDropped)
            return;
        if (_announced.size() >= kMaxAnnounced) {
            _announced.clear();
            _walkNeeded = true;
        }
        if (record)
            _announced.push_back(Announcement{pid, std::move(record)});
    });
}

void LinuxProcessList::onExit(pid_t pid)
{
    guarded(eventsHandlerFailed(__PRETTY_FUNCTION__), [this, pid] {
        std::lock_guard<std::mutex> lock(_eventsMutex);
        if (!_eventsDropped && _announced.size() < kMaxAnnounced)
            _announced.push_back(Announcement{pid, nullptr});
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
    bool walkNow = false;
    {
        // Held only to take what the events left: the events' thread must
        // never wait for a walk while the processes it announced end.
        std::lock_guard<std::mutex> lock(_eventsMutex);
        if (!_eventsStarted) {
            _events->start({[this](pid_t pid) { onExec(pid); }, [this](pid_t pid) { onExit(pid); },
                            [this](bool forGood) { onEventsLost(forGood); }});
            _eventsStarted = true;
        }
        announced.swap(_announced);
        walkNow = _walkNeeded || _eventsEnded || now - _lastWalk >= _safetyWalk;
        _walkNeeded = false;
    }

    onNewSnaphotBegin(0);
    _handedNow.clear();
    // In the order the kernel announced them: a pid that ended and was
    // taken again ends up with its new program.
    for (Announcement& announcement : announced) {
        if (!announcement.record) {
            _live.erase(announcement.pid);
            _unsettled.erase(announcement.pid);
            continue;
        }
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

void LinuxProcessList::dropKeptStats()
{
    for (auto* kept : {&_keptStats, &_keptMet}) {
        for (const KeptStat& stat : *kept)
            if (stat.fd >= 0)
                ::close(stat.fd);
        kept->clear();
    }
    _keptCursor = 0;
    _keptTaken = 0;
}

void LinuxProcessList::walkStarted()
{
    _walking = true;
    _keptMet.clear();
    _keptCursor = 0;
    _keptTaken = 0;
    _keptMetInOrder = true;
}

void LinuxProcessList::walkFinished()
{
    // Processes the walk no longer met have ended.
    for (const KeptStat& stat : _keptStats)
        if (stat.fd >= 0)
            ::close(stat.fd);
    if (!_keptMetInOrder)
        std::sort(_keptMet.begin(), _keptMet.end(),
                  [](const KeptStat& a, const KeptStat& b) { return a.pid < b.pid; });
    _keptStats.swap(_keptMet);
    _keptMet.clear();
    _keptCursor = 0;
    _keptTaken = 0;
    _walking = false;
    ++_walkNumber;
}

LinuxProcessList::KeptStat* LinuxProcessList::keptStat(pid_t pid)
{
    // Read again while its attributes are read.
    if (_walking && !_keptMet.empty() && _keptMet.back().pid == pid)
        return &_keptMet.back();

    std::size_t at = _keptCursor;
    if (!_walking || at >= _keptStats.size() || _keptStats[at].pid != pid) {
        at = static_cast<std::size_t>(
            std::lower_bound(_keptStats.begin(), _keptStats.end(), pid,
                             [](const KeptStat& kept, pid_t wanted) { return kept.pid < wanted; }) -
            _keptStats.begin());
        if (_walking)
            _keptCursor = at;
        if (at == _keptStats.size() || _keptStats[at].pid != pid)
            return nullptr;
    }
    KeptStat& kept = _keptStats[at];
    if (kept.fd < 0)
        return nullptr;
    if (!_walking)
        return &kept;

    _keptCursor = at + 1;
    if (!_keptMet.empty() && _keptMet.back().pid >= pid)
        _keptMetInOrder = false;
    _keptMet.push_back(std::move(kept));
    kept.fd = -1;
    ++_keptTaken;
    return &_keptMet.back();
}

void LinuxProcessList::dropKeptStat(KeptStat* kept)
{
    ::close(kept->fd);
    if (!_keptMet.empty() && kept == &_keptMet.back())
        _keptMet.pop_back();
    else
        _keptStats.erase(_keptStats.begin() + (kept - _keptStats.data()));
}

int LinuxProcessList::openProcessFile(pid_t pid, const char* file) const
{
    char path[64];
    std::snprintf(path, sizeof(path), "%d/%s", static_cast<int>(pid), file);
    return ::openat(walkPosition().rootFd, path, O_RDONLY | O_CLOEXEC);
}

ssize_t LinuxProcessList::readStatRecord(pid_t pid, char* buffer, std::size_t size)
{
    const ino_t inode = walkPosition().inode;
    if (KeptStat* kept = keptStat(pid)) {
        // An open record only ever reads the process it was opened for: it
        // reads nothing once that process is gone, and a process that takes
        // over the pid later has a directory of its own.
        if (kept->inode == inode) {
            const ssize_t length = ::pread(kept->fd, buffer, size, 0);
            if (length > 0)
                return length;
        }
        dropKeptStat(kept);
    }

    const int fd = openProcessFile(pid, "stat");
    if (fd < 0)
        return -1;
    const ssize_t length = ::read(fd, buffer, size);
    const int savedErrno = errno;
    // Only a walk keeps records: it is what comes back for them.
    const std::size_t kept = _keptMet.size() + _keptStats.size() - _keptTaken;
    if (length > 0 && _walking && kept < _keptStatLimit) {
        if (!_keptMet.empty() && _keptMet.back().pid >= pid)
            _keptMetInOrder = false;
        _keptMet.push_back(KeptStat{pid, keepAboveSelectRange(fd), inode, false, 0, std::string()});
    } else {
        ::close(fd);
    }
    errno = savedErrno;
    return length;
}

ProcFsProcessList::ReadResult LinuxProcessList::readProcessEntry(pid_t pid, ProcessEntry& entry)
{
    char buffer[kStatBufferSize];
    const ssize_t length = readStatRecord(pid, buffer, sizeof(buffer) - 1);
    if (length <= 0)
        return failure();
    buffer[length] = '\0';
    StatRecord record;
    const char* rest = parseStatIdentity(buffer, static_cast<std::size_t>(length), record);
    if (rest) {
        entry.name.assign(record.name, record.nameLength);
        entry.pid = static_cast<std::int32_t>(pid);
        entry.ppid = record.ppid;
        // A process the skip lists hide is read no further.
        if (knownHidden(entry))
            return ReadResult::kRead;
    }
    if (!rest || !parseStatRest(rest, record)) {
        errno = EINVAL;
        return ReadResult::kFailed;
    }
    _walkedStartTime = record.startTime;
    return ReadResult::kRead;
}

bool LinuxProcessList::knownHidden(const ProcessEntry& entry) const
{
    if (!_walking || _keptMet.empty())
        return false;
    const KeptStat& kept = _keptMet.back();
    return kept.pid == entry.pid && kept.hidden && kept.hiddenPpid == entry.ppid && kept.hiddenName == entry.name;
}

bool LinuxProcessList::walkedProcessIgnored(const ProcessEntry& entry)
{
    if (knownHidden(entry))
        return true;
    const bool hidden = isProcessIgnored(entry);
    if (hidden && _walking && !_keptMet.empty() && _keptMet.back().pid == entry.pid) {
        KeptStat& kept = _keptMet.back();
        kept.hidden = true;
        kept.hiddenPpid = entry.ppid;
        kept.hiddenName = entry.name;
    }
    return hidden;
}

bool LinuxProcessList::keptProgramImage(pid_t pid, const ProcessInformation& record)
{
    // An exec switches the arguments, the environment and the exe link
    // together, and the name a little later, all under a lock that opening
    // environ waits for: after that open, a stat read tells an exec that
    // overlapped the reads by its new name.
    if ((_readAttributes & kAttrEnvironment) == 0) {
        const int fd = openProcessFile(pid, "environ");
        if (fd >= 0)
            ::close(fd);
    }
    char buffer[kStatBufferSize];
    const ssize_t length = readStatRecord(pid, buffer, sizeof(buffer) - 1);
    if (length <= 0)
        return false;
    buffer[length] = '\0';
    StatRecord now;
    if (!parseStat(buffer, static_cast<std::size_t>(length), now) || !now.nameIs(record.name) ||
        now.startTime != _walkedStartTime)
        return false;
    if ((_readAttributes & kAttrExePath) == 0)
        return true;
    std::string exePath;
    procfs::readLinkTarget(_procRoot + "/" + std::to_string(pid) + "/" + exePathLink(), exePath);
    return exePath == record.exePath;
}

ProcFsProcessList::ReadResult LinuxProcessList::readCommandLine(pid_t pid, std::vector<std::string>& args)
{
    char path[32];
    std::snprintf(path, sizeof(path), "%d/cmdline", static_cast<int>(pid));
    std::string content;
    if (!procfs::readWholeFile(walkPosition().rootFd, path, content))
        return ReadResult::kFailed;

    if (content.empty()) {
        // Zombies and kernel threads have no arguments; any other process
        // reads empty only while it is between two program images.
        char buffer[kStatBufferSize];
        const ssize_t length = readStatRecord(pid, buffer, sizeof(buffer) - 1);
        if (length <= 0)
            return ReadResult::kNotNow;
        buffer[length] = '\0';
        StatRecord record;
        if (!parseStat(buffer, static_cast<std::size_t>(length), record))
            return ReadResult::kNotNow;
        const bool settled = record.state == 'Z' || record.state == 'X' || (record.flags & kKernelThreadFlag) != 0;
        return settled ? ReadResult::kRead : ReadResult::kNotNow;
    }

    // Every argument ends in a NUL; a process that rewrote its arguments may
    // leave the last one unterminated.
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i < content.size(); ++i) {
        if (content[i] == '\0') {
            parts.emplace_back(content, start, i - start);
            start = i + 1;
        }
    }
    if (start < content.size())
        parts.emplace_back(content, start);

    if (parts.size() > procfs::kMaxArguments) {
        KS_LOG_ERROR(logger(), "Arguments count for process %?d exceeds maximum count of arguments; skipping", pid);
        return ReadResult::kFailed;
    }
    args.insert(args.end(), parts.begin(), parts.end());
    return ReadResult::kRead;
}

bool LinuxProcessList::readCredentials(pid_t pid, ProcessCredentials& credentials)
{
    char path[32];
    std::snprintf(path, sizeof(path), "%d/status", static_cast<int>(pid));
    std::string status;
    if (!procfs::readWholeFile(walkPosition().rootFd, path, status))
        return false;
    // Real, effective, saved and file-system ids, in that order.
    std::vector<unsigned long> uids;
    std::vector<unsigned long> gids;
    std::vector<unsigned long> groups;
    if (!statusNumbers(status, "Uid", uids) || uids.size() < 2 || !statusNumbers(status, "Gid", gids) ||
        gids.size() < 2 || !statusNumbers(status, "Groups", groups))
        return false;
    credentials = ProcessCredentials();
    credentials.realUid = static_cast<uid_t>(uids[0]);
    credentials.effectiveUid = static_cast<uid_t>(uids[1]);
    credentials.realGid = static_cast<gid_t>(gids[0]);
    credentials.effectiveGid = static_cast<gid_t>(gids[1]);
    credentials.groups.assign(groups.begin(), groups.end());
    credentials.known = true;
    return true;
}

bool LinuxProcessList::readExeIdentity(pid_t pid, FileIdentity& identity)
{
    // The exe link leads to the file the process runs, even when its name
    // was since removed or replaced.
    char path[32];
    std::snprintf(path, sizeof(path), "%d/exe", static_cast<int>(pid));
    struct stat file {};
    if (::fstatat(walkPosition().rootFd, path, &file, 0) != 0)
        return false;
    identity.known = true;
    identity.device = file.st_dev;
    identity.inode = file.st_ino;
    return true;
}

bool LinuxProcessList::readEnvironment(pid_t pid, procfs::EnvironmentStrings& env)
{
    // Another user's environment needs privileges: the open fails, unlogged.
    const int fd = openProcessFile(pid, "environ");
    if (fd < 0)
        return false;
    // One read takes all the scan may examine; its growing re-reads from the
    // start are answered from this copy.
    char block[procfs::kEnvironmentBufferSize];
    const ssize_t got = ::pread(fd, block, sizeof(block), 0);
    ::close(fd);
    return procfs::scanEnvironmentBlock(
        [&block, got](char* buffer, std::size_t size) -> ssize_t {
            if (got < 0)
                return -1;
            const std::size_t count = std::min(size, static_cast<std::size_t>(got));
            std::memcpy(buffer, block, count);
            return static_cast<ssize_t>(count);
        },
        env, logger(), kLogSourcePath, true);
}

} // namespace kestrin
} // namespace tarvo
