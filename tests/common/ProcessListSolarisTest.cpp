#include "ProcessListImplementation_Solaris10.h"

#include "LogCapture.h"
#include "ProcessListTestSupport.h"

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

namespace {

// One process of a fixture tree, as its psinfo, "as" file and path links
// show it.
struct FakeProcess {
    pid_t pid = 0;
    std::int32_t ppid = 1;
    std::string fname;
    std::uint8_t dmodel = kModelIlp32;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string cwd = "/home/build";
    std::string exe = "/usr/bin/true";
    // Argument count in psinfo when it differs from args.size().
    std::optional<std::int32_t> declaredArgc;
    // Indexes of arguments whose pointers lead past the address space.
    std::vector<std::size_t> unreadableArgs;
    // The last argument ends the address space without its NUL.
    bool lastArgCutByEnd = false;
    // A psinfo record shorter than the reader's.
    bool shortPsinfo = false;
};

// Builds a /proc tree of fake processes for one reader model: psinfo in
// that model's layout, a sparse "as" file with big-endian pointer vectors
// and strings at their virtual addresses, and the two links.
class SolarisProcTree {
public:
    explicit SolarisProcTree(ReaderModel reader) : _reader(reader) {}

    std::string root() const { return _dir.path() + "/proc"; }
    ProcFsSource source() const { return ProcFsSource{root(), _reader}; }

    void add(const FakeProcess& process)
    {
        const std::string dir = root() + "/" + std::to_string(process.pid);
        Poco::File(dir + "/path").createDirectories();

        // 64-bit processes live above 4 GiB (below 1 TiB) so a pointer cut to
        // 32 bits reads nothing there.
        const bool lp64 = process.dmodel == kModelLp64;
        const std::uint64_t base = lp64 ? 0x1234500000ull : 0x10000ull;
        const std::size_t width = lp64 ? 8 : 4;
        const std::uint64_t argv = base;
        const std::uint64_t envp = base + 0x1000;
        const std::uint64_t envStrings = base + 0x2000;
        const std::uint64_t argStrings = base + 0x10000;
        const std::uint64_t nowhere = base + 0x10000000;

        const int as = ::open((dir + "/as").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(as, 0);
        std::uint64_t at = envStrings;
        std::vector<std::uint64_t> envPointers;
        for (const auto& text : process.env) {
            envPointers.push_back(at);
            writeAt(as, at, text.c_str(), text.size() + 1);
            at += text.size() + 1;
        }
        envPointers.push_back(0);
        writePointers(as, envp, envPointers, width);

        at = argStrings;
        std::vector<std::uint64_t> argPointers;
        for (std::size_t i = 0; i < process.args.size(); ++i) {
            const bool unreadable =
                std::find(process.unreadableArgs.begin(), process.unreadableArgs.end(), i) !=
                process.unreadableArgs.end();
            argPointers.push_back(unreadable ? nowhere : at);
            const bool cut = process.lastArgCutByEnd && i + 1 == process.args.size();
            writeAt(as, at, process.args[i].c_str(), process.args[i].size() + (cut ? 0 : 1));
            at += process.args[i].size() + 1;
        }
        writePointers(as, argv, argPointers, width);
        ::close(as);

        const std::int32_t argc = process.declaredArgc.value_or(static_cast<std::int32_t>(process.args.size()));
        writePsinfo(dir + "/psinfo", process, argc, argv, envp);
        if (!process.cwd.empty()) {
            ASSERT_EQ(::symlink(process.cwd.c_str(), (dir + "/path/cwd").c_str()), 0);
        }
        if (!process.exe.empty()) {
            ASSERT_EQ(::symlink(process.exe.c_str(), (dir + "/path/a.out").c_str()), 0);
        }
    }

    // A directory whose process ended before its psinfo could be read.
    void addVanished(pid_t pid) { Poco::File(root() + "/" + std::to_string(pid)).createDirectories(); }

    void addOther(const std::string& name) { Poco::File(root() + "/" + name).createDirectories(); }

private:
    static void writeAt(int fd, std::uint64_t address, const void* data, std::size_t size)
    {
        ASSERT_EQ(::pwrite(fd, data, size, static_cast<off_t>(address)), static_cast<ssize_t>(size));
    }

    static void putBigEndian(unsigned char* to, std::uint64_t value, std::size_t width)
    {
        for (std::size_t i = 0; i < width; ++i)
            to[i] = static_cast<unsigned char>(value >> (8 * (width - 1 - i)));
    }

    static void writePointers(int fd, std::uint64_t address, const std::vector<std::uint64_t>& pointers,
                              std::size_t width)
    {
        std::vector<unsigned char> bytes(pointers.size() * width);
        for (std::size_t i = 0; i < pointers.size(); ++i)
            putBigEndian(&bytes[i * width], pointers[i], width);
        writeAt(fd, address, bytes.data(), bytes.size());
    }

    void writePsinfo(const std::string& path, const FakeProcess& process, std::int32_t argc, std::uint64_t argv,
                     std::uint64_t envp)
    {
        const bool lp64Reader = _reader == ReaderModel::kLp64;
        std::vector<unsigned char> record(psinfoSize(_reader), 0);
        // Other fields carry bytes too, so a misplaced read shows.
        std::fill(record.begin(), record.end(), 0x5A);
        const std::size_t fname = lp64Reader ? 136 : 88;
        const std::size_t argcAt = lp64Reader ? 236 : 188;
        const std::size_t pointer = lp64Reader ? 8 : 4;
        putBigEndian(&record[12], static_cast<std::uint32_t>(process.ppid), 4);
        std::memset(&record[fname], 0, 16);
        std::memcpy(&record[fname], process.fname.data(), std::min<std::size_t>(16, process.fname.size()));
        putBigEndian(&record[argcAt], static_cast<std::uint32_t>(argc), 4);
        putBigEndian(&record[argcAt + 4], argv, pointer);
        putBigEndian(&record[argcAt + 4 + pointer], envp, pointer);
        record[lp64Reader ? 256 : 200] = process.dmodel;
        if (process.shortPsinfo)
            record.resize(record.size() - 1);

        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, record.data(), record.size()), static_cast<ssize_t>(record.size()));
        ::close(fd);
    }

