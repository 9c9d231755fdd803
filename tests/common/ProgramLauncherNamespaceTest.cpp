// What a program run as root's probe sees of its own PID namespace: its own
// processes under /proc, by the numbers it knows them by, while the /proc of
// the reporter stays the host's.
#include "NobodyCredentials.h"
#include "ProgramLauncher.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include <unistd.h>

using tarvo::kestrin::LaunchRequest;
using tarvo::kestrin::ProcessCredentials;
using tarvo::kestrin::runProgram;

namespace {

// Arguments: a marker. Answers whether /proc/self is the program's own pid
// and whether /proc/<its pid> is the program (its command line holds the
// marker).
const char* const kOwnProc = R"(
my $marker = $ARGV[0];
open(my $line, '<', "/proc/$$/cmdline") or die "no /proc/$$: $!";
my $text = do { local $/; <$line> };
print readlink('/proc/self') eq $$ ? 'self' : 'other', ' ', index($text, $marker) >= 0 ? 'mine' : 'another', "\n";
)";

std::string procSelf()
{
    char target[PATH_MAX] = {};
    const ssize_t length = ::readlink("/proc/self", target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : "";
}

TEST(ProgramLauncherNamespace, AProbeReadsItsOwnProcessesInProc)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a PID namespace of the probe's own needs root";
    const ProcessCredentials user = testsupport::userOfItsOwn(70501);
    const ProcessCredentials roots = ProcessCredentials::ofThisProcess();
    for (const ProcessCredentials* process : {&user, &roots}) {
        const std::string marker = "ks-own-proc-" + std::to_string(process->realUid);
        LaunchRequest request;
        request.program = "/usr/bin/perl";
        request.arguments = {"-e", kOwnProc, marker};
        request.actingFor = process;
        EXPECT_EQ("self mine\n", runProgram(request).output) << "for uid " << process->realUid;
    }
    // The probe's /proc went with it.
    EXPECT_EQ(std::to_string(::getpid()), procSelf());
}

} // namespace
