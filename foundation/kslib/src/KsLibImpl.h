// The analysis library's core: owns the working document, the tool traits,
// the build-process monitor with its reactor and the event thread, and runs
// the processing pipeline that turns grabbed processes into found tools.
#pragma once

#include "ErrorCode.h"
#include "OwnBounds.h"
#include "ProcessMonitorRev.h"
#include "TDD.h"

#include <json/value.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace testsupport {
struct KsLibImplProbe;
}

namespace tarvo {
namespace kestrin {

class EventGeneratorFifoThread;
class IdeDiscoverersFactory;
class IKSLibEventsListener;
class LibDiscoverersFactory;
class ProcessMonitorReactor;
class ToolTraitsCollection;
struct TTraits;
struct ProcessTraitsInfo;

// The face is what KSlib calls; tests reach the stages and the working
// document's accessors through the probe of the test support.
class KsLibImpl {
public:
    // What the stages that read what a build named (sources and headers,
    // libraries, the IDE's project) may take together after ENTER: whatever
    // another user's processes do, the report follows.
    static constexpr std::chrono::milliseconds kReadingBound{30000};
    // What those stages may take from other users' files (answers of their
    // openers) in all. Shared by user, as is the time: a user's turn gets
    // its part of what the users done before it left, less what it spent
    // already; what one user overruns is never taken from another's part.
    static constexpr std::size_t kReadingBytes = std::size_t(1) << 30;

    // Only tests pass monitor services: to hold the monitor loop where they
    // need it instead of racing it.
    explicit KsLibImpl(ProcessMonitor::Services monitorServices = {});
    // Ends what finalize() left running: stops the monitor's loop, then waits
    // without limit for the event queue's.
    ~KsLibImpl();

    KsLibImpl(const KsLibImpl&) = delete;
    KsLibImpl& operator=(const KsLibImpl&) = delete;

    // Life cycle. Each answers an error::ErrorCode; 0 and 2 are success.
    [[nodiscard]] error::ErrorCode initialize(IKSLibEventsListener* listener, const std::string& tddText);
    [[nodiscard]] error::ErrorCode skipActiveProcesses();
    [[nodiscard]] error::ErrorCode startMonitor();
    [[nodiscard]] error::ErrorCode stopMonitor();
    bool isMonitorActive() const;
    // Fails (the monitor's refusal, or 3 when the event thread did not stop
    // in time) rather than let a caller release a listener still in use.
    [[nodiscard]] error::ErrorCode finalize();

    // The processing pipeline over the working document.
    [[nodiscard]] error::ErrorCode processResult();

    // Whether "Found Tools" holds a non-empty node of the compiler role;
    // reads through the creating accessors.
    bool compilersDetected();

    // One line per user and cap that cut that user's data in this run (since
    // initialize), for the wizards to show once processing has ended.
    std::vector<std::string> cutNotices() const;

    Json::Value& workingJson() { return _workingJson; }
    // "Found Tools"; created, as a null leaf, when missing.
    Json::Value& getFinalToolsCollectionRootNode();

private:
    friend struct testsupport::KsLibImplProbe;

    // Null before a successful initialize and after finalize.
    std::shared_ptr<ToolTraitsCollection> traitsCollection() const;