    ReaderModel _reader;
    TempDir _dir;
};

const ProcessAttributesFlags kAll = ProcessAttributesFlags(kAttrExePath | kAttrWorkingDir | kAttrCommandLine |
                                                           kAttrExpandCommandLine | kAttrEnvironment);
const MandatoryAttributesFlags kNone = MandatoryAttributesFlags(0);

// Exposes the hook that reports skipped processes.
class CountingList : public Solaris10ProcessList {
public:
    using Solaris10ProcessList::Solaris10ProcessList;
    std::vector<ProcessEntry> ignored;

protected:
    void onIngoredProcessFound(const ProcessEntry& entry) override { ignored.push_back(entry); }
};

std::string readerName(const testing::TestParamInfo<ReaderModel>& info)
{
    return info.param == ReaderModel::kLp64 ? "Build64" : "Build32";
}

class SolarisProcessList : public testing::TestWithParam<ReaderModel> {
protected:
    SolarisProcessList() : tree(GetParam()) {}

    bool build64() const { return GetParam() == ReaderModel::kLp64; }

    std::map<pid_t, std::shared_ptr<ProcessInformation>> snapshot(
        ProcessAttributesFlags attributes = kAll, MandatoryAttributesFlags mandatory = kNone)
    {
        Solaris10ProcessList list(makeTraitsInfo(), tree.source());
        EXPECT_EQ(list.takeProcessesSnaphot(attributes, mandatory), 0u);
        auto container = list.getLastSnaphot();
        std::map<pid_t, std::shared_ptr<ProcessInformation>> byPid;
        if (container)
            for (auto& info : *container)
                byPid[info->pid] = info;
        return byPid;
    }

