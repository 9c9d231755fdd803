// The resource limits a program runs with: those of the process it runs for,
// as the monitor read them, modest ones where they are unknown, and ours
// only when it runs for the reporter itself.
#include "ChildAnswer.h"
#include "LinuxProcTree.h"
#include "LogCapture.h"
#include "NobodyCredentials.h"
#include "ProgramLauncher.h"
#include "ResourceLimits.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>

#include <fcntl.h>
#include <linux/capability.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarvo::kestrin;

namespace {

// The shell's soft and hard limits of descriptors and processes.
const char* const kPrintLimits = "ulimit -Sn; ulimit -Hn; ulimit -Sp; ulimit -Hp";

std::string printed(rlim_t value)
{
    return value == RLIM_INFINITY ? "unlimited" : std::to_string(value);
}

std::string printed(const ResourceLimits& limits)
{
    return printed(limits.values[RLIMIT_NOFILE].rlim_cur) + "\n" + printed(limits.values[RLIMIT_NOFILE].rlim_max) +
           "\n" + printed(limits.values[RLIMIT_NPROC].rlim_cur) + "\n" +
           printed(limits.values[RLIMIT_NPROC].rlim_max) + "\n";
}

// Users of the tests' own, so that the processes of other tests, which count
// against a user's limit, cannot make a start fail.
const uid_t kLoweredUser = 70101;
const uid_t kUnreadUser = 70102;
const uid_t kClampedUser = 70500;

// Drops CAP_SYS_RESOURCE from the calling process's effective set, as root
// runs in many containers.
bool dropSysResource()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    data[CAP_TO_INDEX(CAP_SYS_RESOURCE)].effective &= ~CAP_TO_MASK(CAP_SYS_RESOURCE);
    return ::syscall(SYS_capset, &header, data) == 0;
}

