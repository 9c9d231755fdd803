// The walk over a /proc tree that every platform list shares: one directory
// per process id, the skip lists, the order of the attributes, the mandatory
// rules and their messages, and the bounds of a look (its wait for response
// files, its command lines shared out by user). A platform supplies only the
// readers; the file readers they share come first.
#pragma once

#include "CommandLineShares.h"
#include "LogRecord.h"
#include "OwnBounds.h"
#include "ProcessInformation.h"
#include "ProcessListInterface.h"
#include "ProcessReads.h"
#include "ReaderPool.h"

#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tarvo {
namespace kestrin {
namespace procfs {

// One element per environment string: [name, value], or [text] without "=".
using EnvironmentStrings = std::vector<std::vector<std::string>>;

const std::size_t kMaxArguments = 499;
const std::size_t kMaxEnvironmentBytes = 8096;
const std::size_t kMaxLinkTarget = 1024;
// The longest first argument kept as the name a process was called by: a
// path's limit, beyond which it names no program.
const std::size_t kMaxArgv0 = 4096;
// The command lines one look at the processes collects together, read and
// expanded: a walk over thousands of new processes with ordinary lines stays
// far below. Shared out by user (the process's real uid).
const std::size_t kMaxWalkCommandLineBytes = 32 * 1024 * 1024;
// How a cut notice names what keeps them: a walk, or the records read from
// the kernel's announcements between two looks, which keep as much.
extern const char* const kLookKeeper;
extern const char* const kAnnouncementsKeeper;
// The environment scan reads 16 bytes first and doubles that whenever it
// needs more: it has examined kMaxEnvironmentBytes before it reads this many.
const std::size_t kEnvironmentBufferSize = 16 << 9;
static_assert(kEnvironmentBufferSize > kMaxEnvironmentBytes, "the scan's last read must fit");

// A process that ended after the directory was read: not worth an error.
inline bool processVanished(int errorNumber) { return errorNumber == ENOENT || errorNumber == ESRCH; }

// The target of a link, at most kMaxLinkTarget bytes of it; false when the
// link cannot be read or is empty. A call that may wait (see ProcessReads.h).
bool readLinkTarget(const std::string& path, std::string& target);

// Reads `size` bytes of an environment block from its start into `buffer`;
// answers the byte count or -1.
using BlockReader = std::function<ssize_t(char* buffer, std::size_t size)>;

// Splits a block of NUL-terminated environment strings, ended by an empty
// one, into `env`. The block is read 16 bytes first and again with a doubled
// buffer whenever the scan nears the end of it; at most kMaxEnvironmentBytes
// are examined. An empty first read fails unless `emptyBlockIsEnvironment`.
bool scanEnvironmentBlock(const BlockReader& readBlock, EnvironmentStrings& env, Poco::Logger& logger,
                          const char* sourceFile, bool emptyBlockIsEnvironment = false);

// Reads a whole file, `path` relative to the open directory `dirFd`, into
// `content`; false with errno set when it cannot. Calls that may wait.
bool readWholeFile(int dirFd, const char* path, std::string& content);
// The same, up to `limit` bytes of it.
bool readFileUpTo(int dirFd, const char* path, std::string& content, std::size_t limit);

} // namespace procfs

class ProcFsProcessList : public ProcessListInterface {
public:
    enum class ReadResult {
        kRead,
        kFailed,
        // The process is gone (identity) or between two program images
        // (command line): leave it out of this snapshot only.
        kNotNow,
    };

    const std::string& procRoot() const { return _procRoot; }

    // What a process's response files may keep the walk waiting, in all:
    // another user's opener must not hold up the capture of every process.
    static constexpr std::chrono::milliseconds kExpansionBound{200};
    // Only tests choose another bound.
    void setExpansionBound(std::chrono::milliseconds bound) { _expansionBound = bound; }
    std::chrono::milliseconds expansionBound() const { return _expansionBound; }
    // Only tests choose another cap for a look's command lines.
    void setLookCommandLineBytes(std::size_t bytes) { _lookCommandLineBytes = bytes; }
    std::size_t lookCommandLineBytes() const { return _lookCommandLineBytes; }

protected:
    // Where the walk stands: its open root directory (-1 between walks) and
    // the inode of the process directory being read. A new process that
    // takes over an old pid gets a new directory, so a reader can tell it
    // from the process it read there before.
    struct WalkPosition {
        int rootFd = -1;
        ino_t inode = 0;
        // Of its /proc folder, where it was looked at.
        uid_t owner = kUnknownUid;
    };

    ProcFsProcessList(std::shared_ptr<ProcessTraitsInfo> traitsInfo, std::string procRoot, Poco::Logger& logger,
                      const char* sourceFile);

