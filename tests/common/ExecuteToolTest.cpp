// Runs real child programs through executeTool and ProcessWaitTimer.
#include "KsUtils.h"
#include "LogCapture.h"
#include "ProcessWaitTimer.h"
#include "TempDirectory.h"
#include "NobodyCredentials.h"

#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Pipe.h>
#include <Poco/Process.h>
#include <Poco/TemporaryFile.h>
#include <Poco/Thread.h>
#include <Poco/Timestamp.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using tarvo::kestrin::ProcessCredentials;
using tarvo::kestrin::ProcessWaitTimer;
using tarvo::kestrin::core::utils::executeTool;

namespace {

// A deadline no child that is meant to end can miss, however busy the host.
const long kPatient = 600 * 1000;
// Children meant to be killed sleep far longer than a wait that ends at the
// deadline could last; a hung wait would last the whole sleep.
const Poco::Timestamp::TimeDiff kHangBound = 60 * 1000 * 1000;

bool runShell(const std::string& script, std::string& output,
              const std::map<std::string, std::string>& environment = {}, long timeoutMs = kPatient)
{
    return executeTool("sh", {"-c", script}, environment, output, timeoutMs);
}

// Scripts that must outlive the deadline get the real one.
bool runShellToDeadline(const std::string& script, std::string& output)
{
    return runShell(script, output, {}, ProcessWaitTimer::kTimeoutMs);
}

// True when pid no longer names a live process (gone, or a zombie waiting for
// its new parent); waits, bounded only against a hang, for a killed process
// to be scheduled and die.
bool processEnded(const std::string& pid)
{
    for (int attempt = 0; attempt < 6000; ++attempt) {
        std::ifstream stat("/proc/" + pid + "/stat");
        std::string line;
        if (!std::getline(stat, line))
            return true;
        const auto close = line.rfind(')');
        if (close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z')
            return true;
        Poco::Thread::sleep(10);
    }
    return false;
}

TEST(ExecuteTool, CapturesStandardOutputAndErrorInWriteOrder)
{
    std::string output = "previous";
    EXPECT_TRUE(runShell("echo out; echo err >&2; echo out2; exit 3", output));
    EXPECT_EQ("out\nerr\nout2\n", output);
}

TEST(ExecuteTool, SetsVariablesOverTheInheritedEnvironment)
{
    ASSERT_NE(nullptr, std::getenv("PATH"));
    std::string output;
    EXPECT_TRUE(runShell("printf '%s|%s|%s' \"$KS_PROBE\" \"$HOME\" \"${PATH:+inherited}\"", output,
                         {{"KS_PROBE", "value with blanks"}, {"HOME", "/override"}}));
    EXPECT_EQ("value with blanks|/override|inherited", output);
}

TEST(ExecuteTool, ProgramIsSearchedOnThePathOfTheGivenEnvironment)
{
    Poco::TemporaryFile dir;
    dir.createDirectories();
    {
        Poco::FileOutputStream script(dir.path() + "/ks-probe-tool");
        script << "#!/bin/sh\necho found me\n";
    }
    Poco::File(dir.path() + "/ks-probe-tool").setExecutable(true);
    std::string output;
    EXPECT_TRUE(executeTool("ks-probe-tool", {}, {{"PATH", dir.path() + ":/usr/bin:/bin"}}, output, kPatient));
    EXPECT_EQ("found me\n", output);
}

TEST(ExecuteTool, ChildReadsDevNullAndLeadsItsOwnProcessGroup)
{
    std::string output;
    EXPECT_TRUE(runShell("readlink /proc/$$/fd/0; test \"$(ps -o pgid= -p $$ | tr -d ' ')\" = $$ && echo leader",
                         output));
    EXPECT_EQ("/dev/null\nleader\n", output);
}

TEST(ExecuteTool, CapturesMoreThanAPipeHoldsWhole)
{
    std::string output;
    EXPECT_TRUE(runShell("head -c 200000 /dev/zero | tr '\\0' x; echo; head -c 70000 /dev/zero | tr '\\0' y >&2",
                         output));
    ASSERT_EQ(270001u, output.size());
    EXPECT_EQ(std::string(200000, 'x') + "\n" + std::string(70000, 'y'), output);
}

TEST(ExecuteTool, StopsChildrenThatOutliveTheDeadline)
{
    struct Case {
        const char* meaning;
        const char* script;
        const char* before;
    };
    // Each script prints the pid that must not survive, then "before".
    const Case cases[] = {
        {"sleeping child", "echo $$; echo before; exec sleep 600", "before"},
        {"grandchild holds the pipe after the child ended", "sleep 600 & echo $!; echo before", "before"},
        {"grandchild holds the pipe while the child waits", "sleep 600 & echo $!; echo before; wait", "before"},
    };
    for (const auto& c : cases) {
        std::string output;
        const Poco::Timestamp started;
        EXPECT_TRUE(runShellToDeadline(c.script, output)) << c.meaning;
        EXPECT_LT(started.elapsed(), kHangBound) << c.meaning;
        const auto newline = output.find('\n');
        ASSERT_NE(std::string::npos, newline) << c.meaning;
        EXPECT_EQ(std::string(c.before) + "\n", output.substr(newline + 1)) << c.meaning;
        EXPECT_TRUE(processEnded(output.substr(0, newline))) << c.meaning;
    }
}

TEST(ExecuteTool, GrandchildThatLeftTheGroupCannotHangTheCaller)
{
    std::string output;
    const Poco::Timestamp started;
    EXPECT_TRUE(runShellToDeadline("setsid sleep 600 & echo $!; echo before", output));
    EXPECT_LT(started.elapsed(), kHangBound);
    const auto newline = output.find('\n');
    ASSERT_NE(std::string::npos, newline);
    EXPECT_EQ("before\n", output.substr(newline + 1));
    // Out of the group's reach, it is the test's to end.
    ::kill(std::stoi(output.substr(0, newline)), SIGKILL);
}

TEST(ExecuteTool, ProgramThatCannotBeStartedIsAFailure)
{
    Poco::TemporaryFile notExecutable;
    {
        Poco::FileOutputStream file(notExecutable.path());
        file << "#!/bin/sh\necho never\n";
    }
    const std::string programs[] = {"/no/such/program", "ks-no-such-program-on-path", notExecutable.path(), ""};
    for (const auto& program : programs) {
        testsupport::LogCapture capture("error");
        std::string output = "previous";
        EXPECT_FALSE(executeTool(program, {}, {}, output)) << program;
        EXPECT_EQ("previous", output) << program;
        const auto texts = capture.texts();
        ASSERT_EQ(1u, texts.size()) << program;
        EXPECT_EQ(0u, texts[0].find("Version: Failed to create process \"" + program + "\"; error details: '"))
            << texts[0];
    }
}

TEST(ProcessWaitTimer, ReportsExitCodesAndNeverZeroForAKilledChild)
{
    Poco::Process::Args exits = {"-c", "exit 3"};
    Poco::ProcessHandle ended = Poco::Process::launch("/bin/sh", exits);
    EXPECT_EQ(3, ProcessWaitTimer(ended, kPatient).wait());

    // A child that shares our process group: only the child is stopped.
    const Poco::Timestamp started;
    Poco::ProcessHandle sleeper = Poco::Process::launch("/bin/sleep", {"600"});
    EXPECT_EQ(256 + SIGTERM, ProcessWaitTimer(sleeper).wait());
    EXPECT_LT(started.elapsed(), kHangBound);

    Poco::Pipe pipe;
    std::string output;
    Poco::ProcessHandle leader =
        tarvo::kestrin::launchInProcessGroup("sh", {"-c", "echo partial; exec sleep 600"}, {}, pipe);
    ProcessWaitTimer timer(leader, pipe, output);
    EXPECT_EQ(256 + SIGTERM, timer.wait());
    EXPECT_TRUE(timer.stopped());
    EXPECT_EQ("partial\n", output);
}

// Asked first, a program may clean up after itself (git removes its lock
// files); one that will not end is killed.
TEST(ProcessWaitTimer, AsksAChildToEndAtTheDeadlineAndKillsOneThatStaysOn)
{
    struct Case {
        const char* meaning;
        const char* script;
        int code;
        const char* output;
    };
    const Case cases[] = {
        {"cleans up when asked", "trap 'echo cleaned; exit 5' TERM; echo started; sleep 600 & wait", 5,
         "started\ncleaned\n"},
        {"ignores the request", "trap '' TERM; echo started; while :; do sleep 1; done", 256 + SIGKILL, "started\n"},
    };
    for (const auto& c : cases) {
        Poco::Pipe pipe;
        std::string output;
        Poco::ProcessHandle child = tarvo::kestrin::launchInProcessGroup("sh", {"-c", c.script}, {}, pipe);
        ProcessWaitTimer timer(child, pipe, output);
        const Poco::Timestamp started;
        EXPECT_EQ(c.code, timer.wait()) << c.meaning;
        EXPECT_LT(started.elapsed(), kHangBound) << c.meaning;
        EXPECT_TRUE(timer.stopped()) << c.meaning;
        EXPECT_EQ(c.output, output) << c.meaning;
    }
    Poco::Pipe pipe;
    std::string output;
    Poco::ProcessHandle quick = tarvo::kestrin::launchInProcessGroup("sh", {"-c", "exit 0"}, {}, pipe);
    ProcessWaitTimer timer(quick, pipe, output, kPatient);
    EXPECT_EQ(0, timer.wait());
    EXPECT_FALSE(timer.stopped());
}

TEST(ProcessWaitTimer, NoneOfOurDescriptorsReachTheChild)
{
    Poco::TemporaryFile file;
    Poco::FileOutputStream(file.path()) << "ours";
    const int inherited = ::open(file.path().c_str(), O_RDONLY); // deliberately without close-on-exec
    ASSERT_GE(inherited, 0);
    std::string output;
    EXPECT_TRUE(runShell("ls /proc/$$/fd | sort -n | tr '\\n' ' '", output));
    ::close(inherited);
    EXPECT_EQ("0 1 2 ", output) << "the shell's own descriptor for the listing aside";
}

TEST(ProcessWaitTimer, AProgramThatCannotBeStartedThrowsAFileExceptionAndADirectoryAPathException)
{
    testsupport::TempDirectory directory;
    directory.write("plain", "#!/bin/sh\necho never\n");
    directory.write("badinterpreter", "#!/no/such/interpreter\n");
    ::chmod((directory / "badinterpreter").c_str(), 0755);
    ::mkdir((directory / "folder").c_str(), 0755);
    for (const std::string& program : {directory / "plain", directory / "badinterpreter", directory / "folder",
                                       directory / "missing"}) {
        Poco::Pipe pipe;
        EXPECT_THROW((void)tarvo::kestrin::launchInProcessGroup(program, {}, {}, pipe), Poco::FileException) << program;
    }
    Poco::Pipe pipe;
    EXPECT_THROW((void)tarvo::kestrin::launchInProcessGroup("/bin/true", {}, {}, pipe, directory / "missing"),
                 Poco::PathNotFoundException);
}

TEST(ProcessWaitTimer, ReadsThePipeOfAPocoLaunchedChildWhileWaiting)
{
    Poco::Pipe pipe;
    Poco::Process::Args args = {"-c", "head -c 100000 /dev/zero; exit 4"};
    Poco::ProcessHandle child = Poco::Process::launch("/bin/sh", args, nullptr, &pipe, &pipe);
    std::string output;
    EXPECT_EQ(4, ProcessWaitTimer(child, pipe, output, kPatient).wait());
    EXPECT_EQ(100000u, output.size());
}

TEST(ProcessWaitTimer, ActsForAProcessAsRootOrForOneOfOurOwnUserOnly)
{
    EXPECT_EQ("the ids of the process are not known", tarvo::kestrin::whyNotStartedFor(ProcessCredentials()));
    const ProcessCredentials ours = ProcessCredentials::ofThisProcess();
    EXPECT_EQ("", tarvo::kestrin::whyNotStartedFor(ours));
    ProcessCredentials other = ours;
    other.realUid = ours.realUid + 1;
    if (::geteuid() == 0) {
        EXPECT_EQ("", tarvo::kestrin::whyNotStartedFor(other));
        return;
    }
    EXPECT_EQ("the process is another user's (uid " + std::to_string(other.realUid) + ") and we are not root",
              tarvo::kestrin::whyNotStartedFor(other));
    Poco::Pipe pipe;
    EXPECT_THROW((void)tarvo::kestrin::launchInProcessGroup("/bin/true", {}, {}, pipe, "", &other),
                 Poco::NoPermissionException);
}

TEST(ProcessWaitTimer, AChildStartedForAnotherUsersProcessHasItsIdsAndNoneOfOurVariables)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to take another user's ids";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const ProcessCredentials process = testsupport::nobodyCredentials();

    ASSERT_EQ(0, ::setenv("KS_OURS", "ours", 1));
    std::string output;
    EXPECT_TRUE(executeTool("/bin/sh", {"-c", "id -u; id -g; id -G; echo \"[$KS_OURS][$KS_GIVEN]\""},
                            {{"KS_GIVEN", "given"}, {"PATH", "/usr/bin:/bin"}}, output, kPatient, &process));
    ::unsetenv("KS_OURS");
    const std::string gid = std::to_string(nobody->pw_gid);
    EXPECT_EQ(std::to_string(nobody->pw_uid) + "\n" + gid + "\n" + gid + "\n[][given]\n", output);

    // Its directory is entered with its ids: one only we may enter is not.
    testsupport::TempDirectory ourOwn;
    ASSERT_EQ(0, ::chmod(ourOwn.path().c_str(), 0700));
    Poco::Pipe pipe;
    EXPECT_THROW((void)tarvo::kestrin::launchInProcessGroup("/bin/true", {}, {}, pipe, ourOwn.path(), &process),
                 Poco::PathNotFoundException);
}

} // namespace
