/*
 * Tests of the Solaris 10 process list, run once for each reader model (ILP32 and LP64), against a
 * fake /proc tree filled with FakeProcess entries. Each test adds processes to the tree, then
 * either takes a snapshot or calls the argument and environment readers directly. It checks the
 * record fields, the success flags and the logged messages. The cases cover requested and
 * mandatory attributes, lineage by start time, 64-bit processes, argument vector sizes and gaps,
 * environment parsing and cut-off links.
 */
#include "ProcessListImplementation_Solaris10.h"

#include "LogCapture.h"
#include "ProcessListTestSupport.h"
#include "SolarisProcTree.h"

#include <Poco/Bugcheck.h>
#include <Poco/Exception.h>
#include <Poco/File.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>

using namespace tarvo::kestrin;
using namespace tarvo::kestrin::solaris;
using namespace proclisttest;

INSTANTIATE_TEST_SUITE_P(ReaderModels, SolarisProcessList,
                         testing::Values(ReaderModel::kIlp32, ReaderModel::kLp64), readerName);

TEST_P(SolarisProcessList, RecordCarriesEveryRequestedAttribute)
{
    // Parent 4000 is not in the tree; the record still reports the ppid as read.
    FakeProcess make = process32(4100, {"make", "-j4", "all"});
    make.ppid = 4000;
    make.fname = "make";
    make.env = {"PATH=/usr/bin", "HOME=/home/build"};
    make.cwd = "/home/build/src";
    make.exe = "/usr/bin/make";
    tree.add(make);
    // A name of the full 16 bytes has no NUL inside the field.
    FakeProcess longName = process32(4101, {"x"});
    longName.fname = "abcdefghijklmnopqrstu";
    tree.add(longName);

    // Without arguments there is nothing to expand.
    tree.add(process32(4102, {}));

    auto byPid = snapshot();
    ASSERT_EQ(byPid.size(), 3u);
    // With no arguments, both the expanded and the raw command line stay empty.
    EXPECT_EQ(byPid.at(4102)->cmdLine, "");
    EXPECT_EQ(byPid.at(4102)->rawCmdLine, "");
    const ProcessInformation& info = *byPid.at(4100);
    EXPECT_EQ(info.name, "make");
    EXPECT_EQ(info.ppid, 4000);
    EXPECT_EQ(info.workingDir, "/home/build/src");
    EXPECT_EQ(info.exePath, "/usr/bin/make");
    // The raw command line is each argument followed by one space, so it ends in a space.
    EXPECT_EQ(info.rawCmdLine, "make -j4 all ");
    // The default traits use a ScriptedExpander tagged "default", which wraps the raw line in
    // "default[...]".
    EXPECT_EQ(info.cmdLine, "default[make -j4 all ]");
    ASSERT_TRUE(info.environment);
    EXPECT_EQ(*info.environment, (ProcessEnvironment{{"HOME", "/home/build"}, {"PATH", "/usr/bin"}}));
    // The 21-character name keeps only the 16 bytes the field holds.
    EXPECT_EQ(byPid.at(4101)->name, "abcdefghijklmnop");

    // Nothing requested: the entry alone.
    auto bare = snapshot(ProcessAttributesFlags(0));
    const ProcessInformation& entryOnly = *bare.at(4100);
    EXPECT_EQ(entryOnly.name, "make");
    EXPECT_TRUE(entryOnly.exePath.empty() && entryOnly.workingDir.empty() && entryOnly.cmdLine.empty());
    EXPECT_FALSE(entryOnly.environment);

    // Read but not expanded: no raw command line.
    auto plain = snapshot(ProcessAttributesFlags(kAttrCommandLine));
    EXPECT_EQ(plain.at(4100)->cmdLine, "make -j4 all ");
    EXPECT_EQ(plain.at(4100)->rawCmdLine, "");
}

