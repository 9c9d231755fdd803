/*
 * Builds snapshots of the processes under a procfs root. walk lists the numeric folders first,
 * then reads each one, either on its own thread or on a pool of readers, each reader a
 * ProcFsProcessList of its own. Records from readers are gathered in WalkResults and handed on in
 * listing order. _inProgress points at what a read has gathered so far, so that when a read is
 * given up, takeHeldRecord keeps that much. When a user's share of reads is spent, a process may
 * be reported from its status alone. collectAttributes reads what the flags ask, and
 * expandWithinBound expands response files within a WaitLimit, falling back to the captured line.
 */
#include "ProcFsProcessList.h"

#include "Descriptor.h"
#include "OpenerProcess.h"
#include "RepeatedLogLines.h"
#include "ResponseFileText.h"
#include "ToolTraitsClass.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <utility>

namespace tarvo {
namespace kestrin {
namespace procfs {

// Names the CommandLineShares each walk makes over _lookCommandLineBytes.
const char* const kLookKeeper = "one look at the processes";
const char* const kAnnouncementsKeeper = "the processes announced between two looks";

// False on a failed or empty readlink. readlink does not report truncation, so a target of
// kMaxLinkTarget bytes or more comes back cut to the buffer's size.
bool readLinkTarget(const std::string& path, std::string& target)
{
    char buffer[kMaxLinkTarget] = {};
    const ssize_t length = procread::call([&] { return ::readlink(path.c_str(), buffer, sizeof(buffer)); });
    if (length <= 0)
        return false;
    target.assign(buffer, static_cast<std::size_t>(length));
    return true;
}

// Splits a block of NUL-ended entries into name and value, ending at two NULs in a row. readBlock
// fills the buffer from its start up to the size given. Example: "A=1\0\0" gives {"A","1"}, found
// at p=3, and returns at p=4. An entry with no '=' is pushed with its name only, and a block that
// starts with a NUL yields an empty name first.
bool scanEnvironmentBlock(const BlockReader& readBlock, EnvironmentStrings& env, Poco::Logger& logger,
                          const char* sourceFile, bool emptyBlockIsEnvironment)
{
    // One buffer for every read, zero beyond what the reads delivered; the
    // scan uses its first `size` bytes.
    std::array<char, kEnvironmentBufferSize> buffer{};
    // The first read is small. The window doubles only when the scan reaches its last byte.
    std::size_t size = 16;
    const ssize_t first = readBlock(buffer.data(), size);
    // An empty block counts as an empty environment only when the caller says so. Otherwise it
    // fails, as does a read error.
    if (first == 0 && emptyBlockIsEnvironment)
        return true;
    if (first <= 0) {
        logRecord(logger, sourceFile, __LINE__, Poco::Message::PRIO_ERROR,
                  "Failed to read next blocks of environment variables block");
        return false;
    }

    std::size_t start = 0;
    std::size_t equals = 0;
    bool hasEquals = false;
    bool previousWasNul = false;
    for (std::size_t p = 0; p < kMaxEnvironmentBytes; ++p) {
        // Example: at p=15 with size 16, the block is read again as 32 bytes. The re-read's return
        // value is not looked at; the zeroed tail stands in for the end.
        if (p == size - 1) {
            // Read again from the start: the longer read ends where the block
            // does, and what it does not deliver stays zero.
            size *= 2;
            readBlock(buffer.data(), size);
        }
        const char byte = buffer[p];
        if (byte != '\0') {
            // A byte after a NUL starts the next entry, so start and hasEquals begin again there.
            if (previousWasNul) {
                start = p;
                hasEquals = false;
            }
            // Only the first '=' splits: "A=b=c" gives name "A" and value "b=c".
            if (byte == '=' && !hasEquals) {
                equals = p;
                hasEquals = true;
            }
            previousWasNul = false;
            continue;
        }
        if (previousWasNul)
            return true;
        if (hasEquals)
            env.push_back({std::string(&buffer[start], equals - start),
                           std::string(&buffer[equals + 1], p - equals - 1)});
        else
            env.push_back({std::string(&buffer[start], p - start)});
        previousWasNul = true;
    }
    // Reaching kMaxEnvironmentBytes without two NULs still succeeds, with the entries found so
    // far.
    return true;
}

bool readWholeFile(int dirFd, const char* path, std::string& content)
{
    return readFileUpTo(dirFd, path, content, std::string::npos);
}

bool readFileUpTo(int dirFd, const char* path, std::string& content, std::size_t limit)
{
    // openat relative to dirFd; an absolute path ignores it. A failed open leaves content as it
    // was, since it is cleared only after the open succeeds.
    const Descriptor fd(procread::call([&] { return ::openat(dirFd, path, O_RDONLY | O_CLOEXEC); }));
    if (!fd)
        return false;
    content.clear();
    // errno survives the close.
    return procread::readOpenFile(fd.get(), limit, content);
}

} // namespace procfs

namespace {

// Process directories only: a canonical decimal number that fits a pid.
bool parsePid(const char* name, pid_t& pid)
{
    // Rejects an empty name and a leading zero such as "012", but "0" itself passes. The value is
    // checked after each digit, so "2147483648" fails before it can overflow.
    if (name[0] == '\0' || (name[0] == '0' && name[1] != '\0'))
        return false;
    long long value = 0;
    for (const char* c = name; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9')
            return false;
        value = value * 10 + (*c - '0');
        if (value > INT_MAX)
            return false;
    }
    pid = static_cast<pid_t>(value);
    return true;
}

// Only gcc's link-time optimiser gives these to the driver it runs.
bool isOptimiserSwitch(const std::string& argument)
{
    // rfind from 0 is a prefix test: "-fwpa=4" matches, "-fwpa4" does not.
    return argument == "-fltrans" || argument == "-fwpa" || argument.rfind("-fwpa=", 0) == 0;
}

// Closes the walk's directory and tells the platform the walk is over,
// however it ends.
class WalkEnd {
public:
    WalkEnd(DIR* dir, std::function<void()> finished) : _dir(dir), _finished(std::move(finished)) {}
    ~WalkEnd()
    {
        if (_dir)
            ::closedir(_dir);
        // Runs even when opendir failed, so walkFinished follows every walk.
        _finished();
    }
    WalkEnd(const WalkEnd&) = delete;
    WalkEnd& operator=(const WalkEnd&) = delete;

private:
    DIR* _dir;
    std::function<void()> _finished;
};

} // namespace

ProcFsProcessList::ProcFsProcessList(std::shared_ptr<ProcessTraitsInfo> traitsInfo, std::string procRoot,
                                     Poco::Logger& logger, const char* sourceFile)
    : ProcessListInterface(std::move(traitsInfo)), _logger(logger), _sourceFile(sourceFile),
      _procRoot(std::move(procRoot))
{
}

error::ErrorCode ProcFsProcessList::doInitialize()
{
    // Only checks that the root can be opened now. Nothing is kept open.
    DIR* dir = ::opendir(_procRoot.c_str());
    if (!dir)
        return core::error::kFailue;
    ::closedir(dir);
    return core::error::kSuccess;
}

error::ErrorCode ProcFsProcessList::doTakeSnapshot()
{
    onNewSnaphotBegin(0);
    return walk();
}

void ProcFsProcessList::onWalked(const ProcessEntry&, std::unique_ptr<ProcessInformation> record)
{
    // An ignored process comes with no record and is not passed on.
    if (record)
        onProcessInfoGot(std::move(record));
}

error::ErrorCode ProcFsProcessList::walk()
{
    DIR* dir = ::opendir(_procRoot.c_str());
    // Cleared here and again by WalkEnd, so no readers' job sees a position left from an earlier
    // walk.
    _walk = WalkPosition();
    WalkEnd end(dir, [this] {
        _walk = WalkPosition();
        _walkShares.clear();
        walkFinished();
    });
    // WalkEnd already exists, so walkFinished and the clearing run on this return too.
    if (!dir) {
        log(__LINE__, Poco::Message::PRIO_ERROR, "Could not open procfs dir; last error: %s",
            core::error::lastErrorStr());
        return core::error::kProcFsMappingNotAvailable;
    }

    // This descriptor belongs to dir and lasts until WalkEnd closes it. Jobs posted below may use
    // it only because walk waits on the batch before returning.
    _walk.rootFd = ::dirfd(dir);
    _walkShares = CommandLineShares(_lookCommandLineBytes, procfs::kLookKeeper);
    // Copied once, so every process of this walk is read with the same flags.
    _readAttributes = _attributesFlags;
    _readMandatory = _mandatoryFlags;
    walkStarted();
    // Listing the folder never waits on a process; reading one may.
    std::vector<std::pair<pid_t, ino_t>> listed;
    // d_ino is kept with the pid so that a held process can be told apart from a later one reusing
    // its pid.
    while (const dirent* item = ::readdir(dir)) {
        pid_t pid = 0;
        if (parsePid(item->d_name, pid))
            listed.emplace_back(pid, item->d_ino);
    }
    std::size_t next = 0;
    const auto batch = std::make_shared<ReaderPool::Batch>();
    const auto results = std::make_shared<WalkResults>();
    ReaderPool::Job walking;
    // Captures listed and next by reference, which batch->wait keeps alive. place is a process's
    // index in listed, later the sort key.
    walking.read = [this, &listed, &next, batch, results](ProcFsProcessList*) {
        while (next < listed.size() && !snapshotsInterrupted()) {
            const std::size_t place = next++;
            walkOne(listed[place].first, listed[place].second, place, batch, results);
        }
    };
    // When the walking job itself is given up, what it had gathered is handed on at once, not
    // through results.
    walking.givenUp = [this](ProcFsProcessList*, const procread::Subject& held) {
        handOnWalked(takeHeldRecord(held));
    };
    walking.resumes = true;
    readers().post(std::move(walking), batch);
    // Waits for the walking job and for every completion postCompletion posted to the same batch.
    batch->wait();
    // In the walk's order, whatever order the readers finished in: a parent
    // is handed on before the processes it started.
    std::sort(results->records.begin(), results->records.end(),
              [](const auto& one, const auto& other) { return one.first < other.first; });
    for (auto& record : results->records)
        handOnWalked(std::move(record.second));
    return core::error::kSuccess;
}

ReaderPool& ProcFsProcessList::readers(bool runAhead)
{
    // Enough that a few held or slow reads leave the rest of a build read
    // at once; a reader given up is replaced.
    constexpr std::size_t kReaders = 8;
    // Readers made for a walk before the events started are made again to
    // run ahead: they take the events now. No job is under way between.
    if (!_readers || (runAhead && !_readers->runsAhead())) {
        _readers.reset();
        _readers = std::make_unique<ReaderPool>("ProcessReader", kReaders, [this] { return newReader(); }, runAhead);
    }
    return *_readers;
}

void ProcFsProcessList::WalkResults::add(std::size_t place, std::unique_ptr<ProcessInformation> record)
{
    if (!record)
        return;
    // Readers add from their own threads. Null records are dropped before the lock.
    std::lock_guard<std::mutex> lock(mutex);
    records.emplace_back(place, std::move(record));
}

void ProcFsProcessList::walkOne(pid_t pid, ino_t inode, std::size_t place,
                                const std::shared_ptr<ReaderPool::Batch>& batch,
                                const std::shared_ptr<WalkResults>& results)
{
    // A pid and folder inode whose read was held before are skipped for the rest of the run.
    if (procread::heldBefore(pid, inode))
        return;
    const procread::ProcessRead read(_walk.rootFd, pid);
    _walk.inode = inode;
    // From here a given-up read can salvage the pid and inode. The identity and record pointers
    // are filled in as they are read.
    _inProgress = InProgress{pid, inode, nullptr, nullptr};
    // A process new to the walk whose account is refused is not read past
    // its status, which never waits; one met before is known to the skip
    // lists first.
    const bool spent = procread::sharesSpent();
    // Example: shares spent and pid never met, so its status is read first. Shares spent but pid
    // met before: the status is read only after the identity, at 862.
    const bool statusFirst = spent && !metBefore(pid, inode);
    if (statusFirst) {
        if (auto byStatus = readByStatusIfSpent(pid)) {
            results->add(place, std::move(byStatus));
            _inProgress = InProgress();
            return;
        }
    }
    // One entry per read: a read given up keeps what it points at.
    ProcessEntry entry;
    // Cleared so lastErrorStr below reports this read's failure, not an earlier one.
    errno = 0;
    const ReadResult identity = readProcessEntry(pid, entry);
    if (identity != ReadResult::kRead) {
        // One unreadable process never ends the walk: the newest processes
        // come last and would vanish from every snapshot.
        log(__LINE__, identity == ReadResult::kNotNow ? Poco::Message::PRIO_DEBUG : Poco::Message::PRIO_ERROR,
            "Failed to read native process information structure; last error: %s", core::error::lastErrorStr());
        _inProgress = InProgress();
        return;
    }
    // The pid comes from the folder name, not from what was read.
    entry.pid = static_cast<std::int32_t>(pid);
    _inProgress.identity = &entry;
    if (walkedProcessIgnored(entry)) {
        onIngoredProcessFound(entry);
        onWalked(entry, nullptr);
    } else if (!handedAlready(entry)) {
        auto byStatus = spent && !statusFirst ? readByStatusIfSpent(pid) : nullptr;
        if (byStatus) {
            // The status name is replaced by the entry's.
            byStatus->name = entry.name;
            results->add(place, std::move(byStatus));
        } else if (batch && readsOnReaders()) {
            postCompletion(pid, place, batch, results);
        } else {
            auto record = completeRecord(pid, std::to_string(pid).c_str(), entry, readLineage(pid, entry));
            if (record) {
                (void)_walkShares.keep(*record);
                onWalked(entry, std::move(record));
            }
        }
    }
    // Cleared so that a later given-up read salvages nothing of this process.
    _inProgress = InProgress();
}

void ProcFsProcessList::postCompletion(pid_t pid, std::size_t place,
                                       const std::shared_ptr<ReaderPool::Batch>& batch,
                                       const std::shared_ptr<WalkResults>& results)
{
    // Copied by value: the job runs on another reader object, with the walk's state of this one.
    const int rootFd = _walk.rootFd;
    const ProcessAttributesFlags attributes = _readAttributes;
    const MandatoryAttributesFlags mandatory = _readMandatory;
    const bool toolsOnly = _wholeRecordsForToolsOnly;
    ReaderPool::Job job;
    job.read = [pid, place, rootFd, attributes, mandatory, toolsOnly, results](ProcFsProcessList* reader) {
        reader->_wholeRecordsForToolsOnly = toolsOnly;
        const procread::ProcessRead read(rootFd, pid);
        results->add(place, reader->readOutsideWalk(pid, rootFd, attributes, mandatory).record);
    };
    // The salvaged record takes the same place, so the listing order holds.
    job.givenUp = [place, results](ProcFsProcessList* reader, const procread::Subject& held) {
        results->add(place, reader->takeHeldRecord(held));
    };
    readers().post(std::move(job), batch);
}

void ProcFsProcessList::handOnWalked(std::unique_ptr<ProcessInformation> record)
{
    if (!record)
        return;
    // Records from readers met neither check in walkOne, so both are made here.
    const ProcessEntry entry(record->name, record->pid, record->ppid);
    if (walkedProcessIgnored(entry)) {
        onIngoredProcessFound(entry);
        onWalked(entry, nullptr);
        return;
    }
    if (handedAlready(entry))
        return;
    (void)_walkShares.keep(*record);
    onWalked(entry, std::move(record));
}

std::unique_ptr<ProcessInformation> ProcFsProcessList::readByStatusIfSpent(pid_t pid)
{
    // Checked again so that callers reading outside the walk fall back to a full read while shares
    // remain.
    if (!procread::sharesSpent())
        return nullptr;
    procread::StatusRecord status;
    // A full read follows, as nullptr, when the status cannot be read or procread::mayRead returns
    // nonzero for this subject.
    if (!readStatusRecord(pid, status) || procread::mayRead(procread::Subject{pid, status.realUid, status.name}, _walk.rootFd))
        return nullptr;
    auto record = std::make_unique<ProcessInformation>(ProcessEntry(status.name, pid, status.ppid));
    record->lineOwner = status.realUid;
    record->readCut = true;
    // Checked first so the message is built only when warnings are logged.
    if (_logger.is(Poco::Message::PRIO_WARNING))
        RepeatedLogLines::warn(_logger, _sourceFile, __LINE__, "read by its status only", status.realUid,
                               "Process " + displayName(*record) +
                                   " was read by its status only: its user's share of reads is spent");
    return record;
}

std::unique_ptr<ProcessInformation> ProcFsProcessList::takeHeldRecord(const procread::Subject& held)
{
    // Exchanged, so _inProgress is clear whatever this returns.
    const InProgress cut = std::exchange(_inProgress, InProgress());
    // From now on heldBefore makes every walk skip this pid and inode.
    procread::rememberHeld(cut.pid, cut.inode);
    std::unique_ptr<ProcessInformation> record;
    procread::StatusRecord status;
    // Keeps the fullest of what was gathered: the partial record, else the identity, else a fresh
    // status read. Each is copied, since the held read keeps what it points at.
    if (cut.record) {
        record = std::make_unique<ProcessInformation>(*cut.record);
    } else if (cut.identity) {
        record = std::make_unique<ProcessInformation>(*cut.identity);
    } else if (readStatusRecord(cut.pid, status)) {
        record = std::make_unique<ProcessInformation>(ProcessEntry(status.name, cut.pid, status.ppid));
        record->lineOwner = status.realUid;
    } else {
        log(__LINE__, Poco::Message::PRIO_WARNING,
            "Process %?d held its read past the bound before even its name was read; nothing of it is kept",
            cut.pid);
        return nullptr;
    }
    record->pid = cut.pid;
    record->readCut = true;
    // The held subject's real uid stands in when no owner was read.
    if (record->lineOwner == kUnknownUid)
        record->lineOwner = held.realUid;
    log(__LINE__, Poco::Message::PRIO_WARNING,
        "A read of process %s held its thread past the bound; it is reported with what was read of it",
        displayName(*record));
    return record;
}

std::unique_ptr<ProcessInformation> ProcFsProcessList::completeRecord(pid_t pid, const char* dirName,
                                                                      const ProcessEntry& entry,
                                                                      const ProcessLineage& lineage)
{
    auto record = std::make_unique<ProcessInformation>(entry);
    record->lineage = lineage;
    // With no attributes asked, the record is only the entry and its lineage.
    if (_readAttributes == 0)
        return record;
    // Points at the partial record so that a read given up during collection keeps it.
    _inProgress.record = record.get();
    bool kept = collectAttributes(pid, _procRoot + "/" + dirName, *record);
    if (kept && !keptProgramImage(pid, *record)) {
        log(__LINE__, Poco::Message::PRIO_DEBUG,
            "Process %s changed its program image while read; left for the next snapshot", displayName(*record));
        kept = false;
    }
    if (!kept) {
        // Cleared before the reset so _inProgress never points at a freed record.
        _inProgress.record = nullptr;
        record.reset();
    }
    return record;
}

ProcFsProcessList::OutsideRead ProcFsProcessList::readOutsideWalk(pid_t pid, int rootFd,
                                                                  ProcessAttributesFlags attributes,
                                                                  MandatoryAttributesFlags mandatory)
{
    _readAttributes = attributes;
    _readMandatory = mandatory;
    const std::string dirName = std::to_string(pid);
    struct stat directory {};
    OutsideRead read;
    // fstatat with flags 0 follows links. A failed stat or a held-before inode returns an empty
    // read, with no record.
    if (procread::call([&] { return ::fstatat(rootFd, dirName.c_str(), &directory, 0); }) != 0 ||
        procread::heldBefore(pid, directory.st_ino))
        return read;
    // Sets the folder's owner, which collectAttributes uses to decide lineOwner.
    _walk = WalkPosition{rootFd, directory.st_ino, directory.st_uid};
    read.folderOwner = directory.st_uid;
    _inProgress = InProgress{pid, directory.st_ino, nullptr, nullptr};
    if (auto byStatus = readByStatusIfSpent(pid)) {
        read.identity = *byStatus;
        read.record = std::move(byStatus);
    } else {
        ProcessEntry entry;
        if (readProcessEntry(pid, entry) == ReadResult::kRead) {
            entry.pid = static_cast<std::int32_t>(pid);
            read.identity = entry;
            _inProgress.identity = &read.identity;
            read.lineage = readLineage(pid, entry);
            read.record = completeRecord(pid, dirName.c_str(), entry, read.lineage);
        }
    }
    _inProgress = InProgress();
    // Reset so a later read on this reader starts from no position.
    _walk = WalkPosition();
    outsideReadFinished();
    return read;
}

bool ProcFsProcessList::expandWithinBound(pid_t pid, ProcessInformation& record, const TTraits& traits)
{
    // Without its ids the process is granted no response file at all.
    if (!readCredentials(pid, record.credentials))
        record.credentials = ProcessCredentials();
    else if (record.definedTool || !_wholeRecordsForToolsOnly)
        readLimits(pid, record.credentials);
    // Kept to put the line back when the expansion was not fully answered.
    const std::string captured = record.cmdLine;
    // A test's longer bound serves only its own processes: another process
    // of the host costs a test no more than it costs a run.
    const std::chrono::milliseconds bound =
        _expansionBound > kExpansionBound && !procread::descendsFromThisProcess(_walk.rootFd, pid) ? kExpansionBound
                                                                                                   : _expansionBound;
    // Every opener request this thread makes during the expansion waits no later than this
    // deadline.
    const OpenerProcess::WaitLimit limit(OpenerProcess::Clock::now() + bound);
    bool expanded = false;
    {
        const procread::BoundedElsewhere responseFiles;
        expanded = core::error::succeeded(expandCommandLine(record, traits));
    }
    // Any unanswered request discards the expansion, even one that reported success.
    if (!limit.unanswered())
        return expanded;
    // Half an expansion would report a build without the options its files
    // held: the line as the process wrote it says more.
    record.cmdLine = captured;
    record.rawCmdLine = captured;
    // firstTimeLate is true once per real uid, so this warning appears at most once per uid.
    if (OpenerProcess::of(record.credentials)->firstTimeLate())
        log(__LINE__, Poco::Message::PRIO_WARNING,
            "Response files of uid %u did not come in time; command lines of its processes may be kept as captured",
            unsigned(record.credentials.realUid));
    // True, so a mandatory expansion does not drop the record over late answers.
    return true;
}

// Returns false to drop the record, which completeRecord then does. The order counts: the command
// line picks the traits, and the traits decide what is read after them.
bool ProcFsProcessList::collectAttributes(pid_t pid, const std::string& processDir, ProcessInformation& record)
{
    const auto requested = [this](ProcessAttributesFlags bit) { return (_readAttributes & bit) != 0; };
    const auto mandatory = [this](ProcessAttributesFlags bit) { return (_readMandatory & bit) != 0; };

    bool exeRead = false;
    if (requested(kAttrExePath)) {
        exeRead = procfs::readLinkTarget(processDir + "/" + exePathLink(), record.exePath);
        // A missing exe link drops the record only when it is mandatory.
        if (!exeRead && mandatory(kAttrExePath)) {
            log(__LINE__, Poco::Message::PRIO_ERROR, "Could not extract module path name for process: %s",
                displayName(record));
            return false;
        }
    }

    if (requested(kAttrCommandLine)) {
        std::vector<std::string> args;
        const ReadResult commandLine = readCommandLine(pid, args);
        // A line that is not ready drops the record whether or not it is mandatory.
        if (commandLine == ReadResult::kNotNow) {
            log(__LINE__, Poco::Message::PRIO_DEBUG, "Command line of process %s not ready; left for the next snapshot",
                displayName(record));
            return false;
        }
        if (commandLine == ReadResult::kRead) {
            // argv0 is kept only when it is no longer than kMaxArgv0.
            if (!args.empty() && args.front().size() <= procfs::kMaxArgv0)
                record.argv0 = args.front();
            // Each argument is read back whole, whatever blanks or quotes
            // another user put in a name a build globbed.
            record.cmdLine = joinedCommandLine(args);
            keepCommandLine(record, record.cmdLine);
            // The last argument of a cut line may be the start of a longer one.
            const std::size_t whole = args.size() - (record.cmdLineCut && !args.empty() ? 1 : 0);
            record.optimiserSwitch = std::any_of(args.begin(), args.begin() + whole, isOptimiserSwitch);
        } else if (mandatory(kAttrCommandLine)) {
            log(__LINE__, Poco::Message::PRIO_ERROR, "Could not extract command line for process: %s",
                displayName(record));
            return false;
        }
    }

    // Which tool the collected line is decides what else is read.
    std::shared_ptr<TTraits> traits;
    if (requested(kAttrExpandCommandLine) && !record.cmdLine.empty())
        traits = toolTraitsOf(record);
    const bool whole = !_wholeRecordsForToolsOnly || record.definedTool;
    // A record that is not read whole is still expanded when its line names response files.
    const bool expanding = traits && (whole || namesResponseFiles(record.cmdLine, *traits));

    if (requested(kAttrWorkingDir) && (whole || expanding) &&
        !procfs::readLinkTarget(processDir + "/" + workingDirLink(), record.workingDir) && mandatory(kAttrWorkingDir)) {
        log(__LINE__, Poco::Message::PRIO_ERROR, "Could not extract current dir for process: %s",
            displayName(record));
        return false;
    }
    if (exeRead && whole && !readExeIdentity(pid, record.exeIdentity))
        record.exeIdentity = FileIdentity();

    if (requested(kAttrExpandCommandLine) && !record.cmdLine.empty()) {
        const bool expanded = expanding && expandWithinBound(pid, record, *traits);
        // Capped again, as the expansion may have lengthened the line.
        if (expanded)
            keepCommandLine(record, record.cmdLine);
        else if (traits && !expanding)
            record.rawCmdLine = record.cmdLine;
        if (!expanded && mandatory(kAttrExpandCommandLine)) {
            log(__LINE__, Poco::Message::PRIO_ERROR, "Failed to expand comand line for process: %s",
                displayName(record));
            return false;
        }
    }
    if (record.definedTool && record.exeIdentity.known)
        pinExecutable(pid, record);
    if (!record.credentials.known && !record.cmdLine.empty()) {
        // A folder of another user's is its user's alone; root's also stands
        // for a set-id program whoever ran it, so its ids tell.
        ProcessCredentials ids;
        // A folder owned by a known user other than root gives the owner. Otherwise the real uid
        // read from its ids is used, when it can be read.
        if (_walk.owner != kUnknownUid && _walk.owner != 0)
            record.lineOwner = _walk.owner;
        else if (readCredentials(pid, ids))
            record.lineOwner = ids.realUid;
    }

    if (requested(kAttrEnvironment) && whole) {
        procfs::EnvironmentStrings env;
        if (readEnvironment(pid, env)) {
            auto environment = std::make_shared<ProcessEnvironment>();
            // emplace keeps the first value of a repeated name.
            for (auto& element : env)
                environment->emplace(std::move(element[0]),
                                     element.size() > 1 ? std::move(element[1]) : std::string());
            record.environment = environment;
        } else if (mandatory(kAttrEnvironment)) {
            log(__LINE__, Poco::Message::PRIO_ERROR, "Failed to read environment variables for process %s",
                displayName(record));
            return false;
        }
    }
    return true;
}

void ProcFsProcessList::keepCommandLine(ProcessInformation& record, std::string& line)
{
    // Lines up to kMaxCommandLineBytes stay as they are.
    if (line.size() <= kMaxCommandLineBytes)
        return;
    line.resize(kMaxCommandLineBytes);
    // Gives back the memory past the cap, not just the length.
    line.shrink_to_fit();
    record.cmdLineCut = true;
    // The atomic exchange makes the warning appear once for all that share _commandLineCutSaid.
    if (!_commandLineCutSaid->exchange(true))
        log(__LINE__, Poco::Message::PRIO_WARNING,
            "The command line of process %s was cut at %z bytes, what a process keeps; the rest of it, and of "
            "any later line past this cap, is dropped",
            displayName(record), kMaxCommandLineBytes);
}

} // namespace kestrin
} // namespace tarvo
