// The platform process list: snapshots of the running processes as
// ProcessInformation records, the skip lists that keep reported and ignored
// processes out of them, and response-file expansion for the platform walk.
#pragma once

#include "ErrorCode.h"
#include "ProcessInformation.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tarvo {
namespace kestrin {

struct ProcessTraitsInfo;
struct TTraits;

// Which attributes a snapshot collects besides the entry.
enum ProcessAttributesFlags : std::uint32_t {
    kAttrExePath = 0x2,
    kAttrWorkingDir = 0x4,
    kAttrCommandLine = 0x8,
    kAttrExpandCommandLine = 0x10,
    kAttrEnvironment = 0x20,
};

// Which of the requested attributes must succeed; same bit values.
using MandatoryAttributesFlags = ProcessAttributesFlags;

// One snapshot: the records in the order the platform walk handed them over.
using ProcessSnapshot = std::vector<std::shared_ptr<ProcessInformation>>;

class ProcessListInterface {
public:
    explicit ProcessListInterface(std::shared_ptr<ProcessTraitsInfo> traitsInfo);
    virtual ~ProcessListInterface();

    ProcessListInterface(const ProcessListInterface&) = delete;
    ProcessListInterface& operator=(const ProcessListInterface&) = delete;

    // The platform operations under an exception guard: a throw is logged
    // and answers 3, and the list stays usable.
    [[nodiscard]] error::ErrorCode initialize();
    [[nodiscard]] error::ErrorCode finalize();
    [[nodiscard]] error::ErrorCode takeProcessesSnaphot(ProcessAttributesFlags attributes,
                                                        MandatoryAttributesFlags mandatory);

    // Hands the last snapshot over to the caller; null when there is none
    // or it was already taken.
    std::unique_ptr<ProcessSnapshot> getLastSnaphot();

    bool isProcessIgnored(const ProcessEntry& entry) const;
    bool inTempSkipList(const ProcessEntry& entry) const;
    bool inPermanetSkipList(const ProcessEntry& entry) const;
    void ignoreProcessEntry(const ProcessEntry& entry);
    void ignoreProcessWithExecutable(const std::string& name);

    // From any thread: a snapshot in progress, and every later one, ends
    // with what it has read, so that a stop never waits for a whole walk.
    void interruptSnapshots() { _interrupted = true; }

    // From any thread, once a stop overran its bound: the records read and
    // not yet handed over in a snapshot (the kernel's announcements), past
    // the skip lists, taken out for the caller; `unread` tells how many
    // processes were announced and not read yet. A platform without
    // announcements has none.
    virtual std::vector<std::unique_ptr<ProcessInformation>> takeReadNotHandedOver(std::size_t& unread)
    {
        unread = 0;
        return {};
    }

    // Expands the response files on the record's command line with the
    // expander of the tool that the collected command line belongs to (a
    // launcher's, that of the compiler it names; the
    // default traits' expander for no tool), and marks the record of a
    // defined tool (definedTool). 0: cmdLine replaced and the
    // collected text kept in rawCmdLine; 3: refused, cmdLine kept; 5: an
    // exception was caught and logged.
    [[nodiscard]] error::ErrorCode expandCommandLine(ProcessInformation& info) const;
    // The two halves of it: the traits of the tool the collected command
    // line belongs to (marking the record of a defined tool) or the default
    // traits, null when the matchers threw; then the expansion with them.
    std::shared_ptr<TTraits> toolTraitsOf(ProcessInformation& info) const;
    [[nodiscard]] error::ErrorCode expandCommandLine(ProcessInformation& info, const TTraits& traits) const;
    // Whether the line names response files those traits would expand.
    static bool namesResponseFiles(const std::string& commandLine, const TTraits& traits);

protected:
    [[nodiscard]] virtual error::ErrorCode doTakeSnapshot() = 0;
    // Unguarded: the matchers or the expander may throw.
    std::shared_ptr<TTraits> matchedTraits(ProcessInformation& info) const;
    [[nodiscard]] error::ErrorCode expandWith(ProcessInformation& info, const TTraits& traits) const;
    [[nodiscard]] virtual error::ErrorCode doInitialize() = 0;
    [[nodiscard]] virtual error::ErrorCode doFinalize();

    // Takes the record and appends it to the current snapshot.
    virtual void onProcessInfoGot(std::unique_ptr<ProcessInformation> info);
    virtual void onProcessFound(const ProcessEntry& entry);
    // Called for every process left out because isProcessIgnored is true.
    virtual void onIngoredProcessFound(const ProcessEntry& entry);
    // Starts a fresh snapshot container, dropping one nobody took out;
    // throws std::logic_error above 100000 expected records.
    virtual void onNewSnaphotBegin(unsigned int expectedCount);
    virtual void onProcessingFailed(const ProcessEntry& entry, error::ErrorCode& code);

    void removeProcessListIfNecesary();
    bool snapshotsInterrupted() const { return _interrupted; }

    std::unique_ptr<ProcessSnapshot> _lastSnapshot;
    std::shared_ptr<ProcessTraitsInfo> _processesTraitsInfo;
    // Also asked from the thread of a stop that overran its bound.
    mutable std::mutex _skipListsMutex;
    std::set<ProcessEntry> _tempSkipList;
    std::set<std::string> _permanentSkipList;
    ProcessAttributesFlags _attributesFlags = ProcessAttributesFlags(0);
    MandatoryAttributesFlags _mandatoryFlags = MandatoryAttributesFlags(0);

private:
    std::atomic<bool> _interrupted{false};
};

} // namespace kestrin
} // namespace tarvo
