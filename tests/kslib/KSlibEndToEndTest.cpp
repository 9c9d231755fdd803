// A whole run through the facade only: tool definitions and a listener, the
// user's answers, the monitor watching a real gcc compile, processing and
// the plain-text report.
#include "KSlib.h"

#include "CutNotices.h"
#include "Eventually.h"
#include "HeldCompile.h"
#include "HeldCalls.h"
#include "IKSLibEventsListener.h"
#include "KSlibTestSupport.h"
#include "SystemInfo.h"

#include <gtest/gtest.h>

#include <Poco/Environment.h>
#include <Poco/Mutex.h>
#include <Poco/Path.h>
#include <Poco/Process.h>
#include <Poco/TemporaryFile.h>

#include <algorithm>
#include <cstdlib>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <memory>
#include <set>

using namespace tarvo::kestrin;

namespace {

class RecordingListener : public IKSLibEventsListener {
public:
    void onProcessDetected(const ProcessDetectedEvent& event) override
    {
        Poco::FastMutex::ScopedLock lock(_mutex);
        _names.insert(event.processName);
    }

    bool saw(const std::string& name) const
    {
        Poco::FastMutex::ScopedLock lock(_mutex);
        return _names.count(name) != 0;
    }

private:
    mutable Poco::FastMutex _mutex;
    std::set<std::string> _names;
};

void writeSource(const std::string& path)
{
    std::ofstream source(path);
    for (int i = 0; i < 60; ++i)
        source << "int f" << i << "(int x) { int s = 0; for (int i = 0; i < x; ++i) s += i * " << i
               << " ^ (s >> 3); return s; }\n";
}

void answerQuestions(KSlib& library)
{
    Questionnaire answers;
    answers.companyName = "Acme";
    answers.companyLocation = "Springfield";
    answers.country = "Elbonia";
    answers.contactName = "J. Doe";
    answers.contactEmail = "j.doe@acme.example";
    answers.virtualMachine = "No";
    ASSERT_TRUE(library.setQuestionnaire(answers));
    ASSERT_TRUE(library.setProjectFile({""}));
}

// As a wizard does up to the monitor's page: the compiler's definition
// under compilerName, the running processes skipped, the answers given.
void startMonitoring(KSlib& library, RecordingListener& listener, const std::string& compilerName)
{
    ASSERT_EQ(0u, library.initialize(&listener, kslibtest::toolDefinitions(compilerName, 100)));
    EXPECT_TRUE(isSuccess(library.skipCurrentProcList()));
    answerQuestions(library);
    if (::testing::Test::HasFatalFailure())
        return;
    EXPECT_EQ(0u, library.resolveSystemInformation());
    ASSERT_EQ(0u, library.startBuildProcessMonitor());
}

// The host's gcc, linked into directory under a name of this test's own:
// the report then judges only what this test started, whatever else runs on
// the host. Empty when there is no gcc.
std::string gccNamedForTheTest(const std::string& directory, const std::string& suffix)
{
    Poco::Path gcc;
    if (!Poco::Path::find(Poco::Environment::get("PATH"), "gcc", gcc))
        return std::string();
    const std::string path = directory + "/ks" + std::to_string(getpid()) + suffix;
    return symlink(gcc.toString().c_str(), path.c_str()) == 0 ? path : std::string();
}

// A folder of the test's own holding unit.c and the host's gcc linked under
// a name of the test's own; compilerPath is empty when there is no gcc.
struct CompileFolder {
    explicit CompileFolder(const std::string& suffix)
    {
        directory.createDirectories();
        compilerPath = gccNamedForTheTest(directory.path(), suffix);
        compilerName = Poco::Path(compilerPath).getFileName();
        writeSource(directory.path() + "/unit.c");
    }
    Poco::TemporaryFile directory;
    std::string compilerPath;
    std::string compilerName;
};

// A link to sleep in directory named stem and this test's pid, a process of
// no defined tool that lives until killed; empty when it cannot be made.
std::string sleeperNamed(const std::string& directory, const std::string& stem)
{
    const std::string path = directory + "/" + stem + "-" + std::to_string(getpid());
    return symlink("/bin/sleep", path.c_str()) == 0 ? path : std::string();
}

int run(const std::string& program, const Poco::Process::Args& args, const std::string& directory)
{
    return Poco::Process::launch(program, args, directory).wait();
}

} // namespace

