// How the Solaris process list walks /proc: what it skips, what it reads of
// skipped processes, and what it reports when it cannot read.
#include "ProcessListImplementation_Solaris10.h"

#include "LogCapture.h"
#include "ProcessListTestSupport.h"
#include "SolarisProcTree.h"

#include <Poco/Bugcheck.h>
#include <Poco/Exception.h>
#include <Poco/File.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>

using namespace tarvo::kestrin;
using namespace tarvo::kestrin::solaris;
using namespace proclisttest;

TEST_P(SolarisProcessList, WalkSkipsWhatIsNoProcessAndGoesOnAfterAVanishedOne)
{
    testsupport::LogCapture capture("debug");
    tree.addOther("self");
    // Neither "self" nor "0012" is listed in the snapshot, even though "0012" is made of digits.
    tree.addOther("0012");
    tree.add(process32(10, {"a"}));
    tree.addVanished(11);
    FakeProcess broken = process32(12, {"b"});
    // A psinfo file shorter than the structure counts as an unreadable record rather than a
    // vanished process.
    broken.shortPsinfo = true;
    tree.add(broken);
    tree.add(process32(13, {"c"}));

    auto byPid = snapshot();
    std::vector<pid_t> pids;
    for (const auto& item : byPid)
        pids.push_back(item.first);
    EXPECT_EQ(pids, (std::vector<pid_t>{10, 13}));

    std::vector<std::string> errors;
    std::vector<std::string> debug;
    for (const auto& message : capture.messages())
        (message.getPriority() == Poco::Message::PRIO_ERROR ? errors : debug).push_back(message.getText());
    // The vanished process is normal; the unreadable record is not.
    EXPECT_EQ(errors, (std::vector<std::string>{"Could not read content of psinfo",
                                                "Failed to read native process information structure; last error: "
                                                "0: Success"}));
    // The vanished pid 11 is reported only at debug level, with the ENOENT from opening its
    // psinfo.
    EXPECT_EQ(debug, (std::vector<std::string>{"Could not open file: '" + tree.root() + "/11/psinfo",
                                               "Failed to read native process information structure; last error: "
                                               "2: No such file or directory"}));
}

TEST_P(SolarisProcessList, SkippedProcessesCostNoAttributeRead)
{
    FakeProcess reported = process32(20, {"a"});
    reported.fname = "cc";
    tree.add(reported);
    FakeProcess ignoredByName = process32(21, {"b"});
    ignoredByName.fname = "sshd";
    // If this process's attributes were read, the capture would not stay empty, which shows that
    // skipped processes are never read.
    ignoredByName.dmodel = 0; // reading its attributes would warn
    tree.add(ignoredByName);

    testsupport::LogCapture capture;
    CountingList list(makeTraitsInfo(), tree.source());
    list.ignoreProcessWithExecutable("sshd");
    // The third value of the entry is the parent pid, which must match for the entry to be
    // skipped.
    list.ignoreProcessEntry(ProcessEntry("cc", 20, 1));
    ASSERT_EQ(list.takeProcessesSnaphot(kAll, kNone), 0u);
    EXPECT_TRUE(list.getLastSnaphot()->empty());
    // CountingList records both skipped processes: one by executable name and one by entry.
    ASSERT_EQ(list.ignored.size(), 2u);
    EXPECT_TRUE(capture.texts().empty());

    // Another parent makes another entry.
    list.ignored.clear();
    SolarisProcTree moved(GetParam());
    FakeProcess adopted = reported;
    // With ppid 2 the process no longer matches the entry (cc, 20, 1), so it is reported.
    adopted.ppid = 2;
    moved.add(adopted);
    CountingList second(makeTraitsInfo(), moved.source());
    second.ignoreProcessEntry(ProcessEntry("cc", 20, 1));
    ASSERT_EQ(second.takeProcessesSnaphot(kAll, kNone), 0u);
    EXPECT_EQ(second.getLastSnaphot()->size(), 1u);
}

TEST_P(SolarisProcessList, MissingRoot)
{
    testsupport::LogCapture capture;
    Solaris10ProcessList list(makeTraitsInfo(), ProcFsSource{tree.root() + "/absent", GetParam()});
    // Without a procfs root, initialize returns 3 and the snapshot returns 257, each a different
    // code.
    EXPECT_EQ(list.initialize(), 3u);
    EXPECT_EQ(list.takeProcessesSnaphot(kAll, kNone), 257u);
    auto container = list.getLastSnaphot();
    ASSERT_TRUE(container);
    // A failed walk still leaves a non-null, empty container in place of the last snapshot.
    EXPECT_TRUE(container->empty());
    EXPECT_EQ(capture.texts(),
              (std::vector<std::string>{"Could not open procfs dir; last error: 2: No such file or directory"}));

    tree.add(process32(30, {"a"}));
    Solaris10ProcessList present(makeTraitsInfo(), tree.source());
    // Once the root directory exists, initialize succeeds.
    EXPECT_EQ(present.initialize(), 0u);
}

TEST_P(SolarisProcessList, ReadersReportUnreadableProcesses)
{
    testsupport::LogCapture capture;
    int fd = -1;
    PsInfo info;
    // Each null out-pointer throws Poco::NullPointerException instead of returning false.
    EXPECT_THROW(getProcessAddressSpace(40, nullptr, &info, tree.source()), Poco::NullPointerException);
    EXPECT_THROW(getProcessAddressSpace(40, &fd, nullptr, tree.source()), Poco::NullPointerException);

    std::vector<std::string> args;
    procfs::EnvironmentStrings env;
    // Pid 40 is not in the tree, so both readers return false and the pstatus failure is logged.
    EXPECT_FALSE(readProcessCmdLine(40, args, tree.source()));
    EXPECT_FALSE(readProcessEnvironment(40, env, tree.source()));
    EXPECT_TRUE(capture.contains("Could not read pstatus for process: 40"));
}

TEST(SolarisProcessListDefaults, ReadsProcAsTheBuildItself)
{
    const ProcFsSource source;
    // The default source reads the real /proc with the model of the running build.
    EXPECT_EQ(source.root, "/proc");
    EXPECT_EQ(source.model, sizeof(void*) == 8 ? ReaderModel::kLp64 : ReaderModel::kIlp32);
    // getProcRoot ends the path with a slash, ready for a file name to be appended.
    EXPECT_EQ(getProcRoot(42), "/proc/42/");
    // The two models have psinfo structures of different sizes, 336 and 416 bytes.
    EXPECT_EQ(psinfoSize(ReaderModel::kIlp32), 336u);
    EXPECT_EQ(psinfoSize(ReaderModel::kLp64), 416u);
}
