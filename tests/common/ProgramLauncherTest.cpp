// Runs real children through runProgram: whose ids they take, where they
// start, what they may execute, and that they and all they start end within
// the bound, away from our terminal.
#include "ChildAnswer.h"
#include "Descriptor.h"
#include "FileIdentityOf.h"
#include "LoadProofBounds.h"
#include "LogCapture.h"
#include "MarkedProcesses.h"
#include "NobodyCredentials.h"
#include "ProgramLauncher.h"
#include "ReusedInode.h"
#include "TempDirectory.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Timestamp.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using tarvo::kestrin::Descriptor;
using tarvo::kestrin::FileIdentity;
using tarvo::kestrin::kProgramTimeoutMs;
using tarvo::kestrin::LaunchOutcome;
using tarvo::kestrin::LaunchRequest;
using tarvo::kestrin::ProcessCredentials;
using tarvo::kestrin::runProgram;
using tarvo::kestrin::whyNotStartedFor;

namespace {

// Children meant to be ended sleep far longer; a hung run would last that long.
const Poco::Timestamp::TimeDiff kHangBound = 300 * 1000 * 1000;

// Arguments pushed after the script become its $0, $1 and on, which is how the escape cases hand
// their marker to the shell. The default bound is the no-load one, so a script meant to end by
// itself fails quickly if it hangs instead.
LaunchRequest shell(const std::string& script, long timeoutMs = testsupport::kBoundNoLoadReachesMs)
{
    LaunchRequest request;
    request.program = "sh";
    request.arguments = {"-c", script};
    request.timeoutMs = timeoutMs;
    return request;
}

// Whom the other-user cases act for: nobody as root, else ourselves.
ProcessCredentials someoneElse()
{
    // Without root the other-user cases still run, but only for our own ids, since
    // whyNotStartedFor accepts another uid only as root.
    return ::geteuid() == 0 ? testsupport::nobodyCredentials() : ProcessCredentials::ofThisProcess();
}

std::string uniqueMarker(const std::string& meaning)
{
    // The pid keeps markers of concurrent runs of the suite apart, so one run never counts or
    // kills another's leftovers; the meaning keeps cases apart within a run.
    return "ks-launch-" + meaning + "-" + std::to_string(::getpid());
}

std::size_t processesMarked(const std::string& marker)
{
    // Counts live processes whose command line carries the marker; zero is what every ending case
    // expects once runProgram has returned.
    return testsupport::processesMarked(marker).size();
}

void giveTo(const std::string& path, const ProcessCredentials& process, mode_t mode)
{
    // An ASSERT here returns only from giveTo, so the calling test goes on after a failure. The
    // mode is set before the owner, and chown is only tried as root; without root someoneElse
    // gives our own ids, so the file is already theirs.
    ASSERT_EQ(0, ::chmod(path.c_str(), mode)) << path;
    if (::geteuid() == 0) {
        ASSERT_EQ(0, ::chown(path.c_str(), process.realUid, process.realGid)) << path;
    }
}

TEST(ProgramLauncher, ReportsExitCodesAndAsksAtTheBoundBeforeItKills)
{
    struct Case {
        const char* meaning;
        const char* script;
        long timeoutMs;
        int code;
        bool stopped;
        const char* output;
    };
    // Exit codes follow one rule: the script's own code, or 256 plus the signal that ended it. In
    // "sleeps on" exec makes sleep the program, which has no trap, so SIGTERM ends it; "ignores
    // the request" needs SIGKILL.
    const Case cases[] = {
        {"ends by itself", "echo done; exit 3", testsupport::kBoundNoLoadReachesMs, 3, false, "done\n"},
        {"sleeps on", "echo partial; exec sleep 600", kProgramTimeoutMs, 256 + SIGTERM, true, "partial\n"},
        // Asked first, a program may clean up after itself (git removes its
        // lock files).
        {"cleans up when asked", "trap 'echo cleaned; exit 5' TERM; echo started; sleep 600 & wait",
         kProgramTimeoutMs, 5, true, "started\ncleaned\n"},
        {"ignores the request", "trap '' TERM; echo started; while :; do sleep 1; done", kProgramTimeoutMs,
         256 + SIGKILL, true, "started\n"},
        // Busy, it takes each request as it comes: a second would show.
        {"cleans up once, however busy", "trap 'echo cleaned' TERM; echo started; while :; do :; done",
         kProgramTimeoutMs, 256 + SIGKILL, true, "started\ncleaned\n"},
    };
    for (const auto& c : cases) {
        // kHangBound is 300 seconds in Poco's microseconds; a run that waited out the 600 second
        // sleep instead of ending it at the bound fails this check.
        const Poco::Timestamp started;
        const LaunchOutcome outcome = runProgram(shell(c.script, c.timeoutMs));
        EXPECT_LT(started.elapsed(), kHangBound) << c.meaning;
        EXPECT_EQ(c.code, outcome.exitCode) << c.meaning;
        EXPECT_EQ(c.stopped, outcome.stopped) << c.meaning;
        EXPECT_EQ(c.output, outcome.output) << c.meaning;
        // No case writes near the output limit, so truncation would point at output being kept
        // wrongly.
        EXPECT_FALSE(outcome.truncated) << c.meaning;
    }
}

// Whatever the program does to escape (its own group and session, ignoring
// SIGTERM, stopping itself, leaving a daemon at a normal end), it and all it
// started are gone when runProgram returns.
TEST(ProgramLauncher, EndsTheProgramAndAllItStartedWithinTheBound)
{
    struct Case {
        const char* meaning;
        const char* script; // $0 is the marker
        bool stopped;       // only those that never end meet the real bound
    };
    // Each script passes the marker on as the inner shell's $0, so the process that escapes
    // carries it in its command line. The trailing ":" gives the inner shell a command after its
    // last one, so that shell stays a process holding the marker.
    const Case cases[] = {
        {"left its group and ignores SIGTERM",
         "setsid sh -c 'trap \"\" TERM; while :; do sleep 1; done; :' \"$0\" & trap '' TERM; wait", true},
        {"stopped itself", "kill -STOP $$; :", true},
        {"left a daemon and ended", "setsid sh -c 'trap \"\" TERM; sleep 600; :' \"$0\" >/dev/null 2>&1 &", false},
        {"left a double-forked daemon and ended",
         "(setsid sh -c 'sleep 600; :' \"$0\" >/dev/null 2>&1 &) ; echo forked", false},
    };
    const ProcessCredentials process = someoneElse();
    // Numbering the markers lets each case count only the processes it left itself.
    int index = 0;
    for (const auto& c : cases) {
        const std::string marker = uniqueMarker("escape" + std::to_string(index++));
        LaunchRequest request = shell(c.script, c.stopped ? kProgramTimeoutMs : testsupport::kBoundNoLoadReachesMs);
        request.arguments.push_back(marker);
        request.actingFor = &process;
        const Poco::Timestamp started;
        // Both kinds end here: the first two only at the real bound, the daemon cases by
        // themselves, with their daemons still to be removed.
        const LaunchOutcome outcome = runProgram(request);
        EXPECT_LT(started.elapsed(), kHangBound) << c.meaning;
        EXPECT_EQ(c.stopped, outcome.stopped) << c.meaning;
        EXPECT_EQ(0u, processesMarked(marker)) << c.meaning;
    }
}

TEST(ProgramLauncher, AChildStoppedBetweenItsIdsAndExecEndsWithinTheBound)
{
    const ProcessCredentials process = someoneElse();
    LaunchRequest request = shell("echo never", kProgramTimeoutMs);
    request.actingFor = &process;
    // The switch is global, so it is turned off again right after the run, before any check, and
    // later tests start their children normally.
    tarvo::kestrin::stopChildrenBeforeExecForTests(true);
    const Poco::Timestamp started;
    LaunchOutcome outcome;
    // EXPECT_NO_THROW catches whatever runProgram throws, so the reset on the next line runs even
    // when the start fails.
    EXPECT_NO_THROW(outcome = runProgram(request));
    tarvo::kestrin::stopChildrenBeforeExecForTests(false);
    EXPECT_LT(started.elapsed(), kHangBound);
    // The child stops before exec, so "echo never" is never run: no output, ended by a signal (256
    // or more) and counted as stopped at the bound.
    EXPECT_TRUE(outcome.stopped);
    EXPECT_GE(outcome.exitCode, 256);
    EXPECT_EQ("", outcome.output);
}

TEST(ProgramLauncher, KeepsOutputUpToTheLimitAndWarnsOnceForTheRun)
{
    struct Case {
        const char* meaning;
        const char* script;
        std::size_t limit;
        std::string kept;
    };
    // The first case writes 8388608 bytes, 128 times the 65536 kept; the second writes
    // "12345\n67890\n", whose first 8 bytes are "12345\n" (6) and "67" (2). Either way the warning
    // is logged once, however much is dropped.
    const Case cases[] = {
        {"8 MiB at the default limit", "head -c 8388608 /dev/zero | tr '\\0' x", 64 * 1024,
         std::string(64 * 1024, 'x')},
        {"a small limit", "echo 12345; echo 67890", 8, "12345\n67"},
    };
    for (const auto& c : cases) {
        testsupport::LogCapture capture("warning");
        LaunchRequest request = shell(c.script);
        request.outputLimit = c.limit;
        const LaunchOutcome outcome = runProgram(request);
        EXPECT_EQ(0, outcome.exitCode) << c.meaning;
        EXPECT_TRUE(outcome.truncated) << c.meaning;
        EXPECT_EQ(c.kept, outcome.output) << c.meaning;
        const auto texts = capture.texts();
        ASSERT_EQ(1u, texts.size()) << c.meaning;
        EXPECT_EQ("Output of 'sh' beyond " + std::to_string(c.limit) + " bytes was dropped", texts[0]);
    }
    // Exactly 65536 bytes at the default limit is all kept and not truncated: only a byte beyond
    // the limit counts as dropped.
    const LaunchOutcome whole = runProgram(shell("head -c 65536 /dev/zero"));
    EXPECT_EQ(64u * 1024, whole.output.size());
    EXPECT_FALSE(whole.truncated);
}

TEST(ProgramLauncher, StartsInTheRequestsFolderEnteredWithTheProcessIds)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act for another user";
    const ProcessCredentials nobody = testsupport::nobodyCredentials();
    testsupport::TempDirectory directory;
    // 0755 on the temporary root lets nobody pass through it to "theirs".
    ASSERT_EQ(0, ::chmod(directory.path().c_str(), 0755));
    directory.makeDirectory("theirs");
    giveTo(directory / "theirs", nobody, 0700);
    // Root's folder below a parent only root may enter, as the reporter's
    // own working folder may be.
    directory.makeDirectory("ours/inner");
    // "ours" stays root's at 0700, so nobody cannot search it and cannot reach "ours/inner"
    // whatever that folder's own mode.
    ASSERT_EQ(0, ::chmod((directory / "ours").c_str(), 0700));
    // The script cats secret.txt after pwd; every expected output is one path line, so the secret
    // must never be read, not even when root's folder was asked for.
    directory.write("ours/inner/secret.txt", "secret\n");

