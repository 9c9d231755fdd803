// The Linux process list fed by the kernel's process events, beside the one
// that walks /proc: the same records either way, and a walk wherever the
// events cannot be trusted.
#include "ProcessListImplementation_Linux.h"
#include "ProcessEvents_Linux.h"

#include "Eventually.h"
#include "LinuxProcTree.h"
#include "ProcessListTestSupport.h"

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>
#include <thread>

using namespace tarvo::kestrin;
using namespace proclisttest;

namespace {

const auto kNoSafetyWalk = std::chrono::hours(24);

// A list on this host's /proc, where cat is a tool (read whole either way);
// null when events were asked for and this host cannot give them (no
// privilege, a PID namespace of its own).
std::unique_ptr<LinuxProcessList> hostList(LinuxProcessList::Events events)
{
    auto traits = makeTraitsInfo({makeTraits("Cat", std::make_shared<ScriptedExpander>("cat"),
                                             std::make_shared<NameMatcher>("cat"))});
    auto list = std::make_unique<LinuxProcessList>(traits, "/proc", LinuxProcessList::defaultKeptStatLimit(), events,
                                                   kNoSafetyWalk);
    EXPECT_EQ(list->initialize(), 0u);
    if (events == LinuxProcessList::Events::kWhenPossible && !list->eventsActive())
        return nullptr;
    EXPECT_FALSE(take(*list).empty()) << "the first snapshot walks";
    return list;
}

using testsupport::eventually;

// Takes snapshots until one holds pid; the child lives until then.
std::shared_ptr<ProcessInformation> awaitInSnapshot(LinuxProcessList& list, pid_t pid)
{
    std::shared_ptr<ProcessInformation> found;
    eventually([&] { return (found = find(take(list), pid)) != nullptr; });
    return found;
}

// Drops CAP_NET_ADMIN from the calling thread's effective set only.
bool dropNetAdmin()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    data[CAP_NET_ADMIN / 32].effective &= ~(1u << (CAP_NET_ADMIN % 32));
    return ::syscall(SYS_capset, &header, data) == 0;
}

} // namespace

class LinuxProcessListSources : public testing::TestWithParam<LinuxProcessList::Events> {};

INSTANTIATE_TEST_SUITE_P(Sources, LinuxProcessListSources,
                         testing::Values(LinuxProcessList::Events::kWhenPossible, LinuxProcessList::Events::kNever),
                         [](const testing::TestParamInfo<LinuxProcessList::Events>& info) {
                             return info.param == LinuxProcessList::Events::kNever ? "Walks" : "Events";
                         });

TEST_P(LinuxProcessListSources, ReportANewChildWithItsOwnCommandLineAndEnvironment)
{
    auto list = hostList(GetParam());
    if (!list)
        GTEST_SKIP() << "no process events on this host";
    Child child({"/bin/cat", "-"}, {"KS_SOURCE=1"}, "/");
    const auto found = awaitInSnapshot(*list, child.pid());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "cat");
    EXPECT_EQ(found->rawCmdLine, "/bin/cat - ");
    EXPECT_EQ(found->exePath, realPath("/bin/cat"));
    EXPECT_EQ(found->exeIdentity, identityOf("/bin/cat"));
    EXPECT_EQ(found->workingDir, "/");
    ASSERT_TRUE(found->environment);
    EXPECT_EQ(found->environment->at("KS_SOURCE"), "1");

    // Until the skip lists hide it, every snapshot hands it over again.
    EXPECT_TRUE(find(take(*list), child.pid()));
    list->ignoreProcessEntry(*found);
    EXPECT_FALSE(find(take(*list), child.pid()));
}

TEST(LinuxProcessListEvents, AProcessThatEndedBeforeTheSnapshotIsStillReported)
{
    auto list = hostList(LinuxProcessList::Events::kWhenPossible);
    if (!list)
        GTEST_SKIP() << "no process events on this host";
    pid_t pid = 0;
    {
        Child child({"/bin/cat", "-", "short-lived"}, {}, "/");
        pid = child.pid();
        ASSERT_TRUE(eventually([&] { return list->isAnnounced(pid); }));
    } // killed and reaped
    const auto found = find(take(*list), pid);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->rawCmdLine, "/bin/cat - short-lived ");
    // Its end is announced too (asynchronously): from then on it is gone.
    EXPECT_TRUE(eventually([&] { return !find(take(*list), pid); }));
}

// Execs and ends come on sockets of their own, merged by the kernel's
// stamps: an end waits until the exec before it was taken.
TEST(LinuxProcessListEvents, EndsAndExecsAreHandedOnInTheKernelsOrder)
{
    struct Case {
        const char* what;
        std::vector<TakenEvent> execs;
        std::deque<TakenEvent> exits;
        std::uint64_t bound;
        std::string order;
        std::size_t waiting;
    };
    const Case cases[] = {
        {"an exec, then its end", {{10, 1, true}}, {{12, 1, false}}, 20, "+1 -1", 0},
        {"an end stamped after every exec taken waits", {{10, 1, true}}, {{15, 2, false}}, 10, "+1", 1},
        {"a pid ended and taken again", {{8, 1, true}}, {{5, 1, false}}, 8, "-1 +1", 0},
        {"stamps of two processors", {{9, 2, true}, {7, 1, true}}, {{11, 1, false}, {6, 3, false}}, 9, "-3 +1 +2", 1},
        {"nothing taken, nothing due", {}, {{6, 3, false}}, 0, "", 1},
    };
    for (const Case& c : cases) {
        std::deque<TakenEvent> exits = c.exits;
        std::string order;
        for (const TakenEvent& event : inKernelOrder(c.execs, exits, c.bound))
            order += (order.empty() ? "" : " ") + std::string(event.exec ? "+" : "-") + std::to_string(event.pid);
        EXPECT_EQ(order, c.order) << c.what;
        EXPECT_EQ(exits.size(), c.waiting) << c.what;
    }
}

TEST(LinuxProcessListEvents, LostEventsAreMadeUpByTheNextWalk)
{
    auto list = hostList(LinuxProcessList::Events::kWhenPossible);
    if (!list)
        GTEST_SKIP() << "no process events on this host";
    list->setEventsDropped(true);
    Child child({"/bin/cat", "-", "while-lost"}, {}, "/");
    EXPECT_FALSE(find(take(*list), child.pid())) << "nothing walks while events are trusted";
    list->setEventsDropped(false);
    const auto found = find(take(*list), child.pid());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->rawCmdLine, "/bin/cat - while-lost ");
}

TEST(LinuxProcessListEvents, WithoutThePrivilegeOrOnAnotherProcTreeSnapshotsWalk)
{
    std::thread unprivileged([] {
        ASSERT_TRUE(dropNetAdmin());
        LinuxProcessList list(makeTraitsInfo());
        ASSERT_EQ(list.initialize(), 0u);
        EXPECT_FALSE(list.eventsActive());
        Child child({"/bin/cat", "-", "unprivileged"}, {}, "/");
        const auto found = find(take(list), child.pid());
        ASSERT_TRUE(found) << "found by the walk";
        EXPECT_EQ(found->rawCmdLine, "/bin/cat - unprivileged ");
    });
    unprivileged.join();

    // The events number processes as this host's /proc does, not a copy's.
    LinuxProcTree tree;
    tree.add(400, "tool", 'S', 0, std::string("tool\0", 5));
    LinuxProcessList copy(makeTraitsInfo(), tree.root());
    ASSERT_EQ(copy.initialize(), 0u);
    EXPECT_FALSE(copy.eventsActive());
    EXPECT_EQ(take(copy).size(), 1u);
}