// A process is known by its pid and start time, its parent by the start time
// of the process that has the parent's pid; a parent without a record is
// not known.
TEST_P(SolarisProcessList, KnowsProcessesAndTheirParentsByStartTime)
{
    FakeProcess wrapper = process32(4200, {"lto-wrapper"});
    wrapper.fname = "lto-wrapper";
    wrapper.startSeconds = 1700000100;
    wrapper.startNanoseconds = 250;
    FakeProcess make = process32(4201, {"make", "-f", "/tmp/cc.mk"});
    make.ppid = 4200;
    make.uid = 70461;
    make.startSeconds = 1700000101;
    FakeProcess orphan = process32(4202, {"gcc", "x -fltrans y/s.c", "-fwpa=2"});
    orphan.ppid = 4100;
    tree.add(wrapper);
    tree.add(make);
    tree.add(orphan);

    auto byPid = snapshot();
    ASSERT_EQ(byPid.size(), 3u);
    // The start time is seconds times 10^9 plus nanoseconds: 1700000100 s and 250 ns give
    // 1700000100000000250.
    EXPECT_EQ(1700000100000000250u, byPid.at(4200)->lineage.startTime);
    const ProcessLineage& lineage = byPid.at(4201)->lineage;
    EXPECT_EQ(1700000101000000000u, lineage.startTime);
    // The parent start time of 4201 is that of 4200, whose pid equals its ppid.
    EXPECT_EQ(1700000100000000250u, lineage.parentStartTime);
    EXPECT_EQ(70461u, lineage.realUid);
    EXPECT_FALSE(byPid.at(4201)->optimiserSwitch);
    // Orphan 4202 has ppid 4100, which has no record here, so its parent start time is unknown.
    EXPECT_EQ(kUnknownStartTime, byPid.at(4202)->lineage.parentStartTime);
    // The orphan's arguments set optimiserSwitch, while make's arguments do not.
    EXPECT_TRUE(byPid.at(4202)->optimiserSwitch);
}

TEST_P(SolarisProcessList, SixtyFourBitProcessesNeedTheSixtyFourBitBuild)
{
    testsupport::LogCapture capture;
    FakeProcess wide = process64(4200, {"cc", "-m64", "a.c"});
    wide.env = {"LANG=C"};
    tree.add(wide);
    FakeProcess noModel = process32(4201, {"x"});
    // A data model of 0 makes the process unreadable as either model.
    noModel.dmodel = 0;
    tree.add(noModel);

    auto byPid = snapshot();
    const ProcessInformation& info = *byPid.at(4200);
    // The executable path is read the same way whatever the data model.
    EXPECT_EQ(info.exePath, "/usr/bin/true");
    // Process 4201 is expected to warn twice in every build.
    std::vector<std::string> warnings = {"Cannot handle 64 process: 4201", "Cannot handle 64 process: 4201"};
    if (build64()) {
        EXPECT_EQ(info.cmdLine, "default[cc -m64 a.c ]");
        ASSERT_TRUE(info.environment);
        EXPECT_EQ(info.environment->at("LANG"), "C");
    } else {
        EXPECT_EQ(info.cmdLine, "");
        EXPECT_FALSE(info.environment);
        // A 32-bit build also warns twice for the 64-bit process 4200.
        warnings.insert(warnings.begin(), 2, "Cannot handle 64 process: 4200");
    }
    EXPECT_EQ(byPid.at(4201)->cmdLine, "");

    std::vector<std::string> logged;
    for (const auto& message : capture.messages())
        if (message.getPriority() == Poco::Message::PRIO_WARNING)
            logged.push_back(message.getText());
    // Both lists are sorted because the order in which warnings are logged is not checked.
    std::sort(logged.begin(), logged.end());
    std::sort(warnings.begin(), warnings.end());
    EXPECT_EQ(logged, warnings);
}

TEST_P(SolarisProcessList, ArgumentVectorLimitsAndLengths)
{
    const std::string s31(31, 'a');
    const std::string s32(32, 'b');
    const std::string s64(64, 'c');
    struct Case {
        const char* meaning;
        std::vector<std::string> args;
    };
    // Each length is chosen against a first buffer of 32 bytes: 31 characters plus NUL fit, 32
    // needs 64, and 64 needs 128. 499 is the largest count accepted, while 500 fails in
    // ArgumentFailures.
    const std::vector<Case> cases = {
        {"no arguments", {}},
        {"31 characters fit the first read", {s31, "x"}},
        {"32 characters need a doubled buffer", {s32, "y"}},
        {"64 characters need two doublings, short ones follow", {"z", s64, "q", s31}},
        {"empty arguments are kept", {"", "a", ""}},
        {"499 arguments", std::vector<std::string>(499, "arg")},
    };
    pid_t pid = 5000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.meaning);
        for (std::uint8_t model : {kModelIlp32, kModelLp64}) {
            // The LP64 layout is only tried when the build itself is 64-bit.
            if (model == kModelLp64 && !build64())
                continue;
            FakeProcess process = process32(++pid, c.args);
            process.dmodel = model;
            // Starting at false shows that readArgs sets the answer to true.
            bool answer = false;
            EXPECT_EQ(readArgs(process, &answer), c.args);
            EXPECT_TRUE(answer);
        }
    }
}