    struct Case {
        const char* meaning;
        const ProcessCredentials* actingFor;
        std::string folder;
        bool rootWhenFolderRefused;
        std::string expected; // empty: refused
        // Given as opened, while its name leads elsewhere.
        bool opened = false;
        // The folder that was judged, which the name must lead to; empty: none.
        std::string judged = std::string();
    };
    // The reporter's own working folder, expected when it runs for itself with no folder given.
    char ours[4096];
    ASSERT_NE(nullptr, ::getcwd(ours, sizeof ours));
    const Case cases[] = {
        {"their folder", &nobody, directory / "theirs", false, directory / "theirs"},
        {"no folder, acting for a process", &nobody, "", false, "/"},
        {"no folder, for ourselves", nullptr, "", false, ours},
        {"a folder they cannot enter, root allowed", &nobody, directory / "ours/inner", true, "/"},
        {"a folder they cannot enter", &nobody, directory / "ours/inner", false, ""},
        {"their folder as opened", &nobody, directory / "theirs", false, directory / "theirs", true},
        {"as opened, one they may not search, root allowed", &nobody, directory / "ours", true, "/", true},
        {"as opened, one they may not search", &nobody, directory / "ours", false, "", true},
        {"by name, the folder judged", &nobody, directory / "theirs", false, directory / "theirs", false,
         directory / "theirs"},
        {"by name, where another folder than the one judged is by now", &nobody, directory / "theirs", false, "",
         false, directory / "ours"},
    };
    // An expected "/" with rootWhenFolderRefused set means a refused folder falls back to the root
    // folder; the same folder without that flag must be refused.
    for (const auto& c : cases) {
        LaunchRequest request = shell("pwd; cat secret.txt 2>/dev/null");
        request.actingFor = c.actingFor;
        request.workingDirectory = c.folder;
        request.rootWhenFolderRefused = c.rootWhenFolderRefused;
        // Descriptor owns the O_PATH handle and closes it at the end of each case; -1 stands for
        // no handle.
        const Descriptor opened(c.opened ? ::open(c.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC) : -1);
        if (c.opened) {
            ASSERT_TRUE(opened.valid()) << c.meaning;
            // The name is then pointed at "theirs-by-now", which never exists: pwd printing the
            // opened folder shows the handle, not the name, decides where the program starts.
            request.workingFolder = opened.get();
            request.workingDirectory = directory / "theirs-by-now";
        }
        struct stat judged {};
        // workingFolderIs carries the device and inode of the folder judged; in the last case the
        // name leads to "theirs" while "ours" was judged, and that mismatch must refuse.
        if (!c.judged.empty()) {
            ASSERT_EQ(0, ::stat(c.judged.c_str(), &judged)) << c.meaning;
            request.workingFolderIs = FileIdentity{true, judged.st_dev, judged.st_ino};
        }
        if (c.expected.empty()) {
            EXPECT_THROW((void)runProgram(request), Poco::PathNotFoundException) << c.meaning;
            continue;
        }
        EXPECT_EQ(c.expected + "\n", runProgram(request).output) << c.meaning;
    }
}

