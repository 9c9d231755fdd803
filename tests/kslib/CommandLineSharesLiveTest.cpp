// A made-up user's flood of long command lines, beside another made-up user's
// compile: whether a look at the processes, the kernel's announcements or the
// run keeps the lines, the flood is cut and the compile's line stays whole,
// and the cut notice names whose lines were cut. (Root would do as the second
// user, but the host's other root processes may be a flood of their own.)
#include "CutNotices.h"
#include "Eventually.h"
#include "ProcessListImplementation_Linux.h"
#include "ProcessMonitorReactor.h"
#include "SourceToolDefinitions.h"
#include "WaitingShells.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

using namespace tarvo::kestrin;

namespace {

const uid_t kFloodingUser = 70350;
const uid_t kBuildUser = 70351;
const int kFloodShells = 24;
// Under what a process keeps: each shell's line is whole until shared out.
const std::size_t kFloodLineBytes = 120000;
const std::size_t kBuildLineBytes = 60000;
const std::size_t kSmallCap = 4 * 1024 * 1024;

using testsupport::WaitingShells;

const auto kEveryAttribute = ProcessAttributesFlags(kAttrExePath | kAttrWorkingDir | kAttrCommandLine |
                                                    kAttrExpandCommandLine | kAttrEnvironment);

struct Keeper {
    // As the cut notice names it.
    const char* meaning;
    LinuxProcessList::Events events;
    std::size_t lookBytes;
    std::size_t runBytes;
};

const Keeper kKeepers[] = {
    {"one look at the processes", LinuxProcessList::Events::kNever, kSmallCap,
     ProcessMonitorReactor::kMaxKeptCommandLineBytes},
    {"the processes announced between two looks", LinuxProcessList::Events::kWhenPossible, kSmallCap,
     ProcessMonitorReactor::kMaxKeptCommandLineBytes},
    {"the run", LinuxProcessList::Events::kNever, procfs::kMaxWalkCommandLineBytes, kSmallCap},
};

// Takes a snapshot and keeps its records as the monitor does: each reported
// once, then skipped.
bool snapshotInto(LinuxProcessList& list, ProcessMonitorReactor& reactor)
{
    if (!core::error::succeeded(list.takeProcessesSnaphot(kEveryAttribute, MandatoryAttributesFlags(0))))
        return false;
    const std::unique_ptr<ProcessSnapshot> snapshot = list.getLastSnaphot();
    for (const auto& record : *snapshot) {
        (void)reactor.onProcessFound(1, *record);
        list.ignoreProcessEntry(*record);
    }
    return true;
}

} // namespace

TEST(CommandLineShares, AFloodOfOneUsersLongLinesLeavesAnotherUsersLineWhole)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root starts processes as another user";
    for (const Keeper& keeper : kKeepers) {
        SCOPED_TRACE(keeper.meaning);
        CutNotices::clear();
        LinuxProcessList list(testsupport::loadTraits(testsupport::defaultDefinitionsPath()), "/proc", 0,
                              keeper.events);
        list.setLookCommandLineBytes(keeper.lookBytes);
        ProcessMonitorReactor reactor(nullptr, keeper.runBytes);
        ASSERT_TRUE(core::error::succeeded(list.initialize()));
        // What ran before the test is reported first, as a run's first look does.
        ASSERT_TRUE(snapshotInto(list, reactor));
        if (keeper.events == LinuxProcessList::Events::kWhenPossible && !list.eventsActive()) {
            std::printf("no process events here: %s not tried\n", keeper.meaning);
            continue;
        }

        WaitingShells shells;
        for (int s = 0; s < kFloodShells; ++s)
            ASSERT_GT(shells.start(kFloodingUser, "flood", kFloodLineBytes), 0);
        const std::string buildMarker = "build-line-" + std::to_string(::getpid());
        const pid_t build = shells.start(kBuildUser, buildMarker, kBuildLineBytes);
        ASSERT_GT(build, 0);

        // The announcements of one look are shared: the next look waits
        // for all of them.
        if (keeper.events == LinuxProcessList::Events::kWhenPossible) {
            ASSERT_TRUE(testsupport::eventually([&] {
                for (pid_t pid : shells.pids)
                    if (!list.isAnnounced(pid))
                        return false;
                return true;
            }));
        }
        std::map<pid_t, const ProcessInformation*> kept;
        ASSERT_TRUE(testsupport::eventually([&] {
            if (!snapshotInto(list, reactor))
                return false;
            for (const auto& record : reactor.grabbedCollection())
                if (shells.pids.count(record->pid) != 0)
                    kept[record->pid] = record.get();
            return kept.size() == shells.pids.size();
        }));

        const ProcessInformation& buildKept = *kept.at(build);
        EXPECT_FALSE(buildKept.cmdLineCut);
        EXPECT_NE(std::string::npos, buildKept.cmdLine.find(buildMarker));
        EXPECT_GT(buildKept.cmdLine.size(), kBuildLineBytes);
        int floodCut = 0;
        for (const auto& record : kept)
            floodCut += record.first != build && record.second->cmdLineCut ? 1 : 0;
        EXPECT_GT(floodCut, 0);
        std::vector<std::string> told;
        // Other users on the host may be cut too, by their own floods.
        for (const CutNotice& notice : CutNotices::all())
            if (notice.uid == kFloodingUser || notice.uid == kBuildUser)
                told.push_back(notice.whose + ": " + notice.cap);
        EXPECT_EQ(std::vector<std::string>{"uid " + std::to_string(kFloodingUser) +
                                           ": the 4 MiB of command lines " + keeper.meaning + " keeps"},
                  told)
            << "the flood's user told once, the build's never";
    }
    CutNotices::clear();
}
