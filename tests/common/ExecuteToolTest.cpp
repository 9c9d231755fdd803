// Runs real child programs through executeTool.
#include "KsUtils.h"
#include "LoadProofBounds.h"
#include "LogCapture.h"
#include "MarkedProcesses.h"
#include "NobodyCredentials.h"
#include "ProcEntry.h"
#include "ProgramLauncher.h"
#include "TempDirectory.h"

#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Pipe.h>
#include <Poco/Process.h>
#include <Poco/TemporaryFile.h>
#include <Poco/Thread.h>
#include <Poco/Timestamp.h>

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using tarvo::kestrin::ProcessCredentials;
using tarvo::kestrin::core::utils::executeTool;

namespace {

// Children meant to be killed sleep far longer than a wait that ends at the
// deadline could last; a hung wait would last the whole sleep.
const Poco::Timestamp::TimeDiff kHangBound = 300 * 1000 * 1000;

bool runShell(const std::string& script, std::string& output,
              const std::map<std::string, std::string>& environment = {}, long timeoutMs = testsupport::kBoundNoLoadReachesMs)
{
    return executeTool("sh", {"-c", script}, environment, output, timeoutMs);
}

// A sleep marked by its argument ($KS_MARK, 600 seconds and a fraction that
// names the case), found again from here by that mark: as root the child runs
// in a PID namespace of its own, where its pid is another number.
#define KS_MARKED_SLEEP "exec sleep \"$KS_MARK\""
// Leaves the marked sleep behind, holding the output pipe (its standard
// error).
#define KS_LEAVE_SLEEP(launcher) launcher "sh -c '" KS_MARKED_SLEEP " >/dev/null' & "

std::string markFor(int number)
{
    return "600.0" + std::to_string(::getpid()) + std::to_string(number);
}

// Scripts that must outlive the deadline get the real one.
bool runShellToDeadline(const std::string& script, const std::string& mark, std::string& output)
{
    return runShell(script, output, {{"KS_MARK", mark}}, tarvo::kestrin::kProgramTimeoutMs);
}

// True when no process marked is alive (each gone, or a zombie waiting for
// its new parent); waits, bounded only against a hang, for a killed process
// to be scheduled and die.
bool markedEnded(const std::string& mark)
{
    for (int attempt = 0; attempt < 6000; ++attempt) {
        bool alive = false;
        for (const pid_t pid : testsupport::processesMarked(mark)) {
            const std::string line = testsupport::readProcEntry("/proc/" + std::to_string(pid) + "/stat");
            const auto close = line.rfind(')');
            alive = alive || (close != std::string::npos && line.size() > close + 2 && line[close + 2] != 'Z');
        }
        if (!alive)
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
    EXPECT_TRUE(executeTool("ks-probe-tool", {}, {{"PATH", dir.path() + ":/usr/bin:/bin"}}, output, testsupport::kBoundNoLoadReachesMs));
    EXPECT_EQ("found me\n", output);
}

TEST(ExecuteTool, ChildReadsDevNullAndLeadsItsOwnSession)
{
    std::string output;
    EXPECT_TRUE(runShell("readlink /proc/self/fd/0; read -r pid comm state parent group session rest </proc/self/stat; "
                         "test \"$group $session\" = \"$pid $pid\" && echo leader",
                         output));
    EXPECT_EQ("/dev/null\nleader\n", output);
}

// The pipe holds as much as is kept: the child must not block on it, and what
// comes beyond is read and dropped.
TEST(ExecuteTool, ReadsMoreThanAPipeHoldsAndKeepsTheFirstPart)
{
    std::string output;
    EXPECT_TRUE(runShell("head -c 40000 /dev/zero | tr '\\0' x; echo; head -c 70000 /dev/zero | tr '\\0' y >&2",
                         output));
    EXPECT_EQ(std::string(40000, 'x') + "\n" + std::string(64 * 1024 - 40001, 'y'), output);
}

TEST(ExecuteTool, StopsChildrenThatOutliveTheDeadline)
{
    struct Case {
        const char* meaning;
        const char* script;
        const char* before;
    };
    // Each script prints "before" and leaves the marked sleep, which must not
    // survive.
    const Case cases[] = {
        {"sleeping child", "echo before; " KS_MARKED_SLEEP, "before"},
        {"grandchild holds the pipe after the child ended", KS_LEAVE_SLEEP("") "echo before", "before"},
        {"grandchild holds the pipe while the child waits", "sh -c 'echo before; " KS_MARKED_SLEEP "' & wait",
         "before"},
    };
    int number = 0;
    for (const auto& c : cases) {
        const std::string mark = markFor(++number);
        std::string output;
        const Poco::Timestamp started;
        EXPECT_TRUE(runShellToDeadline(c.script, mark, output)) << c.meaning;
        EXPECT_LT(started.elapsed(), kHangBound) << c.meaning;
        EXPECT_EQ(std::string(c.before) + "\n", output) << c.meaning;
        EXPECT_TRUE(markedEnded(mark)) << c.meaning;
    }
}

TEST(ExecuteTool, GrandchildThatLeftTheGroupCannotHangTheCallerOrOutliveTheRun)
{
    const std::string mark = markFor(0);
    std::string output;
    const Poco::Timestamp started;
    EXPECT_TRUE(runShellToDeadline(KS_LEAVE_SLEEP("setsid ") "echo before", mark, output));
    EXPECT_LT(started.elapsed(), kHangBound);
    EXPECT_EQ("before\n", output);
    EXPECT_TRUE(markedEnded(mark));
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

TEST(ExecuteTool, NoneOfOurDescriptorsReachTheChild)
{
    Poco::TemporaryFile file;
    Poco::FileOutputStream(file.path()) << "ours";
    const int inherited = ::open(file.path().c_str(), O_RDONLY); // deliberately without close-on-exec
    ASSERT_GE(inherited, 0);
    std::string output;
    // No pipeline: while its parts start, the shell holds their pipes.
    EXPECT_TRUE(runShell("ls /proc/$$/fd", output));
    ::close(inherited);
    EXPECT_EQ("0\n1\n2\n", output);
}

TEST(ExecuteTool, AChildStartedForAnotherUsersProcessHasItsIdsAndNoneOfOurVariables)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to take another user's ids";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const ProcessCredentials process = testsupport::nobodyCredentials();

    ASSERT_EQ(0, ::setenv("KS_OURS", "ours", 1));
    std::string output;
    EXPECT_TRUE(executeTool("/bin/sh", {"-c", "id -u; id -g; id -G; echo \"[$KS_OURS][$KS_GIVEN]\""},
                            {{"KS_GIVEN", "given"}, {"PATH", "/usr/bin:/bin"}}, output, testsupport::kBoundNoLoadReachesMs, &process));
    ::unsetenv("KS_OURS");
    const std::string gid = std::to_string(nobody->pw_gid);
    EXPECT_EQ(std::to_string(nobody->pw_uid) + "\n" + gid + "\n" + gid + "\n[][given]\n", output);
}

} // namespace