// A session leader of its own with a terminal, as the reporter run from a
// shell is: runs the probe and a git hook for another user there, and
// answers what they saw.
std::string runUnderATerminal(const ProcessCredentials& process, const std::string& repository,
                              const std::string& probeMarker, const std::string& hookMarker)
{
    // A session leader opening the terminal's slave side without O_NOCTTY takes it as its
    // controlling terminal; opening /dev/tty afterwards proves it has one.
    return testsupport::answerOfChild([&] {
        std::string report;
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (::setsid() < 0 || master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
            ::open(::ptsname(master), O_RDWR) < 0 || ::open("/dev/tty", O_RDWR) < 0)
            return std::string("no terminal of our own");
        // The probe tries to open /dev/tty read-write, which fails only if it has no controlling
        // terminal; it then leaves a daemon under its own session holding the probe marker.
        LaunchRequest probe = shell("( : <>/dev/tty ) 2>&1; setsid sh -c 'sleep 600; :' \"$0\" >/dev/null 2>&1 &");
        probe.arguments.push_back(probeMarker);
        probe.actingFor = &process;
        report += "probe: " + runProgram(probe).output;
        report += "probe left: " + std::to_string(processesMarked(probeMarker)) + "\n";

        // git status runs the fsmonitor hook set up in the test; HOME at the repository and
        // GIT_CONFIG_NOSYSTEM keep other configuration out, and GIT_OPTIONAL_LOCKS=0 keeps status
        // from taking optional locks.
        LaunchRequest git;
        git.program = "/usr/bin/git";
        git.arguments = {"status", "--porcelain"};
        git.environment = {{"PATH", "/usr/bin:/bin"}, {"HOME", repository}, {"GIT_CONFIG_NOSYSTEM", "1"},
                           {"GIT_OPTIONAL_LOCKS", "0"}};
        git.workingDirectory = repository;
        git.actingFor = &process;
        (void)runProgram(git);
        report += "hook: " + testsupport::TempDirectory::read(repository + "/hook.out");
        report += "hook left: " + std::to_string(processesMarked(hookMarker)) + "\n";
        return report;
    });
}