// A process with lowered limits, waiting on its standard input.
class LoweredProcess {
public:
    LoweredProcess()
    {
        int input[2];
        int exec[2];
        if (::pipe(input) != 0 || ::pipe2(exec, O_CLOEXEC) != 0)
            return;
        const rlimit files{200, 300};
        const rlimit processes{150, 250};
        _pid = ::fork();
        if (_pid == 0) {
            ::dup2(input[0], 0);
            if (::setrlimit(RLIMIT_NOFILE, &files) == 0 && ::setrlimit(RLIMIT_NPROC, &processes) == 0 &&
                ::setgroups(0, nullptr) == 0 && ::setgid(kLoweredUser) == 0 && ::setuid(kLoweredUser) == 0)
                ::execl("/bin/sh", "sh", "-c", "read line", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(input[0]);
        _input = input[1];
        ::close(exec[1]);
        // The pipe closes at the exec: the process is the shell from then on.
        char byte;
        while (::read(exec[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::close(exec[0]);
    }
    ~LoweredProcess()
    {
        ::close(_input);
        if (_pid > 0) {
            ::kill(_pid, SIGKILL);
            ::waitpid(_pid, nullptr, 0);
        }
    }
    LoweredProcess(const LoweredProcess&) = delete;
    LoweredProcess& operator=(const LoweredProcess&) = delete;

    pid_t pid() const { return _pid; }

private:
    pid_t _pid = -1;
    int _input = -1;
};

TEST(ProgramLauncherLimits, AProgramHasTheLimitsOfTheProcessItRunsFor)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act for another user";
    const LoweredProcess lowered;
    ASSERT_GT(lowered.pid(), 0);
    proclisttest::LinuxProcessList list(proclisttest::makeTraitsInfo());
    const auto record = proclisttest::find(proclisttest::take(list), lowered.pid());
    ASSERT_TRUE(record);
    const ProcessCredentials captured = record->credentials;
    ASSERT_EQ(kLoweredUser, captured.realUid);
    const ProcessCredentials unread = testsupport::userOfItsOwn(kUnreadUser);

    struct Case {
        const char* meaning;
        const ProcessCredentials* actingFor;
        std::string limits;
    };
    const Case cases[] = {
        {"the process's own, as captured", &captured, "200\n300\n150\n250\n"},
        {"unknown: modest ones, never ours", &unread, printed(modestResourceLimits())},
        {"for the reporter itself: ours", nullptr, printed(ownResourceLimits())},
    };
    for (const auto& c : cases) {
        LaunchRequest request;
        request.program = "sh";
        request.arguments = {"-c", kPrintLimits};
        request.actingFor = c.actingFor;
        EXPECT_EQ(c.limits, runProgram(request).output) << c.meaning;
    }
}

// A reporter that may not raise a hard limit (a lower one of its own, no
// CAP_SYS_RESOURCE) gives the program the most it may and runs it, saying so
// once; with the capability it gives the process's limits whatever its own.
TEST(ProgramLauncherLimits, ALimitTheReporterCannotGiveIsLoweredNeverRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act for another user";
    ProcessCredentials process = testsupport::userOfItsOwn(kClampedUser);
    process.limits = ownResourceLimits();
    process.limits.values[RLIMIT_NOFILE] = {1000, 2000};
    process.limits.values[RLIMIT_NPROC] = {150, 250};
    struct Case {
        const char* meaning;
        bool dropCapability;
        std::string answer;
    };
    const Case cases[] = {
        {"without CAP_SYS_RESOURCE: lowered to our hard limit", true, "400\n400\n150\n250\n|1 warning"},
        {"with it: the process's own", false, "1000\n2000\n150\n250\n|0 warning"},
    };
    // Many containers give root no CAP_SYS_RESOURCE: then only the first
    // case can be asked.
    const bool capable = mayRaiseHardLimits();
    for (const auto& c : cases) {
        if (!c.dropCapability && !capable)
            continue;
        EXPECT_EQ(c.answer, testsupport::answerOfChild([&] {
                      const rlimit files{300, 400};
                      if (::setrlimit(RLIMIT_NOFILE, &files) != 0 || (c.dropCapability && !dropSysResource()))
                          return std::string("cannot prepare");
                      testsupport::LogCapture capture("warning");
                      LaunchRequest request;
                      request.program = "sh";
                      request.arguments = {"-c", kPrintLimits};
                      request.actingFor = &process;
                      std::string output;
                      try {
                          for (int run = 0; run < 2; ++run)
                              output = runProgram(request).output;
                      } catch (const std::exception& e) {
                          return std::string("refused: ") + e.what();
                      }
                      return output + "|" + std::to_string(capture.messages().size()) + " warning";
                  }))
            << c.meaning;
    }
}

TEST(ProgramLauncherLimits, ReadsEveryLimitOfTheProcessOrNone)
{
    const std::string header = "Limit                     Soft Limit           Hard Limit           Units     \n";
    std::string whole = header;
    const char* const names[] = {"Max cpu time",        "Max file size",     "Max data size",
                                 "Max stack size",      "Max core file size", "Max resident set",
                                 "Max processes",       "Max open files",    "Max locked memory",
                                 "Max address space",   "Max file locks",    "Max pending signals",
                                 "Max msgqueue size",   "Max nice priority", "Max realtime priority",
                                 "Max realtime timeout"};
    for (int resource = 0; resource < kResourceCount; ++resource) {
        std::string line = names[resource];
        line.resize(26, ' ');
        line += resource == RLIMIT_NOFILE ? "1024                 unlimited            files     \n"
                                          : std::to_string(resource) + "                    " +
                                                std::to_string(100 + resource) + "                  units\n";
        whole += line;
    }
    const ResourceLimits read = parseProcLimits(whole);
    ASSERT_TRUE(read.known);
    EXPECT_EQ(1024u, read.values[RLIMIT_NOFILE].rlim_cur);
    EXPECT_EQ(RLIM_INFINITY, read.values[RLIMIT_NOFILE].rlim_max);
    EXPECT_EQ(static_cast<rlim_t>(RLIMIT_NPROC), read.values[RLIMIT_NPROC].rlim_cur);
    EXPECT_EQ(static_cast<rlim_t>(100 + RLIMIT_RTTIME), read.values[RLIMIT_RTTIME].rlim_max);

    const std::size_t openFiles = whole.find("Max open files");
    const std::string withoutOpenFiles = whole.erase(openFiles, whole.find('\n', openFiles) + 1 - openFiles);
    for (const std::string& partial : {header, withoutOpenFiles, std::string("Max open files  many  many\n")})
        EXPECT_FALSE(parseProcLimits(partial).known) << partial;
}

} // namespace
