/*
 * Drives the common ProcessListInterface logic through ScriptedList, a subclass whose platform
 * hooks replay a fixed entry list or run a replaceable action. The base class hands each snapshot
 * out once and limits its expected count to 100000. It catches exceptions from the hooks and turns
 * them into logged error code 3, and filters entries through skip lists by executable name or by
 * whole entry. It also expands command lines through the matching tool's expander, falling back to
 * the default traits.
 */
#include "ProcessListInterface.h"

#include "LogCapture.h"
#include "ProcessListTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

using namespace tarvo::kestrin;
using namespace proclisttest;
using tarvo::error::ErrorCode;

namespace {

// A list over a scripted set of processes; each platform operation may be
// replaced to throw.
class ScriptedList : public ProcessListInterface {
public:
    using ProcessListInterface::ProcessListInterface;
    using ProcessListInterface::onNewSnaphotBegin;
    using ProcessListInterface::onProcessInfoGot;

    // Entries replayed in order by each scripted snapshot.
    std::vector<ProcessEntry> processes;
    // Handed to onNewSnaphotBegin before the replay; values above 100000 make that call throw.
    unsigned int expectedCount = 0;
    std::vector<ProcessEntry> ignored;
    // Defaults to success so every test can initialize unless it installs a throwing or failing
    // action.
    std::function<ErrorCode()> initializeAction = [] { return ErrorCode(0); };
    std::function<ErrorCode()> snapshotAction;
    std::function<ErrorCode()> finalizeAction;

protected:
    ErrorCode doInitialize() override { return initializeAction(); }

    ErrorCode doFinalize() override
    {
        // With no action installed this falls back to the base implementation, which
        // DefaultFinalizeSucceeds shows returns 0.
        return finalizeAction ? finalizeAction() : ProcessListInterface::doFinalize();
    }

    ErrorCode doTakeSnapshot() override
    {
        // An installed action replaces the whole replay, so no snapshot is begun and no entries
        // are added.
        if (snapshotAction)
            return snapshotAction();
        onNewSnaphotBegin(expectedCount);
        for (const auto& entry : processes) {
            // Ignored entries go to the hook and never into the snapshot, so tests can count both
            // sides.
            if (isProcessIgnored(entry)) {
                onIngoredProcessFound(entry);
                continue;
            }
            onProcessInfoGot(std::make_unique<ProcessInformation>(entry));
        }
        return ErrorCode(0);
    }

    void onIngoredProcessFound(const ProcessEntry& entry) override { ignored.push_back(entry); }
};

ProcessInformation withCommandLine(const std::string& name, const std::string& cmdLine)
{
    // pid 10 and ppid 1 are fixed; a working directory is set so the record carries a folder to
    // expand in.
    ProcessInformation info(ProcessEntry(name, 10, 1));
    info.cmdLine = cmdLine;
    info.workingDir = "/work";
    return info;
}

// No extra process attributes are requested in either flag set.
const ProcessAttributesFlags kNoAttributes = ProcessAttributesFlags(0);

} // namespace

TEST(ProcessListInterface, SnapshotIsHandedOutOnceAndReplacedWhenNotTaken)
{
    ScriptedList list(makeTraitsInfo());
    list.processes = {ProcessEntry("make", 100, 1), ProcessEntry("cc", 101, 100)};

    ASSERT_EQ(list.takeProcessesSnaphot(kNoAttributes, kNoAttributes), 0u);
    auto snapshot = list.getLastSnaphot();
    ASSERT_TRUE(snapshot);
    ASSERT_EQ(snapshot->size(), 2u);
    EXPECT_EQ((*snapshot)[0]->name, "make");
    EXPECT_EQ((*snapshot)[1]->pid, 101);
    // Taking the snapshot moves it out, so a second call finds nothing.
    EXPECT_FALSE(list.getLastSnaphot());

    // A snapshot nobody took out is dropped by the next one.
    ASSERT_EQ(list.takeProcessesSnaphot(kNoAttributes, kNoAttributes), 0u);
    // The snapshot taken just above is never taken out; the next one replaces it, leaving only
    // "ld".
    list.processes = {ProcessEntry("ld", 102, 100)};
    ASSERT_EQ(list.takeProcessesSnaphot(kNoAttributes, kNoAttributes), 0u);
    snapshot = list.getLastSnaphot();
    ASSERT_EQ(snapshot->size(), 1u);
    EXPECT_EQ((*snapshot)[0]->name, "ld");
}