TEST(ProgramLauncher, NeitherAProbeNorAGitHookReachesOurTerminalOrOutlivesTheRun)
{
    const ProcessCredentials process = someoneElse();
    const std::string probeMarker = uniqueMarker("tty-probe");
    const std::string hookMarker = uniqueMarker("tty-hook");
    testsupport::TempDirectory directory;
    ASSERT_EQ(0, ::chmod(directory.path().c_str(), 0755));
    directory.makeDirectory("repository");
    const std::string repository = directory / "repository";
    giveTo(repository, process, 0755);
    directory.write("repository/file", "tracked\n");
    giveTo(repository + "/file", process, 0644);
    directory.write("repository/fsmonitor", "#!/bin/sh\n( : <>/dev/tty ) 2>>" + repository +
                                                 "/hook.out\nsetsid sh -c 'sleep 600; :' " + hookMarker +
                                                 " >/dev/null 2>&1 </dev/null &\n");
    giveTo(repository + "/fsmonitor", process, 0755);
    // The repository is made by the same user the runs act for, so git and the hook run as its
    // owner.
    LaunchRequest setup = shell("git init -q . && git add file && git config core.fsmonitor \"$PWD/fsmonitor\"");
    setup.environment = {{"PATH", "/usr/bin:/bin"}, {"HOME", repository}, {"GIT_CONFIG_NOSYSTEM", "1"}};
    setup.workingDirectory = repository;
    setup.actingFor = &process;
    const LaunchOutcome prepared = runProgram(setup);
    ASSERT_EQ(0, prepared.exitCode) << prepared.output;

    const std::string report = runUnderATerminal(process, repository, probeMarker, hookMarker);
    ASSERT_NE(std::string::npos, report.find("probe: ")) << report;
    // The shell names its error by $0 and the line; for the probe $0 is the marker pushed as its
    // argument. The open failing with "No such device or address" shows the probe had no
    // controlling terminal.
    EXPECT_NE(std::string::npos,
              report.find("probe: " + probeMarker + ": 1: cannot create /dev/tty: No such device or address\n"))
        << report;
    EXPECT_NE(std::string::npos, report.find("probe left: 0\n")) << report;
    EXPECT_NE(std::string::npos, report.find("hook: ")) << report;
    EXPECT_NE(std::string::npos,
              report.find("hook: " + repository + "/fsmonitor: 2: cannot create /dev/tty: No such device or address\n"))
        << report;
    EXPECT_NE(std::string::npos, report.find("hook left: 0\n")) << report;
}

