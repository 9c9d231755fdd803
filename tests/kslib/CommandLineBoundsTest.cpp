// What processes hold in their argument lists costs the reporter a bounded
// amount of memory: each line is read and kept up to its cap, all lines
// together up to theirs, and a cut is marked on the record and said once.
#include "ChildAnswer.h"
#include "LogCapture.h"
#include "OwnMemoryFigures.h"
#include "ProcessListImplementation_Linux.h"
#include "ProcessMonitorReactor.h"
#include "SourceToolDefinitions.h"
#include "WaitingShells.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

using namespace tarvo::kestrin;

namespace {

// The reporter's whole peak may grow by this much over its baseline,
// whatever other users run.
const long kMemoryGoalKb = 256 * 1024;

const int kProcesses = 300;
const int kArguments = 380;
const std::size_t kArgumentBytes = 5000;

// The user whose 300 shells hold nearly 2 MB of arguments each. Where the
// test is root they are not root's: root's share of a look is what the
// other tests on this host that watch root's own processes judge.
const uid_t kFloodingUser = 70370;

class LongArgumentLists : public testsupport::WaitingShells {
public:
    LongArgumentLists()
    {
        const std::vector<std::string> texts = arguments("", (kArguments - 1) * kArgumentBytes, kArgumentBytes);
        for (int p = 0; p < kProcesses; ++p)
            start(kFloodingUser, texts);
    }
};

const auto kEveryAttribute = ProcessAttributesFlags(kAttrExePath | kAttrWorkingDir | kAttrCommandLine |
                                                    kAttrExpandCommandLine | kAttrEnvironment);

// In a forked child, so that its peak is the work's alone: one walk of the
// host and every record kept as the analysis keeps them. The child starts
// the shells itself, so that they are the walk's own subjects, which what
// other users' stuck processes on the host spent never refuses. Answers how
// many shells ran, the peak's growth in kB, how many of the shells' records
// were read, cut and within the cap, then each log text that tells of a cut
// line.
std::string snapshotAndKeepInChild()
{
    return testsupport::answerOfChild([]() -> std::string {
        const LongArgumentLists shells;
        testsupport::LogCapture capture("warning");
        testsupport::resetPeakResident();
        const long before = testsupport::procSelfValue("status", "VmRSS:");
        std::size_t read = 0, cut = 0, withinCap = 0;
        {
            LinuxProcessList list(testsupport::loadTraits(testsupport::defaultDefinitionsPath()), "/proc", 0,
                                  LinuxProcessList::Events::kNever);
            ProcessMonitorReactor reactor(nullptr);
            if (!core::error::succeeded(list.initialize()) ||
                !core::error::succeeded(list.takeProcessesSnaphot(kEveryAttribute, MandatoryAttributesFlags(0))))
                return std::string("no snapshot");
            const std::unique_ptr<ProcessSnapshot> snapshot = list.getLastSnaphot();
            for (const auto& record : *snapshot)
                (void)reactor.onProcessFound(1, *record);
            for (const auto& kept : reactor.grabbedCollection()) {
                if (shells.pids.count(kept->pid) == 0)
                    continue;
                ++read;
                cut += kept->cmdLineCut ? 1 : 0;
                withinCap += kept->cmdLine.size() <= kMaxCommandLineBytes ? 1 : 0;
            }
        }
        std::ostringstream answer;
        answer << shells.pids.size() << ' ' << testsupport::procSelfValue("status", "VmHWM:") - before << ' ' << read << ' ' << cut << ' '
               << withinCap << '\n';
        for (const std::string& text : capture.texts())
            if (text.find(" was cut at ") != std::string::npos)
                answer << text << '\n';
        return answer.str();
    });
}

} // namespace

TEST(CommandLineBounds, ThreeHundredArgumentListsOfTwoMegabytesStayWithinTheMemoryGoal)
{
    const std::string text = snapshotAndKeepInChild();
    std::istringstream answer(text);
    long peakGrowthKb = -1;
    std::size_t shells = 0, read = 0, cut = 0, withinCap = 0;
    answer >> shells >> peakGrowthKb >> read >> cut >> withinCap;
    ASSERT_EQ(std::size_t(kProcesses), shells) << text;
    ASSERT_GE(peakGrowthKb, 0) << text;
    if (testsupport::kPeaksMeaningful) {
        EXPECT_LE(peakGrowthKb, kMemoryGoalKb);
    }
    EXPECT_EQ(std::size_t(kProcesses), read) << "every shell is still reported";
    EXPECT_EQ(std::size_t(kProcesses), cut) << "and marked";
    EXPECT_EQ(std::size_t(kProcesses), withinCap);

    std::vector<std::string> capLines;
    std::string line;
    std::getline(answer, line);
    while (std::getline(answer, line))
        capLines.push_back(line);
    ASSERT_EQ(1u, capLines.size()) << "said once";
    EXPECT_EQ(0u, capLines[0].find("The command line of process sh(")) << capLines[0];
}