TEST_P(SolarisProcessList, ArgumentFailures)
{
    testsupport::LogCapture capture;

    FakeProcess tooMany = process32(5100, std::vector<std::string>(500, "arg"));
    // Starting at true shows that readArgs writes false on failure.
    bool answer = true;
    EXPECT_TRUE(readArgs(tooMany, &answer).empty());
    EXPECT_FALSE(answer);
    EXPECT_TRUE(capture.contains("Arguments count for process 5100 exceeds maximum count of arguments; skipping"));

    // A negative count reads as a huge unsigned one.
    FakeProcess negative = process32(5101, {"a"});
    // This is INT32_MIN. Read as unsigned it is 2147483648, far above the limit that 500 already
    // exceeds.
    negative.declaredArgc = static_cast<std::int32_t>(0x80000000u);
    EXPECT_TRUE(readArgs(negative, &answer).empty());
    EXPECT_FALSE(answer);

    for (std::uint8_t model : {kModelIlp32, kModelLp64}) {
        if (model == kModelLp64 && !build64())
            continue;
        // Clearing the capture lets each model's messages be compared on their own.
        capture.clear();
        FakeProcess gap = process32(model == kModelLp64 ? 5102 : 5103, {"cc", "-c", "a.c", "-o"});
        gap.dmodel = model;
        // Arguments 1 and 3 cannot be read, so only 0 and 2 ("cc", "a.c") remain. The answer stays
        // true, and each gap logs its index.
        gap.unreadableArgs = {1, 3};
        EXPECT_EQ(readArgs(gap, &answer), (std::vector<std::string>{"cc", "a.c"}));
        EXPECT_TRUE(answer);
        EXPECT_EQ(capture.texts(), (std::vector<std::string>{"Failed to read 1 argument; skip this one",
                                                             "Failed to read 3 argument; skip this one"}));

        // A last argument cut by the end of the address space shows its own
        // bytes only, never those of the longer argument before it.
        FakeProcess cut = process32(model == kModelLp64 ? 5104 : 5105, {std::string(40, 'L'), "tail"});
        cut.dmodel = model;
        cut.lastArgCutByEnd = true;
        // The cut last argument "tail" must come back as itself, not padded with the 40 'L' bytes
        // left in a reused buffer.
        EXPECT_EQ(readArgs(cut), (std::vector<std::string>{std::string(40, 'L'), "tail"}));
    }
}

TEST_P(SolarisProcessList, EnvironmentStrings)
{
    std::vector<std::string> big;
    for (int i = 0; i < 200; ++i)
        big.push_back("VARIABLE_" + std::to_string(1000 + i) + "=" + std::string(40, 'v'));
    // Each string is 55 bytes with its NUL: 147 of them end within 8096.
    struct Case {
        const char* meaning;
        std::vector<std::string> env;
        procfs::EnvironmentStrings expected;
    };
    procfs::EnvironmentStrings bigExpected;
    for (int i = 0; i < 147; ++i)
        bigExpected.push_back({"VARIABLE_" + std::to_string(1000 + i), std::string(40, 'v')});
    const std::vector<Case> cases = {
        {"name, value, second equals sign, no equals sign, repeated name",
         {"A=B=C", "FLAG", "A=again", "=lead", "E="},
         {{"A", "B=C"}, {"FLAG"}, {"A", "again"}, {"", "lead"}, {"E", ""}}},
        {"empty first string", {""}, {{""}}},
        {"block longer than 8096 bytes", big, bigExpected},
    };
    pid_t pid = 6000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.meaning);
        for (std::uint8_t model : {kModelIlp32, kModelLp64}) {
            if (model == kModelLp64 && !build64())
                continue;
            FakeProcess process = process32(++pid, {"x"});
            process.dmodel = model;
            process.env = c.env;
            // The process goes into the shared tree so that the snapshot below can read it as
            // well.
            tree.add(process);
            procfs::EnvironmentStrings env;
            // The reader is called directly with the tree's source, which bypasses the snapshot
            // and its traits.
            EXPECT_TRUE(readProcessEnvironment(pid, env, tree.source()));
            EXPECT_EQ(env, c.expected);
        }
    }

    // In the record a repeated name keeps its first value.
    auto byPid = snapshot(ProcessAttributesFlags(kAttrEnvironment));
    // In the record, FLAG, which has no '=', gets an empty value, and "A" keeps its first value
    // "B=C".
    EXPECT_EQ(*byPid.at(6001)->environment,
              (ProcessEnvironment{{"A", "B=C"}, {"FLAG", ""}, {"", "lead"}, {"E", ""}}));
}