TEST(ProgramLauncher, RunsOnlyTheVeryFileTheProcessRan)
{
    const ProcessCredentials process = someoneElse();
    testsupport::TempDirectory directory;
    ASSERT_EQ(0, ::chmod(directory.path().c_str(), 0755));
    directory.write("ran", "#!/bin/sh\necho ran\n");
    directory.write("swapped", "#!/bin/sh\necho swapped\n");
    giveTo(directory / "ran", process, 0755);
    giveTo(directory / "swapped", process, 0755);

    LaunchRequest request;
    request.actingFor = &process;
    // sameFileAs pins the request to the file named "ran"; the same request aimed at "swapped",
    // however alike, must be refused, and a missing one throws the narrower FileNotFoundException.
    request.sameFileAs = testsupport::fileIdentityOf(directory / "ran");
    request.program = directory / "ran";
    EXPECT_EQ("ran\n", runProgram(request).output);
    request.program = directory / "swapped";
    EXPECT_THROW((void)runProgram(request), Poco::FileException);
    request.program = directory / "missing";
    EXPECT_THROW((void)runProgram(request), Poco::FileNotFoundException);
}

// A user's program removed, in a folder every user may write, and its number
// taken by another file at its name: nothing that bears the number now, and
// nothing told by its number alone, is the file the process ran. Held open
// since it was seen, that file still runs, by the name the process had.
TEST(ProgramLauncher, RunsTheFileTheProcessRanWhileHeldAndNeverOneThatTookItsNumber)
{
    const ProcessCredentials process = someoneElse();
    testsupport::TempDirectory directory;
    // A sticky folder every user may write, where a file's number can be taken by another user's
    // file.
    ASSERT_EQ(0, ::chmod(directory.path().c_str(), 01777));
    directory.write("compiler", "#!/bin/sh\necho compiler\n");
    giveTo(directory / "compiler", process, 0755);
    const FileIdentity seen = testsupport::fileIdentityOf(directory / "compiler");
    ASSERT_TRUE(seen.bornKnown) << "the test folder's file system tells when a file was made";

    LaunchRequest request;
    request.actingFor = &process;
    request.program = directory / "compiler";
    // Only the device and inode of seen are copied into this identity.
    request.sameFileAs = FileIdentity{true, seen.device, seen.inode};
    EXPECT_THROW((void)runProgram(request), Poco::FileException) << "a number alone is a doubt";

    Poco::File(KESTRIN_FAKE_VERSION_WRAPPER).copyTo(directory / "wrapper");
    giveTo(directory / "wrapper", process, 0755);
    LaunchRequest held;
    held.actingFor = &process;
    held.program = directory / "wrapper";
    held.arguments = {"--version"};
    held.sameFileAs = testsupport::fileIdentityOf(held.program);
    // The O_PATH handle keeps the file alive after its name is removed; the shared pointer lets
    // copies of the request share the one handle.
    held.pinned = std::make_shared<const Descriptor>(::open(held.program.c_str(), O_PATH | O_CLOEXEC));
    ASSERT_TRUE(held.pinned->valid());
    // The name now leads to an impostor, yet both runs below must answer as the wrapper, proving
    // the held file is run rather than the name.
    ASSERT_EQ(0, ::unlink(held.program.c_str()));
    directory.write("wrapper", "#!/bin/sh\necho impostor\n");
    giveTo(directory / "wrapper", process, 0755);
    const auto outputOf = [](const LaunchRequest& run) {
        try {
            return runProgram(run).output;
        } catch (const Poco::Exception& exception) {
            return "refused: " + exception.displayText();
        }
    };
    // With argv0 "c++" the wrapper answers as the compiler; cleared, the program's path is passed
    // as argv0, and the wrapper answers as itself.
    held.argv0 = "c++";
    EXPECT_EQ("c++ (Fake) 12.2.0\nargv0: c++\n", outputOf(held));
    held.argv0.clear();
    EXPECT_EQ("fake-wrapper 4.8\nargv0: " + held.program + "\n", outputOf(held));

    request.sameFileAs = seen;
    // Skips when the file system did not give the new file the removed one's number; otherwise the
    // identity below equals seen and the run must still be refused.
    if (!testsupport::replaceTakingItsNumber(request.program, "#!/bin/sh\necho impostor\n"))
        GTEST_SKIP() << "no file made beside it took the removed one's number";
    ASSERT_EQ(0, ::chmod(request.program.c_str(), 0755));
    EXPECT_EQ(seen, testsupport::fileIdentityOf(request.program)) << "the number was taken";
    EXPECT_THROW((void)runProgram(request), Poco::FileException);
}