    // Working-document accessors. The modifiable forms create what is missing
    // (a null leaf; a null node on the way becomes an object); the read-only
    // forms create nothing and read a missing member as null. A node on the
    // path that holds a value other than an object makes the creating form
    // throw std::logic_error and the reading form answer null.
    Json::Value& getTDDNode();
    const Json::Value& getTDDNode() const;
    Json::Value& getToolsDefinitionsCollection();
    const Json::Value& getToolsDefinitionsCollection() const;
    Json::Value::iterator toolDefsBegin();
    Json::Value::iterator toolDefsEnd();
    Json::Value::const_iterator toolDefsBegin() const;
    Json::Value::const_iterator toolDefsEnd() const;
    Json::Value& getConfigurationNode();
    Json::Value& getTDDExtendedNode();
    Json::Value& getGrabbedProcessesCollectionNode();
    Json::Value& getMatchedProcessesNode();
    Json::Value& getUnmatchedProcessesNode();
    Json::Value& getUnMatchedProcessesGroupNode();
    Json::Value& getCompilersToolsCollectionNode();
    const Json::Value& getCompilersToolsCollectionNode() const;
    Json::Value& getLinkersToolsCollectiOnNode();
    Json::Value& getVCSToolsCollectionNode();
    Json::Value& getCIToolsCollectionNode();
    Json::Value& getBASToolsCollectionNode();
    Json::Value& getIDEToolsCollectionNode();
    Json::Value& getGroupedToolsCollectionRootNode();
    Json::Value& getCompilersToolsGroupsCollectionNode();
    Json::Value& getCIToolsGroupsCollectionNode();
    const Json::Value& getCIToolsGroupsCollectionNode() const;
    Json::Value& getFinalCompilerToolsCollectionNode();
    const Json::Value& getFinalCompilerToolsCollectionNode() const;
    Json::Value& getFinalIdeToolsCollectionNode();
    Json::Value& getMatchedToolsSectionRole(const char* role);
    Json::Value& getGroupedToolsSectionRole(const char* role);

    // Contract checks; throw std::logic_error with fixed texts.
    bool isConfigurationNodeExists() const;
    void ensureTDDNodeExistsInWorkingJson() const;
    void ensureConfigurationExistsInWorkingJson() const;
    static bool isValidRole(const TDD::ToolRoles& role);

    // Removal of sections; a failure is logged and never stops the caller.
    void stripWorkingJsonSection(const std::string& name);
    void stripGrabbedProcessesSection();
    void stripMatchedProcessesSection();
    void stripUnmtchedProcessesSection();
    void stripMatchedToolsSection();

    // One stage of the processing pipeline, in the order of the stage table.
    struct PipelineStage {
        const char* startMessage;
        std::function<error::ErrorCode(KsLibImpl&)> run;
        bool logDone;
        bool judged;
        const char* errorMessage;   // with one %s for the code's name
        const char* removedSection; // removed after success; null: none
        const char* milestone;
    };
    static const std::vector<PipelineStage>& pipelineStages();

    // The pipeline's stages, in the order of its table.
    void createTDDExtendedCollection();
    [[nodiscard]] error::ErrorCode serializeGrabbedProcesses();
    void matchGrabbedProcessesWithToolsDefinitions();
    void categorizeMatchedProcessesByRoles();
    [[nodiscard]] error::ErrorCode makeMatchedToolsGroups();
    [[nodiscard]] error::ErrorCode makeUnMatchedToolsGroups();
    [[nodiscard]] error::ErrorCode createActualBuildToolsCollectionStage();
    [[nodiscard]] error::ErrorCode collectGroupedInfo();

    // Compiler version resolution: each found tool whose definition asks for
    // it is run once more with its version switch and its output parsed.
    [[nodiscard]] error::ErrorCode resolveToolsVersionsStage();

    // Units, include directories, definitions and options of every compiler
    // group's command lines.
    [[nodiscard]] error::ErrorCode examineCommandLinesStage();

    // Include directories named by the compilers' environment variables.
    void extractInformationFromEnvironment();

    // The header files and include names of every compiler group's sources.
    [[nodiscard]] error::ErrorCode createPreprocessorIncludesCollection();

    // IDEs recognised from the project file; 41 without "Project Info".
    [[nodiscard]] error::ErrorCode ideDiscoveringStage();

    // Libraries recognised in each compiler group's includes, then gathered
    // per compiler tool into "Found Tools" by the closing stage.
    [[nodiscard]] error::ErrorCode librariesDiscoveringStage();
    [[nodiscard]] error::ErrorCode collectGroupsLibs();

    // Source-control systems found in the compiler groups' directories;
    // always 0.
    [[nodiscard]] error::ErrorCode discoverSourceControlsStage();