TEST(ProcessListInterface, ExpectedCountAboveLimitThrowsAndKeepsTheContainer)
{
    testsupport::LogCapture capture;
    ScriptedList list(makeTraitsInfo());
    // 100000 is accepted, so the limit is inclusive.
    list.onNewSnaphotBegin(100000);
    list.onProcessInfoGot(std::make_unique<ProcessInformation>(ProcessEntry("kept", 1, 0)));

    // One past the limit throws before the container is cleared, so the entry added earlier is
    // still handed out.
    EXPECT_THROW(list.onNewSnaphotBegin(100001), std::logic_error);
    auto snapshot = list.getLastSnaphot();
    ASSERT_TRUE(snapshot);
    ASSERT_EQ(snapshot->size(), 1u);
    EXPECT_EQ((*snapshot)[0]->name, "kept");

    // Inside a snapshot the guard turns it into a logged failure.
    list.expectedCount = 100001;
    // Through takeProcessesSnaphot the same throw is caught by the guard, returned as 3 and logged
    // with its what() text.
    EXPECT_EQ(list.takeProcessesSnaphot(kNoAttributes, kNoAttributes), 3u);
    EXPECT_TRUE(capture.contains("Standard C++ exception raied inside process implementation doTakeSnapshot(); "
                                 "details: Process list implementation reported more than 100000 processes count"));
}

