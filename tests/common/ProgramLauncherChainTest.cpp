// A program that leaves a deep chain of processes behind, each leading a
// session of its own and ignoring SIGTERM, each the parent of the next:
// nothing of it is left once runProgram returns, whether the program ended
// by itself or at the bound while the chain still grew.
#include "Eventually.h"
#include "LoadProofBounds.h"
#include "MarkedProcesses.h"
#include "NobodyCredentials.h"
#include "ProgramLauncher.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include <unistd.h>

using tarvo::kestrin::kProgramTimeoutMs;
using tarvo::kestrin::LaunchOutcome;
using tarvo::kestrin::LaunchRequest;
using tarvo::kestrin::ProcessCredentials;
using tarvo::kestrin::runProgram;

namespace {

// Deep enough that a launcher sweeping orphans as it finds them leaves most
// of the chain alive, short enough to fork in a few seconds.
const int kDepth = 300;

// Arguments: the marker, the depth, and the level held until the link there
// is asked to end (SIGTERM), when it grows the chain on (0: never held). The
// program answers "whole" once the deepest link is there, and ends.
const char* const kChain = R"(
use POSIX ();
my (undef, $depth, $hold) = @ARGV;
$SIG{TERM} = 'IGNORE';
pipe(my $reader, my $writer) or die;
my $top = $$;
my $level = 1;
for (; $level <= $depth; ++$level) {
    if ($level == $hold) {
        my $asked = 0;
        POSIX::sigprocmask(POSIX::SIG_BLOCK(), POSIX::SigSet->new(POSIX::SIGTERM()));
        $SIG{TERM} = sub { $asked = 1 };
        POSIX::sigsuspend(POSIX::SigSet->new()) until $asked;
        $SIG{TERM} = 'IGNORE';
    }
    my $pid = fork;
    last unless defined $pid;
    if ($pid) {
        if ($$ == $top) {
            close $writer;
            sysread($reader, my $end, 1);
            print $end eq 'x' ? "whole\n" : "broken\n";
            exit 0;
        }
        sleep while 1;
    }
    POSIX::setsid();
}
syswrite $writer, $level > $depth ? 'x' : 'f';
sleep while 1;
)";

TEST(ProgramLauncherChain, ADeepChainOfSessionsThatIgnoreTheRequestLeavesNothingAlive)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act for another user";
    // A user of its own, so that the chain counts against no other test's
    // processes; modest limits would not let it start the chain.
    ProcessCredentials process = testsupport::userOfItsOwn(70100);
    process.limits = tarvo::kestrin::ownResourceLimits();
    struct Case {
        const char* meaning;
        std::string hold;
        long timeoutMs;
        bool stopped;
    };
    const Case cases[] = {
        {"the program ended once the chain was whole", "0", testsupport::kBoundNoLoadReachesMs, false},
        {"the chain grew on when asked at the bound", std::to_string(kDepth / 2), kProgramTimeoutMs, true},
    };
    for (const auto& c : cases) {
        const std::string marker = "ks-chain-" + c.hold + "-" + std::to_string(::getpid());
        LaunchRequest request;
        request.program = "perl";
        request.arguments = {"-e", kChain, marker, std::to_string(kDepth), c.hold};
        request.actingFor = &process;
        request.timeoutMs = c.timeoutMs;
        const LaunchOutcome outcome = runProgram(request);
        EXPECT_EQ(c.stopped, outcome.stopped) << c.meaning;
        if (!c.stopped) {
            EXPECT_EQ("whole\n", outcome.output) << c.meaning;
        }
        EXPECT_EQ(0u, testsupport::processesMarked(marker).size()) << c.meaning;
        // What a failed run left is not left to the next test.
        EXPECT_TRUE(testsupport::eventually([&] {
            const auto left = testsupport::processesMarked(marker);
            for (const pid_t pid : left)
                ::kill(pid, SIGKILL);
            return left.empty();
        }));
    }
}

} // namespace