    // What a user may still spend of the reading after ENTER while the users
    // of `wanting` (the user among them) have reading left: an equal part of
    // what the users done before left, less what the user spent already.
    struct ReadingTurn {
        std::chrono::steady_clock::duration time;
        std::size_t bytes;
    };
    ReadingTurn readingTurnOf(uid_t user, const std::set<uid_t>& wanting) const;
    // Charges a turn to its user alone: all of it to the user's later turns,
    // and no more than it was given to the part the others share.
    void chargeReading(uid_t user, const ReadingTurn& given, std::chrono::steady_clock::duration spent,
                       std::size_t bytes);
    // Logs that reading for the build passed a user's share: the stage
    // leaves `left` of what it goes through.
    void logReadingBoundReached(const char* stage, std::size_t left, const char* what) const;

    // Runs read on each compiler group, their users served in turn (the one
    // that has spent least first), each group within its user's turn of the
    // reading bound's time and bytes; the users of laterStages still read in
    // a later stage. Groups left at the bound are logged, and every cut is
    // told as that user's cut notice.
    void readGroupsInTurn(const char* stage, const std::set<uid_t>& laterStages,
                          const std::function<void(Json::Value&)>& read);
    // The users of the compiler groups, and the reporter's own user when the
    // IDE's project file is to be read.
    std::set<uid_t> readersOfGroups();
    std::set<uid_t> readersOfProject();
    // How a cut notice names a user's share of the reading bound.
    std::string readingShareCap() const;

    // A tool entry's definition name (derived entry names map back to it) and
    // the traits of a definition by name (case ignored); no traits before
    // initialize.
    std::string resolveTddEntryNameByAlias(const std::string& name) const;
    std::shared_ptr<TTraits> getTraitsByToolName(const std::string& name);

    // Helpers of initialize and of the stages. One that needs none of the
    // library's state lives in its stage's file instead.
    [[nodiscard]] error::ErrorCode loadToolsDefinitionDocument(const std::string& tddText);
    [[nodiscard]] error::ErrorCode readConfigurationFromTDD();
    std::pair<std::string, TDD::ToolRoles> matchProcessInfoWithDefinitions(const Json::Value& entry);
    // The traits of the tool a compiler group was made for; null, with a
    // warning, when there are none.
    std::shared_ptr<TTraits> traitsOfCompilerGroup(const std::string& name);

    ProcessMonitor::Services _monitorServices;
    std::shared_ptr<ProcessMonitor> _processMonitor;
    std::shared_ptr<ProcessTraitsInfo> _processTraits;
    std::unique_ptr<ProcessMonitorReactor> _reactor;
    std::unique_ptr<EventGeneratorFifoThread> _eventThread;
    Json::Value _workingJson;
    std::unique_ptr<LibDiscoverersFactory> _libDiscoverersFactory;
    std::unique_ptr<IdeDiscoverersFactory> _ideDiscoverersFactory;
    int _monitorRate;
    int _monitorStopTimeout;
    int _eventGeneratorStopTimeout;
    // A stop of the monitor overran its bound: the run went on with what the
    // reactor kept, and finalize stops the loop once more or leaves it.
    bool _monitorStopOverran = false;
    std::chrono::milliseconds _readingBound = ownBound(kReadingBound);
    std::size_t _readingBytes = kReadingBytes;
    // What the reading's turns are timed by: tests give a user's reads a
    // known cost instead of racing the host's load.
    std::function<std::chrono::steady_clock::time_point()> _readingClock = [] {
        return std::chrono::steady_clock::now();
    };
    // One user's reading after ENTER: all it spent, and what of that counts
    // against the part the users share (never more than its turns gave it).
    struct ReadingAccount {
        std::chrono::steady_clock::duration spent{};
        std::chrono::steady_clock::duration counted{};
        std::size_t bytes = 0;
        std::size_t bytesCounted = 0;
    };
    std::map<uid_t, ReadingAccount> _readingAccounts;
    std::map<std::string, std::string> _entryAliases;
    std::map<std::string, std::map<std::string, std::string>> _entryNamesByTool;
};

} // namespace kestrin
} // namespace tarvo