TEST(KSlibEndToEnd, ReportNamesTheCompilerOfARealBuildAndItsHost)
{
    // The compiler names itself by its name in its version line, which a GNU
    // compiler's expression then takes as a target prefix.
    const CompileFolder folder("-gcc");
    ASSERT_FALSE(folder.compilerPath.empty()) << "gcc is needed";
    // A process of no defined tool, for the report's list of unknown ones.
    const std::string idlePath = sleeperNamed(folder.directory.path(), "ksidle");
    ASSERT_FALSE(idlePath.empty());
    const std::string idleName = Poco::Path(idlePath).getFileName();
    testsupport::HeldCompile held(folder.directory.path());

    RecordingListener listener;
    KSlib library;
    startMonitoring(library, listener, folder.compilerName);
    if (::testing::Test::HasFatalFailure())
        return;
    EXPECT_TRUE(library.isMonitorActive());
    // Both live until the library has announced them.
    Poco::ProcessHandle idle = Poco::Process::launch(idlePath, {"600"});
    Poco::Process::Args args = {"-O2", "-DKS_BUILD=1", "-c", "unit.c", "-o", "unit.o"};
    Poco::ProcessHandle compile = Poco::Process::launch(folder.compilerPath, args, folder.directory.path(), nullptr, nullptr,
                                                        nullptr, held.environment());
    EXPECT_TRUE(testsupport::eventually([&] { return listener.saw(folder.compilerName) && listener.saw(idleName); }));
    held.release();
    Poco::Process::kill(idle);
    idle.wait();
    const int compileStatus = compile.wait();
    EXPECT_EQ(0u, library.stopBuildProcessMonitor());
    ASSERT_EQ(0, compileStatus);
    EXPECT_FALSE(library.isMonitorActive());

    ASSERT_TRUE(isSuccess(library.processResults()));
    EXPECT_TRUE(library.compilersDetected());
    std::string report;
    ASSERT_EQ(0u, library.makeReport(kPlainTextReport, report, true));
    EXPECT_EQ(0u, library.finalize());

    // The version is what the build's compiler says under the name the
    // build called it by, the link's, not that of the file behind it.
    std::string versionLine = kslibtest::commandOutput("'" + folder.compilerPath + "' --version");
    versionLine = versionLine.substr(0, versionLine.find('\n'));
    ASSERT_FALSE(versionLine.empty());

    const core::SystemInfo system;
    for (const std::string& expected :
         {std::string("\n\t[* KESTRIN TEST C COMPILER *]\n"), "\n\t\tExecutable name: " + folder.compilerName + "\n",
          "\n\tOS architecture: " + system.getArchitecture() + "\n", "\tOS type: " + system.getType() + "\n",
          "\tOS version: " + system.getVersion() + "\n", std::string("\n\t\tOptions: -O2 \n"),
          "\tVersion information:\n\t~~~~~~~~~~~~~~~~~~~~~\n\n\t\t: " + versionLine + "\n\n",
          std::string("\n\tVirtual Machine: No"),
          std::string("Unknown captured processes:\n"), idleName, std::string("(End of report)\n")})
        EXPECT_NE(std::string::npos, report.find(expected)) << expected;
    EXPECT_TRUE(kslibtest::checksumVerifies(report, folder.directory.path() + "/report-body"));
    if (::testing::Test::HasFailure())
        std::cerr << report;
}

// gcc's link-time optimiser runs the driver again for its whole-program and
// partition steps, with switches and files of its own, and with -flto=N a
// make for the partitions: the report shows the link as the build ran it,
// and no make, in a build that runs none.
TEST(KSlibEndToEnd, ALinkTimeOptimisedLinkKeepsOnlyItsOwnOptions)
{
    Poco::TemporaryFile directory;
    directory.createDirectories();
    // The optimiser runs the driver by the name the link was run by.
    const std::string compilerPath = gccNamedForTheTest(directory.path(), "-lto");
    ASSERT_FALSE(compilerPath.empty()) << "gcc is needed";
    const std::string compilerName = Poco::Path(compilerPath).getFileName();
    std::ofstream(directory.path() + "/main.c") << "int f0(int);\nint main(int c, char** v) { return f0(c) + !v; }\n";
    writeSource(directory.path() + "/unit.c");
    for (const char* unit : {"main.c", "unit.c"})
        ASSERT_EQ(0, run(compilerPath, {"-flto", "-O2", "-c", unit}, directory.path())) << unit;
    // Only the partition step assembles during the link: it is held there.
    testsupport::HeldCompile held(directory.path());
    const std::string markerPath = sleeperNamed(directory.path(), "ksseen");
    ASSERT_FALSE(markerPath.empty());
    const std::string markerName = Poco::Path(markerPath).getFileName();
    // The wrapper runs the make that MAKE names: one of this test's own name,
    // which no definition takes for a tool, so that the report would list it
    // by that name among the unknown processes were it counted.
    Poco::Path make;
    ASSERT_TRUE(Poco::Path::find(Poco::Environment::get("PATH"), "make", make)) << "make is needed";
    const std::string makeName = "ksmake-" + std::to_string(getpid());
    const std::string makePath = directory.path() + "/" + makeName;
    ASSERT_EQ(0, symlink(make.toString().c_str(), makePath.c_str()));
    Poco::Process::Env environment = held.environment();
    environment["MAKE"] = makePath;

    RecordingListener listener;
    KSlib library;
    startMonitoring(library, listener, compilerName);
    if (::testing::Test::HasFatalFailure())
        return;
    // Two partitions at least, each a job of the make.
    Poco::ProcessHandle link = Poco::Process::launch(
        compilerPath, {"-flto=2", "-flto-partition=max", "-O2", "main.o", "unit.o", "-o", "prog"}, directory.path(),
        nullptr, nullptr, nullptr, environment);
    EXPECT_TRUE(testsupport::eventually([&] { return held.holding(); }));
    // The make waits for the partition held: it is seen, and judged, alive.
    EXPECT_TRUE(testsupport::eventually([&] { return listener.saw(makeName); }));
    // Started once the partition step waits: a look that finds it finds the
    // step, alive since before it.
    Poco::ProcessHandle marker = Poco::Process::launch(markerPath, {"600"});
    EXPECT_TRUE(testsupport::eventually([&] { return listener.saw(markerName); }));
    held.release();
    Poco::Process::kill(marker);
    marker.wait();
    const int linkStatus = link.wait();
    EXPECT_EQ(0u, library.stopBuildProcessMonitor());
    ASSERT_EQ(0, linkStatus);

    ASSERT_TRUE(isSuccess(library.processResults()));
    std::string report;
    ASSERT_EQ(0u, library.makeReport(kPlainTextReport, report, true));
    EXPECT_EQ(0u, library.finalize());

    // The optimiser's own programs may be listed among the unknown ones.
    const std::string::size_type compilers = report.find("\nCompiler:\n");
    ASSERT_NE(std::string::npos, compilers);
    const std::string section = report.substr(compilers, report.find("\nUnknown captured processes:") - compilers);
    EXPECT_NE(std::string::npos, section.find("\n\t\tExecutable name: " + compilerName + "\n"));
    EXPECT_NE(std::string::npos, section.find("\n\t\tOptions: -O2 -flto-partition=max -flto=2 \n"));
    for (const char* internal : {"-fwpa", "-fltrans", "-xlto", "-fresolution", "-flinker-output", "/tmp/"})
        EXPECT_EQ(std::string::npos, section.find(internal)) << internal;
    EXPECT_EQ(std::string::npos, report.find(makeName)) << "the optimiser's make is counted as the build's";
    if (::testing::Test::HasFailure())
        std::cerr << report;
}