    [[nodiscard]] error::ErrorCode doInitialize() override;
    [[nodiscard]] error::ErrorCode doTakeSnapshot() override;

    // The platform's readers.
    virtual ReadResult readProcessEntry(pid_t pid, ProcessEntry& entry) = 0;
    // Link paths relative to the process's directory.
    virtual const char* workingDirLink() const = 0;
    virtual const char* exePathLink() const = 0;
    virtual ReadResult readCommandLine(pid_t pid, std::vector<std::string>& args) = 0;
    virtual bool readEnvironment(pid_t pid, procfs::EnvironmentStrings& env) = 0;
    // Called once a record's attributes are read: false when the process
    // changed its program image meanwhile, so that they may mix two.
    virtual bool keptProgramImage(pid_t, const ProcessInformation&) { return true; }
    // Called right after readProcessEntry gave `entry`, before its
    // attributes are read: its start time, real uid and its parent's start
    // time, each told only when it is sure to be of that very process and
    // that very parent. A platform that cannot tell leaves them unknown.
    virtual ProcessLineage readLineage(pid_t, const ProcessEntry&) { return ProcessLineage(); }
    // The ids the process reads files with; false when they cannot be read.
    virtual bool readCredentials(pid_t pid, ProcessCredentials& credentials) = 0;
    // The name, parent and user a record that never waits tells, for a
    // process whose user's share of reads is spent; a platform without one
    // answers false, and such a process is read as any other.
    virtual bool readStatusRecord(pid_t, procread::StatusRecord&) { return false; }
    // The resource limits a program run for a tool's process is given; a
    // platform that cannot tell leaves the modest defaults.
    virtual void readLimits(pid_t, ProcessCredentials&) {}
    // Which file the process's executable is; a platform that cannot tell
    // leaves it unknown.
    virtual bool readExeIdentity(pid_t, FileIdentity&) { return false; }
    // Called for a defined tool's record once its identity is read: holds
    // its executable open (exePin), or, when what it opens is not the file
    // whose identity was read, leaves the identity unknown. A platform that
    // cannot hold one leaves the record as it is.
    virtual void pinExecutable(pid_t, ProcessInformation&) {}
    // Called once the walk's root is open, before the first process is read.
    virtual void walkStarted() {}
    // Called at the end of every walk, whether it went through or not.
    virtual void walkFinished() {}
    // Called at the end of every read outside a walk.
    virtual void outsideReadFinished() {}
    // Whether the skip lists hide the process the walk just read. The lists
    // only ever grow, so a platform may remember a process found hidden.
    virtual bool walkedProcessIgnored(const ProcessEntry& entry) { return isProcessIgnored(entry); }
    // Called for every process the walk meets, before its attributes are
    // read: true leaves it out (it was handed over in this snapshot already).
    virtual bool handedAlready(const ProcessEntry&) { return false; }
    // Whether an earlier walk met this very process (pid and /proc folder).
    virtual bool metBefore(pid_t, ino_t) { return false; }
    // A list of the same kind and settings that reads on a reader of the
    // pool, outside any walk; null where the platform reads in the walk.
    virtual std::unique_ptr<ProcFsProcessList> newReader() const { return nullptr; }
    virtual bool readsOnReaders() const { return false; }
    // Takes each record the walk read; `hidden` is an entry the skip lists
    // left out. The default hands records over and drops hidden entries.
    virtual void onWalked(const ProcessEntry& hidden, std::unique_ptr<ProcessInformation> record);

    // Walks the root once and hands what it finds to onWalked; the current
    // snapshot container must exist. The walk runs on a reader of the pool,
    // and each process it hands on is read on another: a read that holds its
    // reader past its bound is handed on with what was read of it, marked
    // readCut, and never read again; the others go on meanwhile.
    [[nodiscard]] error::ErrorCode walk();
    // The readers, started at the first use; `runAhead` as ReaderPool's.
    ReaderPool& readers(bool runAhead = false);
    // Ends the readers before what their reads use goes.
    void stopReaders() { _readers.reset(); }
    // No idle reader takes from the pool's source any more (see
    // ReaderPool::listen); one taking now goes on.
    void stopReadersListening()
    {
        if (_readers)
            _readers->stopListening();
    }
    // Reads the process `pid` of the root open as `rootFd` outside a walk
    // (skip lists not consulted) with the given attributes, on a thread of a
    // ReadingThread (see ProcessReads.h): the record, null when it is gone,
    // unreadable, changed its program image while read, or held a read
    // before, what its stat record told (pid 0 when not even that was read)
    // and the lineage read with it. A process whose user's share of reads is
    // spent is told by its status only (readCut).
    struct OutsideRead {
        std::unique_ptr<ProcessInformation> record;
        ProcessEntry identity;
        ProcessLineage lineage;
        // Of its /proc folder, where it was looked at.
        uid_t folderOwner = kUnknownUid;
        // Whose process it was, as far as the read told: its real uid, else
        // the owner of its folder but root, whose folder also stands for a
        // set-id program whoever ran it.
        uid_t user() const
        {
            if (lineage.realUid != kUnknownUid)
                return lineage.realUid;
            return folderOwner != 0 ? folderOwner : kUnknownUid;
        }
    };
    OutsideRead readOutsideWalk(pid_t pid, int rootFd, ProcessAttributesFlags attributes,
                                MandatoryAttributesFlags mandatory);
    // Once the thread reading a process was given up (its calls never come
    // back), on the thread that gave it up: the process is not read again,
    // and its record holds what was read of it (readCut), null when not
    // even its status could be read.
    std::unique_ptr<ProcessInformation> takeHeldRecord(const procread::Subject& held);

