// The monitor fed by the kernel's process events, with real compilers: what
// ran before the start stays unread, a stop hands on every process announced
// before it, an exec is read only as far as its kind of record needs, a
// compile of a few milliseconds is read before it ends on a busy host, and a
// read that holds the reader that took its event costs only its process.
// These need the events (root); elsewhere they skip.
#include "IProcessMonitorReactor.h"
#include "ProcessListImplementation_Linux.h"
#include "ProcessMonitorRev.h"

#include "CutNotices.h"
#include "Eventually.h"
#include "HeldCompile.h"
#include "HeldCalls.h"
#include "LinuxProcTree.h"
#include "LoadProofBounds.h"
#include "ProcessListTestSupport.h"
#include "SanitizedBuild.h"
#include "SourceToolDefinitions.h"

#include <Poco/Environment.h>
#include <Poco/Event.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/Process.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

using namespace tarvo::kestrin;
using namespace proclisttest;
using testsupport::eventually;

namespace {

std::shared_ptr<ProcessTraitsInfo> builtInTraits()
{
    static const auto traits = testsupport::loadTraits(KESTRIN_TOOL_DEFINITIONS_JSON);
    return traits;
}

class Reports : public IProcessMonitorReactor {
public:
    tarvo::error::ErrorCode doOnProcessFound(unsigned int, const ProcessInformation& info) override
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _reports.push_back(info);
        return tarvo::error::ErrorCode(0);
    }

    // The reports whose command line holds `text`.
    std::vector<ProcessInformation> naming(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        std::vector<ProcessInformation> found;
        for (const auto& report : _reports)
            if (report.cmdLine.find(text) != std::string::npos)
                found.push_back(report);
        return found;
    }

    bool aboutPid(pid_t pid)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for (const auto& report : _reports)
            if (report.pid == pid)
                return true;
        return false;
    }

private:
    std::mutex _mutex;
    std::vector<ProcessInformation> _reports;
};

// The monitor as the programs prepare it, over the events of this host.
class EventsMonitor {
public:
    explicit EventsMonitor(ProcessMonitor::Services services = {})
    {
        services.createProcessList = [this](std::shared_ptr<ProcessTraitsInfo> traits) {
            _list = new LinuxProcessList(std::move(traits));
            return std::unique_ptr<ProcessListInterface>(_list);
        };
        _monitor = std::make_unique<ProcessMonitor>(builtInTraits(), services);
        _ready = _monitor->initialize(20) == 0 && _list && _list->eventsActive() &&
                 _monitor->skipActiveProcess() == 0;
        _monitor->subscribeOnEvent(&reports, ProcessMonitor::ProcessFoundEvent);
    }
    ~EventsMonitor()
    {
        if (_monitor->getState() == ProcessMonitor::Running)
            (void)_monitor->stop(testsupport::kBoundNoLoadReachesMs);
        (void)_monitor->finalize();
    }

    bool ready() const { return _ready; }
    ProcessMonitor& monitor() { return *_monitor; }
    LinuxProcessList& list() { return *_list; }

    Reports reports;

private:
    LinuxProcessList* _list = nullptr;
    std::unique_ptr<ProcessMonitor> _monitor;
    bool _ready = false;
};

// One snapshot, then the monitor's loop waits for the stop alone: all that
// is reported later comes from the stop's last look.
ProcessMonitor::Services snapshotOnceThenWaitForTheStop(std::atomic<bool>& waiting)
{
    ProcessMonitor::Services services;
    services.waitForStop = [&waiting](Poco::Event& stop, long) {
        waiting = true;
        stop.wait();
        return true;
    };
    return services;
}

void writeUnit(const std::string& dir, const std::string& stem)
{
    std::ofstream(dir + "/" + stem + ".c") << "int " << stem << "(int x) { return x * 3; }\n";
}

// A list fed by the events that has taken its first snapshot, without the
// safety walk, which would read every process whole; null where the host
// has no events.
std::unique_ptr<LinuxProcessList> eventsOnlyList()
{
    auto list = std::make_unique<LinuxProcessList>(builtInTraits(), "/proc", LinuxProcessList::defaultKeptStatLimit(),
                                                   LinuxProcessList::Events::kWhenPossible, std::chrono::hours(24));
    EXPECT_EQ(list->initialize(), 0u);
    if (!list->eventsActive())
        return nullptr;
    take(*list);
    return list;
}

// Compiles stem.c in dir to its end; answers the driver's pid.
pid_t compile(const std::string& dir, const std::string& stem, const std::string& compiler = "gcc",
              const Poco::Process::Env& env = {})
{
    Poco::ProcessHandle gcc =
        Poco::Process::launch(compiler, {"-c", stem + ".c", "-o", stem + ".o"}, dir, nullptr, nullptr, nullptr, env);
    const pid_t pid = gcc.id();
    EXPECT_EQ(gcc.wait(), 0) << compiler << " " << stem;
    return pid;
}