// Root's own build runs its programs as root: a program that another user
// could have put at the path, even for an instant, is never run.
TEST(ProgramLauncher, RootsOwnBuildRunsOnlyWhatIsRootsAloneAndWithoutLoaderVariables)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "root's own build needs root";
    const ProcessCredentials root = ProcessCredentials::ofThisProcess();
    const ProcessCredentials nobody = testsupport::nobodyCredentials();
    testsupport::TempDirectory directory;
    ASSERT_EQ(0, ::chmod(directory.path().c_str(), 01777));
    const std::string ranMarker = directory / "ran";
    // The script shows the three loader variables and KS_KEPT, and touches the marker only if it
    // really runs, so each refused case can check nothing ran.
    const std::string script = "#!/bin/sh\necho \"[$LD_PRELOAD][$LD_AUDIT][$LD_LIBRARY_PATH][$KS_KEPT]\"\ntouch " +
                               ranMarker + "\n";
    directory.write("users", script);
    giveTo(directory / "users", nobody, 0755);
    directory.write("groupwritable", script);
    // Root owns this one too, but its group may write it, which is enough to refuse it.
    ASSERT_EQ(0, ::chmod((directory / "groupwritable").c_str(), 0775));
    directory.write("roots", script);
    ASSERT_EQ(0, ::chmod((directory / "roots").c_str(), 0755));

    struct Case {
        const char* meaning;
        std::string program;
        const char* refusal; // null: runs
    };
    const Case cases[] = {
        {"vanished", directory / "vanished", "File not found: "},
        {"another user's", directory / "users", "Access to file denied: "},
        {"writable by its group", directory / "groupwritable", "Access to file denied: "},
        {"root's alone", directory / "roots", nullptr},
    };
    // LD_LIBRARY_PATH comes from our own environment and LD_AUDIT from the request; neither may
    // reach the program, while KS_KEPT, an ordinary variable, must.
    ASSERT_EQ(0, ::setenv("LD_LIBRARY_PATH", "/ours", 1));
    for (const auto& c : cases) {
        LaunchRequest request;
        request.program = c.program;
        request.environment = {{"LD_AUDIT", "/no/such/audit.so"}, {"KS_KEPT", "kept"}};
        request.actingFor = &root;
        if (c.refusal) {
            try {
                (void)runProgram(request);
                ADD_FAILURE() << c.meaning << ": ran";
            } catch (const Poco::FileException& exception) {
                // Position zero means the refusal text begins the message, telling "not found"
                // from "denied".
                EXPECT_EQ(0u, exception.displayText().find(c.refusal)) << exception.displayText();
            }
            EXPECT_FALSE(Poco::File(ranMarker).exists()) << c.meaning;
            continue;
        }
        EXPECT_EQ("[][][][kept]\n", runProgram(request).output) << c.meaning;
        EXPECT_TRUE(Poco::File(ranMarker).exists()) << c.meaning;
    }
    ::unsetenv("LD_LIBRARY_PATH");
}

