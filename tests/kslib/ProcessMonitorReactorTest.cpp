#include "EventsGeneratorFifoThread.h"
#include "KsCoreTestSupport.h"
#include "ProcessMonitorReactor.h"

#include <gtest/gtest.h>

using namespace tarvo::kestrin;
using kscoretest::grabbed;

TEST(ProcessMonitorReactor, KeepsACopyOfEachReportAndAnnouncesItInOrder)
{
    kscoretest::RecordingListener listener;
    EventGeneratorFifoThread fifo(listener);
    fifo.start();
    auto environment = std::make_shared<ProcessEnvironment>(ProcessEnvironment{{"HOME", "/root"}});
    {
        ProcessMonitorReactor reactor(&fifo);
        ProcessInformation first = grabbed("cc", "/usr/bin/cc", "/w", "cc -c a.c", environment);
        EXPECT_EQ(0u, reactor.doOnProcessFound(3, first));
        EXPECT_EQ(0u, reactor.doOnProcessFound(3, grabbed("ld", "/usr/bin/ld", "/w", "ld a.o")));
        EXPECT_EQ(0u, reactor.doOnProcessFound(3, grabbed("noexe", "", "", "")));
        while (listener.events().size() < 3)
            std::this_thread::yield();
        ASSERT_TRUE(fifo.stop(0));

        ASSERT_EQ(3u, reactor.grabbedCollection().size());
        const ProcessInformation& copy = *reactor.grabbedCollection().front();
        EXPECT_EQ(first.name, copy.name);
        EXPECT_EQ(first.pid, copy.pid);
        EXPECT_EQ("cc -c a.c", copy.cmdLine);
        EXPECT_EQ(environment, copy.environment) << "the environment is shared, not copied";
        EXPECT_EQ(nullptr, reactor.grabbedCollection().back()->environment);

        reactor.freeGrabbedCollection();
        EXPECT_TRUE(reactor.grabbedCollection().empty());
        EXPECT_EQ(2, environment.use_count()) << "only the test's two records hold it now";
    }
    const auto events = listener.events();
    ASSERT_EQ(3u, events.size());
    EXPECT_EQ("cc", events[0].processName);
    EXPECT_EQ("/usr/bin/cc", events[0].executablePath);
    EXPECT_EQ("ld", events[1].processName);
    EXPECT_EQ("noexe", events[2].processName);
    EXPECT_EQ("", events[2].executablePath);
}

TEST(ProcessMonitorReactor, WithoutAQueueProcessesAreKeptSilently)
{
    ProcessMonitorReactor reactor(nullptr);
    EXPECT_EQ(0u, reactor.doOnProcessFound(1, grabbed("cc", "/usr/bin/cc", "/w", "cc")));
    EXPECT_EQ(1u, reactor.grabbedCollection().size());
}
