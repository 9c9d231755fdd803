// The process monitor over this host's process list. Other programs run on
// the host at the same time, so only the processes these tests start are
// judged.
#include "ProcessMonitorTestSupport.h"

#include "LogCapture.h"

#include <Poco/Path.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <set>
#include <signal.h>

using namespace monitortest;

namespace {

ErrorCode code(unsigned int value)
{
    return ErrorCode(value);
}

std::string processName(std::int32_t pid)
{
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

std::string firstArgument(std::int32_t pid)
{
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
    std::string argument;
    std::getline(cmdline, argument, '\0');
    return argument;
}

// A process the test started; killed and reaped when the test ends.
class Child {
public:
    Child(const std::string& program, const std::vector<std::string>& args, bool talk = false)
        : _handle(Poco::Process::launch(program, args, talk ? &_input : nullptr, talk ? &_output : nullptr,
                                        nullptr))
    {
        // Until its exec has completed the child still carries this test's
        // own name and arguments.
        const std::string name = Poco::Path(program).getFileName();
        if (!eventually([&] { return processName(pid()) == name && firstArgument(pid()) == program; }))
            throw std::runtime_error("child did not start: " + program);
    }

    ~Child()
    {
        try {
            Poco::Process::kill(_handle);
        } catch (...) {
        }
        _handle.wait();
    }

    std::int32_t pid() const { return _handle.id(); }

    void send(const std::string& line)
    {
        Poco::PipeOutputStream out(_input);
        out << line << std::endl;
    }

    std::string readLine()
    {
        Poco::PipeInputStream in(_output);
        std::string line;
        std::getline(in, line);
        return line;
    }

private:
    Poco::Pipe _input;
    Poco::Pipe _output;
    Poco::ProcessHandle _handle;
};

std::vector<std::string> namesReported(const Journal& journal, std::int32_t pid, int subscriber)
{
    std::vector<std::string> names;
    for (const auto& report : journal.about(pid))
        if (report.subscriber == subscriber)
            names.push_back(report.info.name + ":" + std::to_string(report.info.ppid));
    return names;
}

std::string realPath(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// Monitoring for the reactor at the programs' rate.
bool startedAtTheProgramsRate(ProcessMonitor& monitor, RecordingReactor& reactor)
{
    if (monitor.initialize(20) != code(0))
        return false;
    monitor.subscribeOnEvent(&reactor, ProcessMonitor::ProcessFoundEvent);
    return monitor.start() == code(0);
}

bool onceEach(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return std::adjacent_find(names.begin(), names.end()) == names.end();
}

} // namespace

TEST(ProcessMonitorOnThisHost, ReportsNewProcessesOnceAndNeverSkippedOrIgnoredOnes)
{
    testsupport::LogCapture capture("error");
    Journal journal;
    RecordingReactor throwing(journal, 1, RecordingReactor::Behaviour::ThrowStd);
    RecordingReactor reactor(journal, 2);
    ProcessMonitor monitor(makeTraits());

    // Running before monitoring starts: a defined tool and a process of none.
    Child tool("/bin/sleep", {"600"});
    Child other("/bin/cat", {}, true);
    ASSERT_EQ(monitor.initialize(20), code(0));
    ASSERT_EQ(monitor.skipActiveProcess(), code(0));
    monitor.subscribeOnEvent(&throwing, ProcessMonitor::ProcessFoundEvent);
    monitor.subscribeOnEvent(&reactor, ProcessMonitor::ProcessFoundEvent);
    ASSERT_EQ(monitor.start(), code(0));

    // Started while monitoring: an executable never to report, then a new
    // process whose report shows that the one before had its chance.
    Child ignored("/usr/bin/tail", {"-f", "/dev/null"});
    Child fresh("/bin/cat", {}, true);
    ASSERT_TRUE(journal.waitFor([&](const Report& r) { return r.info.pid == fresh.pid() && r.info.name == "cat"; }));
    // One more snapshot after that, so a second report would have shown.
    const unsigned int freshSnapshot = journal.about(fresh.pid()).back().snapshot;
    Child barrier("/bin/cat", {}, true);
    ASSERT_TRUE(journal.waitFor([&](const Report& r) { return r.info.pid == barrier.pid() && r.snapshot > freshSnapshot; }));
    ASSERT_EQ(monitor.stop(kPatientStopMs), code(0));
    ASSERT_EQ(monitor.finalize(), code(0));

    const auto toolReports = journal.about(tool.pid());
    ASSERT_EQ(toolReports.size(), 2u); // once to each subscriber
    EXPECT_EQ(toolReports[1].snapshot, 1u);
    EXPECT_EQ(toolReports[1].info.name, "sleep");
    EXPECT_EQ(toolReports[1].info.cmdLine, "/bin/sleep 600 ");
    // A child may also be seen before its exec, under this test's name.
    EXPECT_EQ(namesReported(journal, fresh.pid(), 2).back(), "cat:" + std::to_string(::getpid()));
    EXPECT_TRUE(onceEach(namesReported(journal, fresh.pid(), 2)));
    EXPECT_TRUE(journal.about(other.pid()).empty());
    for (const auto& report : journal.about(ignored.pid()))
        EXPECT_NE(report.info.name, "tail");
    EXPECT_TRUE(capture.contains("Standard C++ exception raised inside callback; details: subscriber failed"));
}

TEST(ProcessMonitorOnThisHost, ReportsAProcessAgainAfterExecOrAdoption)
{
    testsupport::LogCapture capture("error");
    Journal journal;
    RecordingReactor reactor(journal, 1);
    ProcessMonitor monitor(makeTraits());
    ASSERT_TRUE(startedAtTheProgramsRate(monitor, reactor));

    // A shell that becomes another program on request.
    Child execing("/bin/sh", {"-c", "read line; exec sleep 600"}, true);
    // A shell whose child outlives it and is adopted.
    Child parent("/bin/sh", {"-c", "sleep 600 & echo $!; read line"}, true);
    const std::int32_t orphan = std::stoi(parent.readLine());
    const std::string me = std::to_string(::getpid());
    const std::string parentPid = std::to_string(parent.pid());

    auto reported = [&](std::int32_t pid, const std::string& nameAndParent) {
        return journal.waitFor([&](const Report& r) {
            return r.info.pid == pid && r.info.name + ":" + std::to_string(r.info.ppid) == nameAndParent;
        });
    };
    ASSERT_TRUE(reported(execing.pid(), "sh:" + me));
    ASSERT_TRUE(reported(orphan, "sleep:" + parentPid));

    execing.send("go");
    parent.send("go");
    ASSERT_TRUE(reported(execing.pid(), "sleep:" + me));
    ASSERT_TRUE(journal.waitFor([&](const Report& r) { return r.info.pid == orphan && r.info.ppid != parent.pid(); }));
    ASSERT_EQ(monitor.stop(kPatientStopMs), code(0));
    ::kill(orphan, SIGKILL);

    // Before their exec, children may also be seen under their parent's name.
    const auto execNames = namesReported(journal, execing.pid(), 1);
    EXPECT_TRUE(onceEach(execNames));
    ASSERT_GE(execNames.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(execNames.end() - 2, execNames.end()),
              (std::vector<std::string>{"sh:" + me, "sleep:" + me}));
    const auto orphanNames = namesReported(journal, orphan, 1);
    EXPECT_TRUE(onceEach(orphanNames));
    ASSERT_GE(orphanNames.size(), 2u);
    EXPECT_EQ(orphanNames[orphanNames.size() - 2], "sleep:" + parentPid);
}

TEST(ProcessMonitorUnderExecs, NoRecordMixesTwoProgramImages)
{
    Journal journal;
    RecordingReactor reactor(journal, 1);
    ProcessMonitor monitor(makeTraits());
    ASSERT_TRUE(startedAtTheProgramsRate(monitor, reactor));

    // Shells that fork and exec without pause: every snapshot meets some of
    // their children between the two.
    std::vector<std::unique_ptr<Child>> loops;
    std::set<std::int32_t> shells;
    for (int i = 0; i < 4; ++i) {
        loops.push_back(
            std::make_unique<Child>("/bin/sh", std::vector<std::string>{"-c", "while :; do /bin/true k; done"}));
        shells.insert(loops.back()->pid());
    }
    const auto ofTheLoops = [&](const Report& r) { return shells.count(r.info.pid) || shells.count(r.info.ppid); };
    // A loaded host slows the loops and the snapshots alike: the bound is
    // for a hang only.
    const auto deadline = std::chrono::steady_clock::now() + 6 * kPatience;
    for (;;) {
        const auto reports = journal.reports();
        if (std::count_if(reports.begin(), reports.end(), ofTheLoops) >= 30)
            break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the loops' processes were not reported";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(monitor.stop(kPatientStopMs), code(0));
    ASSERT_EQ(monitor.finalize(), code(0));
    loops.clear();

    // The three program images the loops' processes may show: this test's
    // before a shell's exec, the shell's, and the program it runs.
    std::ifstream ownArguments("/proc/self/cmdline");
    std::string ownCommandLine;
    for (std::string argument; std::getline(ownArguments, argument, '\0');)
        ownCommandLine += argument + " ";
    const std::string shell = realPath("/bin/sh");
    const std::string truePath = realPath("/bin/true");
    const std::string self = realPath("/proc/self/exe");
    const std::string selfName = processName(::getpid());
    for (const auto& report : journal.reports()) {
        if (!ofTheLoops(report))
            continue;
        const ProcessInformation& info = report.info;
        const bool ended = info.rawCmdLine.empty() && info.exePath.empty();
        const bool testImage = info.name == selfName && info.rawCmdLine == ownCommandLine && info.exePath == self;
        const bool shellImage =
            info.name == "sh" && info.rawCmdLine.rfind("/bin/sh -c ", 0) == 0 && info.exePath == shell;
        const bool trueImage = info.name == "true" && info.rawCmdLine == "/bin/true k " && info.exePath == truePath;
        EXPECT_TRUE(ended || testImage || shellImage || trueImage)
            << displayName(info) << " [" << info.rawCmdLine << "] " << info.exePath;
    }
}