// A holder's name no other test program's holder has: every monitor on the
// host reads every exec, so a read held by name would hold another
// program's monitor too, and count as its own.
std::string holderName()
{
    return "ksheld" + std::to_string(::getpid());
}

// A driver of a compile that ran stem.c, reported with its whole command line.
bool compileReported(Reports& reports, const std::string& stem)
{
    for (const auto& report : reports.naming(" -c " + stem + ".c -o " + stem + ".o"))
        if (report.name == "gcc")
            return true;
    return false;
}

} // namespace

TEST(EventsCapture, NothingOfWhatRanBeforeTheStartIsReadOrReported)
{
    TempDir dir;
    writeUnit(dir.path(), "early");
    writeUnit(dir.path(), "late");
    EventsMonitor watch;
    if (!watch.ready())
        GTEST_SKIP() << "no process events on this host";

    // While the wizard still shows its first pages: a compile that ends, and
    // another user's program that goes on.
    compile(dir.path(), "early");
    Child other({"/bin/cat", "-", "started-before-the-monitor"}, {}, "/");
    EXPECT_FALSE(watch.list().isAnnounced(other.pid()));

    ASSERT_EQ(watch.monitor().start(), 0u);
    compile(dir.path(), "late");
    ASSERT_TRUE(eventually([&] { return compileReported(watch.reports, "late"); }));
    ASSERT_EQ(watch.monitor().stop(testsupport::kBoundNoLoadReachesMs), 0u);

    EXPECT_FALSE(compileReported(watch.reports, "early"));
    EXPECT_FALSE(watch.reports.aboutPid(other.pid())) << "running at the start and no tool: skipped";
}

TEST(EventsCapture, AStopRightAfterTheBuildHandsOnEveryProcessAnnouncedBeforeIt)
{
    TempDir dir;
    writeUnit(dir.path(), "held");
    writeUnit(dir.path(), "last");
    std::atomic<bool> waiting{false};
    EventsMonitor watch(snapshotOnceThenWaitForTheStop(waiting));
    if (!watch.ready())
        GTEST_SKIP() << "no process events on this host";
    ASSERT_EQ(watch.monitor().start(), 0u);
    ASSERT_TRUE(eventually([&] { return waiting.load(); }));

    // A compile read while it ran, and one that ended just before the stop.
    testsupport::HeldCompile hold(dir.path());
    Poco::ProcessHandle held = Poco::Process::launch("gcc", {"-c", "held.c", "-o", "held.o"}, dir.path(), nullptr,
                                                     nullptr, nullptr, hold.environment());
    ASSERT_TRUE(eventually([&] { return hold.holding() && watch.list().isAnnounced(held.id()); }));
    hold.release();
    EXPECT_EQ(held.wait(), 0);
    compile(dir.path(), "last");
    ASSERT_EQ(watch.monitor().stop(testsupport::kBoundNoLoadReachesMs), 0u);

    EXPECT_TRUE(compileReported(watch.reports, "held"));
    EXPECT_TRUE(compileReported(watch.reports, "last"));
}

// The processes announced behind one whose read holds are read meanwhile,
// and the stop hands on every one of them.
TEST(EventsCapture, TheStopReadsEveryProcessAnnouncedBehindAHeldRead)
{
    TempDir dir;
    const std::string holderPath = dir.path() + "/" + holderName();
    ASSERT_EQ(::symlink("/bin/cat", holderPath.c_str()), 0);
    testsupport::HeldProcessReads locked(testsupport::HeldProcessReads::memoryOf(holderName()));
    std::atomic<bool> waiting{false};
    EventsMonitor watch(snapshotOnceThenWaitForTheStop(waiting));
    if (!watch.ready())
        GTEST_SKIP() << "no process events on this host";
    ASSERT_EQ(watch.monitor().start(), 0u);
    ASSERT_TRUE(eventually([&] { return waiting.load(); }));

    std::unique_ptr<Child> holder;
    {
        // The holder's read takes the bound in force as it begins.
        const testsupport::OwnBoundsAsWritten boundsAsWritten;
        holder = std::make_unique<Child>(std::vector<std::string>{holderPath, "-"}, std::vector<std::string>{},
                                         dir.path());
        ASSERT_TRUE(eventually([&] { return locked.entered() >= 1; }));
    }
    std::vector<std::unique_ptr<Child>> behind;
    for (int i = 0; i < 4; ++i)
        behind.push_back(std::make_unique<Child>(
            std::vector<std::string>{"/bin/cat", "-", "behind-the-held-read-" + std::to_string(i)},
            std::vector<std::string>{}, dir.path()));
    // The kernel announces an exec a moment after its new image shows in
    // /proc: each is waited for until read, as any process is seen.
    for (const auto& child : behind)
        ASSERT_TRUE(eventually([&] { return watch.list().isAnnounced(child->pid()); }));
    ASSERT_EQ(watch.monitor().stop(testsupport::kBoundNoLoadReachesMs), 0u);

    for (const auto& child : behind)
        EXPECT_TRUE(watch.reports.aboutPid(child->pid())) << child->pid();
    EXPECT_TRUE(watch.reports.aboutPid(holder->pid())) << "reported with what was read of it";
}