    std::vector<std::string> readArgs(const FakeProcess& process, bool* answer = nullptr)
    {
        tree.add(process);
        std::vector<std::string> args;
        const bool read = readProcessCmdLine(process.pid, args, tree.source());
        if (answer)
            *answer = read;
        return args;
    }

    SolarisProcTree tree;
};

FakeProcess process32(pid_t pid, std::vector<std::string> args)
{
    FakeProcess process;
    process.pid = pid;
    process.fname = "proc" + std::to_string(pid);
    process.args = std::move(args);
    return process;
}

FakeProcess process64(pid_t pid, std::vector<std::string> args)
{
    FakeProcess process = process32(pid, std::move(args));
    process.dmodel = kModelLp64;
    return process;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(ReaderModels, SolarisProcessList,
                         testing::Values(ReaderModel::kIlp32, ReaderModel::kLp64), readerName);

TEST_P(SolarisProcessList, RecordCarriesEveryRequestedAttribute)
{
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
    EXPECT_EQ(byPid.at(4102)->cmdLine, "");
    EXPECT_EQ(byPid.at(4102)->rawCmdLine, "");
    const ProcessInformation& info = *byPid.at(4100);
    EXPECT_EQ(info.name, "make");
    EXPECT_EQ(info.ppid, 4000);
    EXPECT_EQ(info.workingDir, "/home/build/src");
    EXPECT_EQ(info.exePath, "/usr/bin/make");
    EXPECT_EQ(info.rawCmdLine, "make -j4 all ");
    EXPECT_EQ(info.cmdLine, "default[make -j4 all ]");
    ASSERT_TRUE(info.environment);
    EXPECT_EQ(*info.environment, (ProcessEnvironment{{"HOME", "/home/build"}, {"PATH", "/usr/bin"}}));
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

TEST_P(SolarisProcessList, SixtyFourBitProcessesNeedTheSixtyFourBitBuild)
{
    testsupport::LogCapture capture;
    FakeProcess wide = process64(4200, {"cc", "-m64", "a.c"});
    wide.env = {"LANG=C"};
    tree.add(wide);
    FakeProcess noModel = process32(4201, {"x"});
    noModel.dmodel = 0;
    tree.add(noModel);

    auto byPid = snapshot();
    const ProcessInformation& info = *byPid.at(4200);
    EXPECT_EQ(info.exePath, "/usr/bin/true");
    std::vector<std::string> warnings = {"Cannot handle 64 process: 4201", "Cannot handle 64 process: 4201"};
    if (build64()) {
        EXPECT_EQ(info.cmdLine, "default[cc -m64 a.c ]");
        ASSERT_TRUE(info.environment);
        EXPECT_EQ(info.environment->at("LANG"), "C");
    } else {
        EXPECT_EQ(info.cmdLine, "");
        EXPECT_FALSE(info.environment);
        warnings.insert(warnings.begin(), 2, "Cannot handle 64 process: 4200");
    }
    EXPECT_EQ(byPid.at(4201)->cmdLine, "");

    std::vector<std::string> logged;
    for (const auto& message : capture.messages())
        if (message.getPriority() == Poco::Message::PRIO_WARNING)
            logged.push_back(message.getText());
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
            if (model == kModelLp64 && !build64())
                continue;
            FakeProcess process = process32(++pid, c.args);
            process.dmodel = model;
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
    bool answer = true;
    EXPECT_TRUE(readArgs(tooMany, &answer).empty());
    EXPECT_FALSE(answer);
    EXPECT_TRUE(capture.contains("Arguments count for process 5100 exceeds maximum count of arguments; skipping"));

    // A negative count reads as a huge unsigned one.
    FakeProcess negative = process32(5101, {"a"});
    negative.declaredArgc = static_cast<std::int32_t>(0x80000000u);
    EXPECT_TRUE(readArgs(negative, &answer).empty());
    EXPECT_FALSE(answer);

    for (std::uint8_t model : {kModelIlp32, kModelLp64}) {
        if (model == kModelLp64 && !build64())
            continue;
        capture.clear();
        FakeProcess gap = process32(model == kModelLp64 ? 5102 : 5103, {"cc", "-c", "a.c", "-o"});
        gap.dmodel = model;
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
            tree.add(process);
            procfs::EnvironmentStrings env;
            EXPECT_TRUE(readProcessEnvironment(pid, env, tree.source()));
            EXPECT_EQ(env, c.expected);
        }
    }

    // In the record a repeated name keeps its first value.
    auto byPid = snapshot(ProcessAttributesFlags(kAttrEnvironment));
    EXPECT_EQ(*byPid.at(6001)->environment,
              (ProcessEnvironment{{"A", "B=C"}, {"FLAG", ""}, {"", "lead"}, {"E", ""}}));
}

TEST_P(SolarisProcessList, LinksAreCutAt1024BytesAndMayBeMandatory)
{
    testsupport::LogCapture capture;
    FakeProcess deep = process32(7000, {"x"});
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
    EXPECT_TRUE(capture.texts().empty());

    // Mandatory: dropped with a message, and not skipped for later.
    Solaris10ProcessList list(makeTraitsInfo(), tree.source());
    ASSERT_EQ(list.takeProcessesSnaphot(kAll, MandatoryAttributesFlags(kAttrWorkingDir)), 0u);
    auto container = list.getLastSnaphot();
    ASSERT_EQ(container->size(), 1u);
    EXPECT_EQ(container->front()->pid, 7000);
    EXPECT_EQ(capture.texts(), (std::vector<std::string>{"Could not extract current dir for process: nocwd(7001)"}));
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
    info->defaultProcTraits->expander = std::make_shared<ScriptedExpander>("x", ScriptedExpander::Mode::kRefuse);
    testsupport::LogCapture capture;
    Solaris10ProcessList list(info, own.source());
    ASSERT_EQ(list.takeProcessesSnaphot(kAll, kNone), 0u);
    auto kept = list.getLastSnaphot();
    ASSERT_EQ(kept->size(), 1u);
    EXPECT_EQ(kept->front()->cmdLine, "cc @x ");
    EXPECT_EQ(kept->front()->rawCmdLine, "cc @x ");
    ASSERT_EQ(list.takeProcessesSnaphot(kAll, MandatoryAttributesFlags(kAttrExpandCommandLine)), 0u);
    EXPECT_TRUE(list.getLastSnaphot()->empty());
    EXPECT_TRUE(capture.contains("Failed to expand comand line for process: proc7104(7104)"));
}

TEST_P(SolarisProcessList, WalkSkipsWhatIsNoProcessAndGoesOnAfterAVanishedOne)
{
    testsupport::LogCapture capture("debug");
    tree.addOther("self");
    tree.addOther("0012");
    tree.add(process32(10, {"a"}));
    tree.addVanished(11);
    FakeProcess broken = process32(12, {"b"});
    broken.shortPsinfo = true;
    tree.add(broken);
    tree.add(process32(13, {"c"}));

    auto byPid = snapshot();
    std::vector<pid_t> pids;
    for (const auto& item : byPid)
        pids.push_back(item.first);
    EXPECT_EQ(pids, (std::vector<pid_t>{10, 13}));

    std::vector<std::string> errors;
    std::vector<std::string> debug;
    for (const auto& message : capture.messages())
        (message.getPriority() == Poco::Message::PRIO_ERROR ? errors : debug).push_back(message.getText());
    // The vanished process is normal; the unreadable record is not.
    EXPECT_EQ(errors, (std::vector<std::string>{"Could not read content of psinfo",
                                                "Failed to read native process information structure; last error: "
                                                "0: Success"}));
    EXPECT_EQ(debug, (std::vector<std::string>{"Could not open file: '" + tree.root() + "/11/psinfo",
                                               "Failed to read native process information structure; last error: "
                                               "2: No such file or directory"}));
}

TEST_P(SolarisProcessList, SkippedProcessesCostNoAttributeRead)
{
    FakeProcess reported = process32(20, {"a"});
    reported.fname = "cc";
    tree.add(reported);
    FakeProcess ignoredByName = process32(21, {"b"});
    ignoredByName.fname = "sshd";
    ignoredByName.dmodel = 0; // reading its attributes would warn
    tree.add(ignoredByName);

    testsupport::LogCapture capture;
    CountingList list(makeTraitsInfo(), tree.source());
    list.ignoreProcessWithExecutable("sshd");
    list.ignoreProcessEntry(ProcessEntry("cc", 20, 1));
    ASSERT_EQ(list.takeProcessesSnaphot(kAll, kNone), 0u);
    EXPECT_TRUE(list.getLastSnaphot()->empty());
    ASSERT_EQ(list.ignored.size(), 2u);
    EXPECT_TRUE(capture.texts().empty());

    // Another parent makes another entry.
    list.ignored.clear();
    SolarisProcTree moved(GetParam());
    FakeProcess adopted = reported;
    adopted.ppid = 2;
    moved.add(adopted);
    CountingList second(makeTraitsInfo(), moved.source());
    second.ignoreProcessEntry(ProcessEntry("cc", 20, 1));
    ASSERT_EQ(second.takeProcessesSnaphot(kAll, kNone), 0u);
    EXPECT_EQ(second.getLastSnaphot()->size(), 1u);
}

TEST_P(SolarisProcessList, MissingRoot)
{
    testsupport::LogCapture capture;
    Solaris10ProcessList list(makeTraitsInfo(), ProcFsSource{tree.root() + "/absent", GetParam()});
    EXPECT_EQ(list.initialize(), 3u);
    EXPECT_EQ(list.takeProcessesSnaphot(kAll, kNone), 257u);
    auto container = list.getLastSnaphot();
    ASSERT_TRUE(container);
    EXPECT_TRUE(container->empty());
    EXPECT_EQ(capture.texts(),
              (std::vector<std::string>{"Could not open procfs dir; last error: 2: No such file or directory"}));

    tree.add(process32(30, {"a"}));
    Solaris10ProcessList present(makeTraitsInfo(), tree.source());
    EXPECT_EQ(present.initialize(), 0u);
}

TEST_P(SolarisProcessList, ReadersReportUnreadableProcesses)
{
    testsupport::LogCapture capture;
    int fd = -1;
    PsInfo info;
    EXPECT_THROW(getProcessAddressSpace(40, nullptr, &info, tree.source()), Poco::NullPointerException);
    EXPECT_THROW(getProcessAddressSpace(40, &fd, nullptr, tree.source()), Poco::NullPointerException);

    std::vector<std::string> args;
    procfs::EnvironmentStrings env;
    EXPECT_FALSE(readProcessCmdLine(40, args, tree.source()));
    EXPECT_FALSE(readProcessEnvironment(40, env, tree.source()));
    EXPECT_TRUE(capture.contains("Could not read pstatus for process: 40"));
}

TEST(SolarisProcessListDefaults, ReadsProcAsTheBuildItself)
{
    const ProcFsSource source;
    EXPECT_EQ(source.root, "/proc");
    EXPECT_EQ(source.model, sizeof(void*) == 8 ? ReaderModel::kLp64 : ReaderModel::kIlp32);
    EXPECT_EQ(getProcRoot(42), "/proc/42/");
    EXPECT_EQ(psinfoSize(ReaderModel::kIlp32), 336u);
    EXPECT_EQ(psinfoSize(ReaderModel::kLp64), 416u);
}