TEST(ProgramLauncher, TakesIdsBeyondSixteenBitsExactly)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to take another user's ids";
    ProcessCredentials process;
    process.known = true;
    // 70000 and up need more than 16 bits (65535 at most), so ids cut to 16 bits would show as
    // other numbers in id's output.
    process.realUid = process.effectiveUid = 70000;
    process.realGid = process.effectiveGid = 70001;
    process.groups = {70003, 70001};
    LaunchRequest request;
    request.program = "/usr/bin/id";
    request.actingFor = &process;
    EXPECT_EQ("uid=70000 gid=70001 groups=70001,70003\n", runProgram(request).output);
}

TEST(ProgramLauncher, ActsForAProcessAsRootOrForOneOfOurOwnUserOnly)
{
    // An empty answer means the launch is allowed; default credentials are not known and so never
    // are.
    EXPECT_EQ("the ids of the process are not known", whyNotStartedFor(ProcessCredentials()));
    const ProcessCredentials ours = ProcessCredentials::ofThisProcess();
    EXPECT_EQ("", whyNotStartedFor(ours));
    ProcessCredentials other = ours;
    // One above our uid is another user, allowed only as root.
    other.realUid = ours.realUid + 1;
    if (::geteuid() == 0) {
        EXPECT_EQ("", whyNotStartedFor(other));
        return;
    }
    EXPECT_EQ("the process is another user's (uid " + std::to_string(other.realUid) + ") and we are not root",
              whyNotStartedFor(other));
    LaunchRequest request;
    request.program = "/bin/true";
    request.actingFor = &other;
    // Without root the launch itself refuses with NoPermissionException, as whyNotStartedFor says.
    EXPECT_THROW((void)runProgram(request), Poco::NoPermissionException);
}

TEST(ProgramLauncher, AProgramThatCannotBeStartedThrowsAFileExceptionAndAFolderAPathException)
{
    testsupport::TempDirectory directory;
    directory.write("plain", "#!/bin/sh\necho never\n");
    directory.write("badinterpreter", "#!/no/such/interpreter\n");
    ::chmod((directory / "badinterpreter").c_str(), 0755);
    ::mkdir((directory / "folder").c_str(), 0755);
    // Each must fail to start: plain is never made executable here, badinterpreter names an
    // interpreter that does not exist, folder is a directory, and the last two exist neither at
    // their path nor on PATH.
    for (const std::string& program : {directory / "plain", directory / "badinterpreter", directory / "folder",
                                       directory / "missing", std::string("ks-no-such-program-on-path")}) {
        LaunchRequest request;
        request.program = program;
        EXPECT_THROW((void)runProgram(request), Poco::FileException) << program;
    }
    LaunchRequest request;
    request.program = "/bin/true";
    request.workingDirectory = directory / "missing";
    // A missing folder throws PathNotFoundException, apart from the FileException of a program
    // that cannot start.
    EXPECT_THROW((void)runProgram(request), Poco::PathNotFoundException);
}

} // namespace