TEST(EventsCapture, AnExecIsReadOnlyAsFarAsItsKindOfRecordNeeds)
{
    TempDir dir;
    writeUnit(dir.path(), "tool");
    std::ofstream(dir.path() + "/more.rsp") << "--from-the-file";
    // What cat itself opens when its input ends.
    std::ofstream(dir.path() + "/@more.rsp").close();
    const auto events = eventsOnlyList();
    if (!events)
        GTEST_SKIP() << "no process events on this host";
    LinuxProcessList& list = *events;

    const std::vector<std::string> env = {"KS_KIND=1", "PATH=" + Poco::Environment::get("PATH")};
    Child plain({"/bin/cat", "-", "plain"}, env, dir.path());
    Child responseFile({"/bin/cat", "-", "@more.rsp"}, env, dir.path());
    testsupport::HeldCompile hold(dir.path());
    Poco::Process::Env compilerEnv = hold.environment();
    compilerEnv["KS_KIND"] = "1";
    Poco::ProcessHandle gcc = Poco::Process::launch("gcc", {"-c", "tool.c", "-o", "tool.o"}, dir.path(), nullptr,
                                                    nullptr, nullptr, compilerEnv);
    ASSERT_TRUE(eventually([&] { return hold.holding(); }));

    std::shared_ptr<ProcessInformation> plainRecord, rspRecord, tool;
    ASSERT_TRUE(eventually([&] {
        const ProcessSnapshot snapshot = take(list);
        plainRecord = plainRecord ? plainRecord : find(snapshot, plain.pid());
        rspRecord = rspRecord ? rspRecord : find(snapshot, responseFile.pid());
        tool = tool ? tool : find(snapshot, gcc.id());
        return plainRecord && rspRecord && tool;
    }));

    // Another program: what the unknown processes are reported with.
    EXPECT_EQ(plainRecord->name, "cat");
    EXPECT_EQ(plainRecord->exePath, realPath("/bin/cat"));
    EXPECT_EQ(plainRecord->rawCmdLine, "/bin/cat - plain ");
    EXPECT_FALSE(plainRecord->definedTool);
    EXPECT_FALSE(plainRecord->environment);
    EXPECT_TRUE(plainRecord->workingDir.empty());
    EXPECT_FALSE(plainRecord->exeIdentity.known);
    EXPECT_FALSE(plainRecord->credentials.known);
    // One that names a response file is expanded as before, in its folder.
    EXPECT_NE(rspRecord->cmdLine.find("--from-the-file"), std::string::npos) << rspRecord->cmdLine;
    EXPECT_EQ(rspRecord->workingDir, dir.path());
    EXPECT_FALSE(rspRecord->environment);

    // A tool: everything its version probe and include search use.
    EXPECT_TRUE(tool->definedTool);
    EXPECT_EQ(tool->workingDir, dir.path());
    ASSERT_TRUE(tool->environment);
    EXPECT_EQ(tool->environment->count("KS_KIND"), 1u);
    EXPECT_TRUE(tool->exeIdentity.known);
    EXPECT_TRUE(tool->exePin);
    EXPECT_TRUE(tool->credentials.known);
    EXPECT_TRUE(tool->credentials.limits.known);
    hold.release();
    EXPECT_EQ(gcc.wait(), 0);
}

namespace {

// Spins on every core until destroyed.
class BusyHost {
public:
    BusyHost()
    {
        const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
        for (long i = 0; i < cores; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0)
                for (volatile unsigned long n = 0;; n = n + 1) {
                }
            if (pid > 0)
                _pids.push_back(pid);
        }
    }
    ~BusyHost()
    {
        for (pid_t pid : _pids)
            ::kill(pid, SIGKILL);
        for (pid_t pid : _pids)
            ::waitpid(pid, nullptr, 0);
    }

private:
    std::vector<pid_t> _pids;
};