TEST(ProcessListInterface, GuardsTurnThrowsIntoLoggedFailures)
{
    struct Case {
        const char* operation;
        std::function<void(ScriptedList&, std::function<ErrorCode()>)> install;
        std::function<ErrorCode(ScriptedList&)> call;
    };
    const std::vector<Case> cases = {
        {"doInitialize()", [](ScriptedList& l, std::function<ErrorCode()> a) { l.initializeAction = a; },
         [](ScriptedList& l) { return l.initialize(); }},
        {"doFinalize()", [](ScriptedList& l, std::function<ErrorCode()> a) { l.finalizeAction = a; },
         [](ScriptedList& l) { return l.finalize(); }},
        {"doTakeSnapshot()", [](ScriptedList& l, std::function<ErrorCode()> a) { l.snapshotAction = a; },
         [](ScriptedList& l) { return l.takeProcessesSnaphot(kNoAttributes, kNoAttributes); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        testsupport::LogCapture capture;
        ScriptedList list(makeTraitsInfo());

        // A std::exception yields 3 and a log line carrying its message; the int thrown next
        // yields 3 with a message that has no details.
        c.install(list, []() -> ErrorCode { throw std::runtime_error("disk gone"); });
        EXPECT_EQ(c.call(list), 3u);
        c.install(list, []() -> ErrorCode { throw 42; });
        EXPECT_EQ(c.call(list), 3u);
        // Exactly two lines are logged, in throw order, each naming the hook that threw.
        EXPECT_EQ(capture.texts(),
                  (std::vector<std::string>{
                      std::string("Standard C++ exception raied inside process implementation ") + c.operation +
                          "; details: disk gone",
                      std::string("Unkonwn exception raised inside process implementation ") + c.operation}));

        // The list stays usable and answers what the operation answers.
        c.install(list, [] { return ErrorCode(2); });
        // A code the hook returns passes through unchanged, showing the list stays usable after
        // the throws.
        EXPECT_EQ(c.call(list), 2u);
    }
}

TEST(ProcessListInterface, DefaultFinalizeSucceeds)
{
    ScriptedList list(makeTraitsInfo());
    EXPECT_EQ(list.finalize(), 0u);
}

TEST(ProcessListInterface, SkipListsHideByNameOrByWholeEntry)
{
    ScriptedList list(makeTraitsInfo());
    list.ignoreProcessWithExecutable("sshd");
    list.ignoreProcessEntry(ProcessEntry("make", 100, 1));
    // The same entry is added twice; the set-based order tested elsewhere keeps one.
    list.ignoreProcessEntry(ProcessEntry("make", 100, 1));

    // Both sshd entries are hidden by name whatever their pid, and make(100)<1 is hidden by exact
    // entry. The make entry with ppid 2, gmake and SSHD each differ in one field or in case, so
    // they pass.
    list.processes = {ProcessEntry("sshd", 7, 1),  ProcessEntry("sshd", 8, 7),   ProcessEntry("make", 100, 1),
                      ProcessEntry("make", 100, 2), ProcessEntry("gmake", 100, 1), ProcessEntry("SSHD", 9, 1)};
    ASSERT_EQ(list.takeProcessesSnaphot(kNoAttributes, kNoAttributes), 0u);
    auto snapshot = list.getLastSnaphot();

    std::vector<std::string> handed;
    for (const auto& info : *snapshot)
        handed.push_back(displayName(*info) + "<" + std::to_string(info->ppid));
    EXPECT_EQ(handed, (std::vector<std::string>{"make(100)<2", "gmake(100)<1", "SSHD(9)<1"}));
    // Three ignored entries: two sshd and one make.
    EXPECT_EQ(list.ignored.size(), 3u);

    // Entering a whole record puts only its identity on the list.
    ProcessInformation record(ProcessEntry("ld", 5, 4));
    record.cmdLine = "ld -o x ";
    // The record binds as its ProcessEntry base, so only name, pid and ppid are stored, and they
    // go to the temporary list.
    list.ignoreProcessEntry(record);
    EXPECT_TRUE(list.inTempSkipList(ProcessEntry("ld", 5, 4)));
    EXPECT_FALSE(list.inPermanetSkipList(ProcessEntry("ld", 5, 4)));
}

TEST(ProcessListInterface, ExpansionUsesTheToolOfTheCollectedCommandLine)
{
    auto info = makeTraitsInfo({makeTraits("gcc", std::make_shared<ScriptedExpander>("gcc"),
                                           std::make_shared<NameMatcher>("gcc"))});
    ScriptedList list(info);

    ProcessInformation compiler = withCommandLine("gcc", "gcc @opts ");
    EXPECT_EQ(list.expandCommandLine(compiler), 0u);
    EXPECT_EQ(compiler.rawCmdLine, "gcc @opts ");
    // rawCmdLine keeps the collected line while cmdLine takes the expander's output, wrapped with
    // the tool name by the scripted expander.
    EXPECT_EQ(compiler.cmdLine, "gcc[gcc @opts ]");

    ProcessInformation other = withCommandLine("tar", "tar @list ");
    EXPECT_EQ(list.expandCommandLine(other), 0u);
    EXPECT_EQ(other.rawCmdLine, "tar @list ");
    // "tar" matches no defined tool, so the default traits' expander produces the result.
    EXPECT_EQ(other.cmdLine, "default[tar @list ]");
}

TEST(ProcessListInterface, ExpansionFailuresKeepTheCollectedCommandLine)
{
    struct Case {
        const char* meaning;
        std::shared_ptr<CommandLineExpander> expander;
        ErrorCode expected;
        bool logged;
    };
    const std::vector<Case> cases = {
        {"expander refuses", std::make_shared<ScriptedExpander>("x", ScriptedExpander::Mode::kRefuse), ErrorCode(3),
         false},
        {"expander throws", std::make_shared<ScriptedExpander>("x", ScriptedExpander::Mode::kThrow), ErrorCode(5),
         true},
        {"tool without expander", nullptr, ErrorCode(3), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.meaning);
        testsupport::LogCapture capture;
        ScriptedList list(makeTraitsInfo({makeTraits("cc", c.expander, std::make_shared<NameMatcher>("cc"))}));
        ProcessInformation record = withCommandLine("cc", "cc -c a.c ");
        // A refusal or a missing expander gives 3 with nothing logged; a throwing expander gives 5
        // with one logged line. In every case both lines keep the collected text.
        EXPECT_EQ(list.expandCommandLine(record), c.expected);
        EXPECT_EQ(record.cmdLine, "cc -c a.c ");
        EXPECT_EQ(record.rawCmdLine, "cc -c a.c ");
        EXPECT_EQ(capture.texts().size(), c.logged ? 1u : 0u);
    }
}

TEST(ProcessListInterface, ExpansionWithoutDefaultTraitsIsALoggedException)
{
    testsupport::LogCapture capture;
    auto info = makeTraitsInfo();
    // With no default traits, a command line matching no tool has nothing to expand with, and the
    // call fails with 5.
    info->defaultProcTraits.reset();
    ScriptedList list(info);
    ProcessInformation record = withCommandLine("tar", "tar cf x ");

    EXPECT_EQ(list.expandCommandLine(record), 5u);
    EXPECT_EQ(record.cmdLine, "tar cf x ");
    // rawCmdLine stays empty, so the failure comes before the collected line is copied into it.
    EXPECT_EQ(record.rawCmdLine, "");
    const auto texts = capture.texts();
    ASSERT_EQ(texts.size(), 1u);
    // rfind at position 0 checks that the logged text starts with this prefix; the details after
    // it are not checked.
    EXPECT_EQ(texts[0].rfind("EXCEPTION in function tarvo::error::ErrorCode "
                             "tarvo::kestrin::ProcessListInterface::expandCommandLine("
                             "tarvo::kestrin::ProcessInformation&) const. Details: ",
                             0),
              0u)
        << texts[0];
}