TEST_P(SolarisProcessList, LinksAreCutAt1024BytesAndMayBeMandatory)
{
    testsupport::LogCapture capture;
    FakeProcess deep = process32(7000, {"x"});
    // The path is 1100 bytes long, so 76 bytes are lost at the 1024-byte cut.
    deep.cwd = "/" + std::string(1099, 'd');
    tree.add(deep);
    FakeProcess noCwd = process32(7001, {"y"});
    noCwd.fname = "nocwd";
    noCwd.cwd.clear();
    tree.add(noCwd);

    auto byPid = snapshot();
    EXPECT_EQ(byPid.at(7000)->workingDir, deep.cwd.substr(0, 1024));
    EXPECT_EQ(byPid.at(7001)->workingDir, "");
    EXPECT_EQ(byPid.at(7001)->cmdLine, "default[y ]");
    // A missing working directory that is not mandatory is left empty without any message.
    EXPECT_TRUE(capture.texts().empty());

    // Mandatory: dropped with a message, and not skipped for later.
    Solaris10ProcessList list(makeTraitsInfo(), tree.source());
    // The snapshot still returns 0 when a mandatory attribute drops a record.
    ASSERT_EQ(list.takeProcessesSnaphot(kAll, MandatoryAttributesFlags(kAttrWorkingDir)), 0u);
    auto container = list.getLastSnaphot();
    ASSERT_EQ(container->size(), 1u);
    EXPECT_EQ(container->front()->pid, 7000);
    EXPECT_EQ(capture.texts(), (std::vector<std::string>{"Could not extract current dir for process: nocwd(7001)"}));
    // Dropping a record does not put it on the ignore list, so the next snapshot reads it again.
    EXPECT_FALSE(list.isProcessIgnored(ProcessEntry("nocwd", 7001, 1)));
}

TEST_P(SolarisProcessList, MandatoryAttributeFailuresDropTheRecord)
{
    struct Case {
        const char* meaning;
        MandatoryAttributesFlags mandatory;
        FakeProcess process;
        const char* message;
    };
    FakeProcess noExe = process32(7100, {"a"});
    noExe.exe.clear();
    FakeProcess tooMany = process32(7101, std::vector<std::string>(500, "a"));
    FakeProcess noEnvironment = process32(7103, {"a"});
    // A data model of 0 makes the environment read fail.
    noEnvironment.dmodel = 0;
    const std::vector<Case> cases = {
        {"executable path", MandatoryAttributesFlags(kAttrExePath), noExe,
         "Could not extract module path name for process: proc7100(7100)"},
        {"command line", MandatoryAttributesFlags(kAttrCommandLine), tooMany,
         "Could not extract command line for process: proc7101(7101)"},
        {"environment", MandatoryAttributesFlags(kAttrEnvironment), noEnvironment,
         "Failed to read environment variables for process proc7103(7103)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.meaning);
        // Each case gets its own tree, so only that case's process is listed.
        SolarisProcTree own(GetParam());
        own.add(c.process);
        testsupport::LogCapture capture;
        Solaris10ProcessList list(makeTraitsInfo(), own.source());
        ASSERT_EQ(list.takeProcessesSnaphot(kAll, c.mandatory), 0u);
        EXPECT_TRUE(list.getLastSnaphot()->empty());
        EXPECT_TRUE(capture.contains(c.message));
    }

    // An expansion that fails is dropped only when mandatory.
    SolarisProcTree own(GetParam());
    own.add(process32(7104, {"cc", "@x"}));
    auto info = makeTraitsInfo();
    // The refusing expander writes "partial" and returns false.
    info->defaultProcTraits->expander = std::make_shared<ScriptedExpander>("x", ScriptedExpander::Mode::kRefuse);
    testsupport::LogCapture capture;
    Solaris10ProcessList list(info, own.source());
    ASSERT_EQ(list.takeProcessesSnaphot(kAll, kNone), 0u);
    auto kept = list.getLastSnaphot();
    ASSERT_EQ(kept->size(), 1u);
    // The refused output is discarded, and both lines fall back to the raw text.
    EXPECT_EQ(kept->front()->cmdLine, "cc @x ");
    EXPECT_EQ(kept->front()->rawCmdLine, "cc @x ");
    // The same list and tree are reused, so only the mandatory flags differ from the snapshot
    // above.
    ASSERT_EQ(list.takeProcessesSnaphot(kAll, MandatoryAttributesFlags(kAttrExpandCommandLine)), 0u);
    EXPECT_TRUE(list.getLastSnaphot()->empty());
    EXPECT_TRUE(capture.contains("Failed to expand comand line for process: proc7104(7104)"));
}