// A process whose memory stays locked (a page fault on a file whose server
// never answers) is reported by what could be read of it, and the compile
// beside it whole: the run ends with its report and says whose line was lost.
TEST(KSlibEndToEnd, AProcessWhoseMemoryStaysLockedCostsOnlyItsOwnLine)
{
    const CompileFolder folder("-gcc");
    ASSERT_FALSE(folder.compilerPath.empty()) << "gcc is needed";
    const std::string holderPath = sleeperNamed(folder.directory.path(), "kslock");
    ASSERT_FALSE(holderPath.empty());
    const std::string holderName = Poco::Path(holderPath).getFileName();
    testsupport::HeldProcessReads locked(testsupport::HeldProcessReads::memoryOf(holderName));
    testsupport::HeldCompile held(folder.directory.path());

    RecordingListener listener;
    KSlib library;
    startMonitoring(library, listener, folder.compilerName);
    if (::testing::Test::HasFatalFailure())
        return;
    std::unique_ptr<Poco::ProcessHandle> holder;
    {
        // The reads of the holder's line, which take the bound in force as
        // they begin, are given up at their bound as written.
        const testsupport::OwnBoundsAsWritten boundsAsWritten;
        holder = std::make_unique<Poco::ProcessHandle>(Poco::Process::launch(holderPath, {"600"}));
        EXPECT_TRUE(testsupport::eventually([&] { return listener.saw(holderName); }));
    }
    EXPECT_GE(locked.entered(), 1u);
    // Captured while the holder's reader is still held.
    Poco::ProcessHandle compile =
        Poco::Process::launch(folder.compilerPath, {"-O2", "-DKS_BESIDE=1", "-c", "unit.c", "-o", "unit.o"},
                              folder.directory.path(), nullptr, nullptr, nullptr, held.environment());
    EXPECT_TRUE(testsupport::eventually([&] { return listener.saw(folder.compilerName); }));
    held.release();
    ASSERT_EQ(0, compile.wait());
    EXPECT_EQ(0u, library.stopBuildProcessMonitor());

    ASSERT_TRUE(isSuccess(library.processResults()));
    std::string report;
    ASSERT_EQ(0u, library.makeReport(kPlainTextReport, report, true));
    const std::vector<std::string> notices = library.cutNotices();
    EXPECT_EQ(0u, library.finalize());
    Poco::Process::kill(*holder);
    holder->wait();

    EXPECT_NE(std::string::npos, report.find("\n\t\tExecutable name: " + folder.compilerName + "\n")) << report;
    EXPECT_NE(std::string::npos, report.find("\n\t\tOptions: -O2 \n")) << report;
    EXPECT_NE(std::string::npos, report.find(holderName)) << "the holder is listed by its name";
    EXPECT_TRUE(testsupport::accountCutBy(::getuid(), "the bound of 250 ms on reading a process"))
        << ::testing::PrintToString(notices);
}