// The scheduling policy of this process's thread named `name`, or -1.
int policyOfThread(const std::string& name)
{
    const std::unique_ptr<DIR, int (*)(DIR*)> tasks(::opendir("/proc/self/task"), ::closedir);
    while (const dirent* task = tasks ? ::readdir(tasks.get()) : nullptr) {
        std::string comm;
        std::getline(std::ifstream(std::string("/proc/self/task/") + task->d_name + "/comm"), comm);
        if (comm == name)
            return ::sched_getscheduler(static_cast<pid_t>(std::atoi(task->d_name))) & ~SCHED_RESET_ON_FORK;
    }
    return -1;
}

} // namespace

TEST(EventsCapture, AWarmCacheHitOfAFewMillisecondsIsCapturedOnABusyHost)
{
    Poco::Path ccache;
    if (!Poco::Path::find(Poco::Environment::get("PATH"), "ccache", ccache))
        GTEST_SKIP() << "no ccache on this host";
    TempDir dir;
    writeUnit(dir.path(), "hit");
    // The masquerade: ccache called as gcc.
    Poco::File(dir.path() + "/bin").createDirectories();
    ASSERT_EQ(::symlink(ccache.toString().c_str(), (dir.path() + "/bin/gcc").c_str()), 0);
    const Poco::Process::Env env = {{"CCACHE_DIR", dir.path() + "/cache"}, {"CCACHE_NOHASHDIR", "true"}};
    compile(dir.path(), "hit", dir.path() + "/bin/gcc", env);

    EventsMonitor watch;
    if (!watch.ready())
        GTEST_SKIP() << "no process events on this host";
    ASSERT_EQ(watch.monitor().start(), 0u);
    // The reader that takes the events runs ahead of the build's own work.
    EXPECT_TRUE(eventually([] { return policyOfThread("ProcessReader") == SCHED_RR; }));
    std::vector<pid_t> hits;
    {
        BusyHost busy;
        for (int run = 0; run < 5; ++run)
            hits.push_back(compile(dir.path(), "hit", dir.path() + "/bin/gcc", env));
    }
    ASSERT_EQ(watch.monitor().stop(testsupport::kBoundNoLoadReachesMs), 0u);
    // An instrumented reader takes many times what a hit lives: there the
    // run only shows that the path is sound.
    if (testsupport::kSanitizedBuild)
        GTEST_SKIP() << "under a sanitizer a cache hit ends before the instrumented reader reads it: only the "
                        "reader's priority and a clean stop were checked";
    for (pid_t hit : hits) {
        bool whole = false;
        for (const auto& report : watch.reports.naming(" -c hit.c -o hit.o"))
            whole = whole || report.pid == hit;
        EXPECT_TRUE(whole) << "cache hit " << hit;
    }
}

// The reader that takes an exec's event reads its memory itself; a read held
// past its bound has it given up, by the next snapshot or by the stop, and the
// list goes on reading and ends within its bounds.
TEST(EventsCapture, AReadThatHoldsItsReaderCostsOnlyItsProcess)
{
    for (const bool bySnapshot : {true, false}) {
        SCOPED_TRACE(bySnapshot ? "replaced by a snapshot" : "given up by the stop");
        TempDir dir;
        const std::string holderPath = dir.path() + "/" + holderName();
        ASSERT_EQ(::symlink("/bin/cat", holderPath.c_str()), 0);
        testsupport::HeldProcessReads locked(testsupport::HeldProcessReads::memoryOf(holderName()));
        // A run of its own: the row before gave up a thread of this user's.
        CutNotices::clear();
        procread::newRun();
        const auto events = eventsOnlyList();
        if (!events)
            GTEST_SKIP() << "no process events on this host";
        LinuxProcessList& list = *events;

        const testsupport::OwnBoundsAsWritten boundsAsWritten;
        Child holder({holderPath, "-"}, {}, dir.path());
        ASSERT_TRUE(eventually([&] { return locked.entered() >= 1; }));
        if (bySnapshot) {
            Child later({"/bin/cat", "-", "read-after-the-held-one"}, {}, dir.path());
            ASSERT_TRUE(eventually([&] { return find(take(list), later.pid()) != nullptr; }));
            // Announced to the thread that replaced the held one.
            Child last({"/bin/cat", "-", "read-by-the-replacement"}, {}, dir.path());
            EXPECT_TRUE(eventually([&] { return list.isAnnounced(last.pid()); }));
        }
        EXPECT_EQ(list.finalize(), 0u);

        EXPECT_TRUE(testsupport::accountCutBy(::getuid(), "the bound of 250 ms on reading a process"))
            << ::testing::PrintToString(CutNotices::lines());
    }
}
