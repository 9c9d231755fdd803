// The Linux process list: names and parents from /proc/PID/stat, the cwd and
// exe links, the argument vector from cmdline and the environment from
// environ, walked and collected like every /proc list.
//
// Where the kernel's process events serve (see ProcessEvents_Linux.h), a
// thread of their own reads every process as soon as its exec is announced,
// and a snapshot is built from those records and the processes known to be
// alive; /proc is walked at the first snapshot, after lost events and every
// few seconds as a safety net. Elsewhere every snapshot walks /proc.
#pragma once

#include "ExecutablePins.h"
#include "KeptStatRecords.h"
#include "ProcFsProcessList.h"
#include "ProcStatRecord.h"
#include "ProcessEvents_Linux.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarvo {
namespace kestrin {

class LinuxProcessList : public ProcFsProcessList {
public:
    enum class Events { kWhenPossible, kNever };

    // Only code chooses another root, limit or event use; the programs
    // always read "/proc" with the defaults.
    explicit LinuxProcessList(std::shared_ptr<ProcessTraitsInfo> traitsInfo, std::string procRoot = "/proc",
                              std::size_t keptStatLimit = defaultKeptStatLimit(),
                              Events events = Events::kWhenPossible,
                              std::chrono::milliseconds safetyWalk = std::chrono::seconds(5));
    ~LinuxProcessList() override;

    // Raises the soft open-file limit to the hard one and answers three
    // quarters of it: the stat records kept open between snapshots.
    static std::size_t defaultKeptStatLimit();
    // Between walks.
    std::size_t keptStatCount() const { return _keptStats.size(); }
    // Tools' executables held open by records now.
    std::size_t pinnedCount() const { return _pins->heldCount(); }

    // Whether the kernel's process events feed the snapshots (known after
    // initialize, and until they fail for good).
    bool eventsActive() const;
    // While dropped, announcements are lost as when the kernel drops them;
    // resuming reports the loss the way the kernel does.
    void setEventsDropped(bool dropped);
    // Whether a record read from an announcement of pid waits for the next
    // snapshot.
    bool isAnnounced(pid_t pid) const;
    std::vector<std::unique_ptr<ProcessInformation>> takeReadNotHandedOver(std::size_t& unread) override;
    // The execs announced so far, for a measure of their cost.
    std::uint64_t execsAnnounced() const { return _execsAnnounced; }

protected:
    [[nodiscard]] error::ErrorCode doInitialize() override;
    [[nodiscard]] error::ErrorCode doFinalize() override;
    [[nodiscard]] error::ErrorCode doTakeSnapshot() override;
    bool handedAlready(const ProcessEntry& entry) override;
    bool metBefore(pid_t pid, ino_t inode) override;
    std::unique_ptr<ProcFsProcessList> newReader() const override;
    bool readsOnReaders() const override { return true; }
    void onWalked(const ProcessEntry& hidden, std::unique_ptr<ProcessInformation> record) override;
    ReadResult readProcessEntry(pid_t pid, ProcessEntry& entry) override;
    const char* workingDirLink() const override { return "cwd"; }
    const char* exePathLink() const override { return "exe"; }
    ReadResult readCommandLine(pid_t pid, std::vector<std::string>& args) override;
    bool readEnvironment(pid_t pid, procfs::EnvironmentStrings& env) override;
    bool keptProgramImage(pid_t pid, const ProcessInformation& record) override;
    ProcessLineage readLineage(pid_t pid, const ProcessEntry& entry) override;
    bool readCredentials(pid_t pid, ProcessCredentials& credentials) override;
    bool readStatusRecord(pid_t pid, procread::StatusRecord& status) override;
    void readLimits(pid_t pid, ProcessCredentials& credentials) override;
    bool readExeIdentity(pid_t pid, FileIdentity& identity) override;
    void pinExecutable(pid_t pid, ProcessInformation& record) override;
    void walkStarted() override;
    void walkFinished() override;
    void outsideReadFinished() override { _heldStat.reset(); }
    bool walkedProcessIgnored(const ProcessEntry& entry) override;

private:
    // The kernel's per-task flag of its own threads.
    static constexpr unsigned int kKernelThreadFlag = 0x00200000;