    const WalkPosition& walkPosition() const { return _walk; }

    template <typename... Args>
    void log(int line, Poco::Message::Priority priority, const std::string& format, const Args&... args) const
    {
        logRecord(_logger, _sourceFile, line, priority, format, args...);
    }

    Poco::Logger& _logger;
    const char* const _sourceFile;
    const std::string _procRoot;
    // What the read in progress collects: the snapshot's flags in a walk,
    // the caller's outside one.
    ProcessAttributesFlags _readAttributes = ProcessAttributesFlags(0);
    MandatoryAttributesFlags _readMandatory = MandatoryAttributesFlags(0);
    // Whether a command line was cut yet: said once, whichever of the lists
    // sharing it cut one.
    std::shared_ptr<std::atomic<bool>> _commandLineCutSaid = std::make_shared<std::atomic<bool>>(false);
    // Reads of a process no defined tool stands for take only what its
    // record is reported with: the name, the executable's path and the
    // command line (expanded where it names response files).
    bool _wholeRecordsForToolsOnly = false;

private:
    // The process being read, for a read given up: its folder, what its stat
    // told, and its record as far as read. Written by the reading thread,
    // read by another only once it gave that thread up.
    struct InProgress {
        pid_t pid = 0;
        ino_t inode = 0;
        const ProcessEntry* identity = nullptr;
        const ProcessInformation* record = nullptr;
    };

    // What the walk's readers read, handed on in the walk's order once the
    // walk is done.
    struct WalkResults {
        std::mutex mutex;
        // By the place of the process in the walk's list.
        std::vector<std::pair<std::size_t, std::unique_ptr<ProcessInformation>>> records;
        void add(std::size_t place, std::unique_ptr<ProcessInformation> record);
    };
    // Reads one process the walk listed and hands it on, or has a reader
    // read it into `results`.
    void walkOne(pid_t pid, ino_t inode, std::size_t place, const std::shared_ptr<ReaderPool::Batch>& batch,
                 const std::shared_ptr<WalkResults>& results);
    // Has a reader read the walk's process `pid` into `results`.
    void postCompletion(pid_t pid, std::size_t place, const std::shared_ptr<ReaderPool::Batch>& batch,
                        const std::shared_ptr<WalkResults>& results);
    // The process's record from its status alone when its user's share of
    // reads is spent; null when it may be read in full.
    std::unique_ptr<ProcessInformation> readByStatusIfSpent(pid_t pid);
    // A record the walk read (or cut), past the skip lists, to onWalked.
    void handOnWalked(std::unique_ptr<ProcessInformation> record);

    WalkPosition _walk;
    InProgress _inProgress;
    std::unique_ptr<ReaderPool> _readers;
    std::chrono::milliseconds _expansionBound = ownBound(kExpansionBound);
    std::size_t _lookCommandLineBytes = procfs::kMaxWalkCommandLineBytes;
    // The lines of the records the walk in progress handed over, which stay
    // in the snapshot until it ends.
    CommandLineShares _walkShares{procfs::kMaxWalkCommandLineBytes, procfs::kLookKeeper};

    // Cuts line to a process's cap and marks the record when it did.
    void keepCommandLine(ProcessInformation& record, std::string& line);

    // The response files' contents put into the command line, or the line
    // kept as read when they did not come within the bound.
    bool expandWithinBound(pid_t pid, ProcessInformation& record, const TTraits& traits);
    // Fills the requested attributes; false when the record is to be dropped.
    bool collectAttributes(pid_t pid, const std::string& processDir, ProcessInformation& record);
    // Attributes and the program-image check of a process whose identity
    // was read; null when it is to be dropped.
    std::unique_ptr<ProcessInformation> completeRecord(pid_t pid, const char* dirName, const ProcessEntry& entry,
                                                       const ProcessLineage& lineage);
};

} // namespace kestrin
} // namespace tarvo