    // Reads the stat record of the process being walked into `buffer`;
    // answers the byte count, or -1 with errno set.
    ssize_t readStatRecord(pid_t pid, char* buffer, std::size_t size);
    // That record parsed; the record points into `buffer`.
    bool readStat(pid_t pid, char (&buffer)[kStatRecordBufferSize], ProcStatRecord& record);
    // Whether the process's stat record still shows `image`.
    bool showsImage(pid_t pid, const ProgramImage& image);
    int openProcessFile(pid_t pid, const char* file) const;
    // Of the process that has the pid now.
    std::uint64_t startTimeOf(pid_t pid) const;

    // The events' handlers, on their thread.
    std::function<void(std::exception*)> eventsHandlerFailed(const char* function);
    void onExec(pid_t pid);
    void onExit(pid_t pid);
    void onEventsLost(bool forGood);
    // On a reader: the record of an announced exec, or null.
    std::unique_ptr<ProcessInformation> readAnnounced(int root, pid_t pid);
    // Leaves the record read for the `sequence`-th announcement for the
    // next snapshot.
    void settle(std::uint64_t sequence, std::unique_ptr<ProcessInformation> record);

    void stopEvents();
    [[nodiscard]] error::ErrorCode eventsSnapshot();

    // An exec, read from its announcement once `read`, or an exit.
    struct Announcement {
        std::uint64_t sequence;
        pid_t pid;
        bool exec;
        bool read;
        std::unique_ptr<ProcessInformation> record;
        std::chrono::steady_clock::time_point at;
    };
    // Under _eventsMutex: the announcements read, in the kernel's order; all
    // of them, or only up to the first not read yet that was announced
    // lately. `unread` counts the execs not read yet.
    std::vector<Announcement> takeSettled(bool all, std::size_t& unread);
    // A process known to be alive under events: its record until the skip
    // lists hide it (then it is settled, for good until it execs or ends).
    struct Live {
        ProcessEntry entry;
        std::shared_ptr<const ProcessInformation> record;
        unsigned int walk = 0;
    };

    const Events _eventsWanted;
    const std::chrono::milliseconds _safetyWalk;
    // Guards what the readers, taking events and reading, leave for the next
    // snapshot; nobody holds it while reading.
    mutable std::mutex _eventsMutex;
    // Announcements not taken yet, by rising sequence: the run's
    // _announcedCount-th is the next.
    std::deque<Announcement> _announced;
    std::uint64_t _announcedCount = 0;
    // The reads of the announced execs, for the stop's last look.
    std::shared_ptr<ReaderPool::Batch> _announcedReads = std::make_shared<ReaderPool::Batch>();
    // Their command lines, as a walk's are shared.
    CommandLineShares _announcedShares{procfs::kMaxWalkCommandLineBytes, procfs::kAnnouncementsKeeper};
    bool _walkNeeded = true;
    bool _eventsEnded = false;
    // Also read without the lock: a reader taking the events, which runs
    // ahead of the monitor's thread, never waits for it before an exec is read.
    std::atomic<bool> _eventsDropped{false};
    bool _eventsStarted = false;
    std::atomic<std::uint64_t> _execsAnnounced{0};
    Descriptor _eventsRoot;
    // The snapshot's own: no lock needed.
    std::chrono::steady_clock::time_point _lastWalk;
    std::unordered_map<pid_t, Live> _live;
    // The known processes not yet settled: only they are handed again, and a
    // snapshot never visits the thousands that are.
    std::set<pid_t> _unsettled;
    std::set<ProcessEntry> _handedNow;
    // Shared with the events' reader, so that a file is held once.
    std::shared_ptr<ExecutablePins> _pins;

    KeptStatRecords _keptStats;
    // The stat record of the process read outside a walk.
    Descriptor _heldStat;
    pid_t _heldStatPid = 0;
    ino_t _heldStatInode = 0;
    // What the identity read of the process being walked found, to be
    // compared once its attributes are read.
    std::uint64_t _walkedStartTime = kUnknownStartTime;
    ProgramImage _walkedImage;
    unsigned int _walkNumber = 0;
    // Last, so that its thread ends before anything it uses goes.
    std::unique_ptr<ProcessEventsListener> _events;
};

} // namespace kestrin
} // namespace tarvo
