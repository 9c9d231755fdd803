#include "ProcessListImplementation_Linux.h"
#include "ProcessListImplementationsFactory.h"
#include "CommandLineExpander.h"
#include "RepeatedLogLines.h"

#include "Eventually.h"
#include "HeldCalls.h"
#include "LoadProofBounds.h"
#include "LogCapture.h"
#include "LinuxProcTree.h"
#include "OpenerProcess.h"
#include "ProcEntry.h"
#include "ProcStatRecord.h"
#include "ProcessListTestSupport.h"
#include "RegularFileReader.h"
#include "ResponseFileText.h"

#include <Poco/File.h>
#include <Poco/FileStream.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>
#include <utility>

using namespace tarvo::kestrin;
using namespace proclisttest;

TEST(LinuxProcessList, FactoryCreatesTheListOfThisPlatform)
{
    auto list = ProcessListImplementationsFactory::createImplementation(makeTraitsInfo());
    auto* platformList = dynamic_cast<LinuxProcessList*>(list.get());
    ASSERT_NE(platformList, nullptr);
    EXPECT_EQ(platformList->procRoot(), "/proc");
    EXPECT_EQ(list->initialize(), 0u);
}

TEST(LinuxProcessList, ReportsRealChildrenExactly)
{
    TempDir workDir;
    const std::vector<std::string> args = {"/bin/sh", "-c", "read line", "sh", "a b", "", "(c)",
                                           "q\"-fltrans\" x\\", "\"", "t\tn\nz"};
    Child waiting(args, {"A=B=C", "FLAG", "A=again", "KS_CHILD=1"}, workDir.path());
    Child ended({"/bin/true"}, {}, "");
    ASSERT_TRUE(ended.becomesZombie());

    LinuxProcessList list(makeTraitsInfo());
    ASSERT_EQ(list.initialize(), 0u);
    const ProcessSnapshot snapshot = take(list);

    auto info = find(snapshot, waiting.pid());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->name, "sh");
    EXPECT_EQ(info->ppid, ::getpid());
    // Each argument whole, as it was given, whatever quotes, backslashes
    // or white space it holds.
    const std::string line = "/bin/sh -c \"read line\" sh \"a b\" \"\" (c) \"q\\\"-fltrans\\\" x\\\\\" "
                             "\"\\\"\" \"t\tn\nz\" ";
    EXPECT_EQ(info->rawCmdLine, line);
    EXPECT_EQ(args, responseFileArguments(info->rawCmdLine));
    EXPECT_EQ(info->cmdLine, "default[" + line + "]");
    EXPECT_EQ(info->workingDir, realPath(workDir.path()));
    EXPECT_EQ(info->exePath, realPath("/bin/sh"));
    EXPECT_EQ(info->exeIdentity, identityOf("/bin/sh")) << "the very file it runs";
    ASSERT_TRUE(info->environment);
    EXPECT_EQ(*info->environment, (ProcessEnvironment{{"A", "B=C"}, {"FLAG", ""}, {"KS_CHILD", "1"}}));

    // A zombie is handed over as it is: no arguments, no executable.
    auto zombie = find(snapshot, ended.pid());
    ASSERT_TRUE(zombie);
    EXPECT_EQ(zombie->name, "true");
    EXPECT_EQ(zombie->ppid, ::getpid());
    EXPECT_EQ(zombie->cmdLine, "");
    EXPECT_EQ(zombie->exePath, "");
    EXPECT_FALSE(zombie->exeIdentity.known);

    // Once on the skip list, neither shows up again.
    list.ignoreProcessEntry(*info);
    list.ignoreProcessEntry(*zombie);
    const ProcessSnapshot next = take(list);
    EXPECT_FALSE(find(next, waiting.pid()));
    EXPECT_FALSE(find(next, ended.pid()));
}

// A read that holds the walk's thread, whatever file holds it (a process
// stuck in an exec holds even its stat): the walk goes on from the next
// process, and the held one is handed on once, with what was read of it.
TEST(LinuxProcessList, AProcessWhoseReadHoldsIsCutAndTheWalkGoesOn)
{
    for (const std::string file : {"stat", "cmdline"}) {
        SCOPED_TRACE(file);
        procread::newRun();
        TempDir workDir;
        Child held({"/bin/sh", "-c", "read line", "held"}, {}, workDir.path());
        Child next({"/bin/sh", "-c", "read line", "next"}, {}, workDir.path());
        const pid_t heldPid = held.pid();
        testsupport::HeldProcessReads gate(
            [heldPid, file](pid_t pid, const std::string& opened) { return pid == heldPid && opened == file; });
        LinuxProcessList list(makeTraitsInfo(), "/proc", 64, LinuxProcessList::Events::kNever);
        ASSERT_EQ(list.initialize(), 0u);
        const testsupport::OwnBoundsAsWritten boundsAsWritten;
        const ProcessSnapshot snapshot = take(list);

        EXPECT_EQ(1u, gate.entered());
        const auto cut = find(snapshot, heldPid);
        ASSERT_TRUE(cut);
        EXPECT_TRUE(cut->readCut);
        EXPECT_EQ("sh", cut->name);
        EXPECT_EQ("", cut->cmdLine);
        EXPECT_EQ(file == "cmdline" ? realPath("/bin/sh") : "", cut->exePath);
        const auto read = find(snapshot, next.pid());
        ASSERT_TRUE(read);
        EXPECT_FALSE(read->readCut);
        EXPECT_NE(std::string::npos, read->cmdLine.find("read line")) << read->cmdLine;
        // Not read again in this run.
        EXPECT_FALSE(find(take(list), heldPid));
        EXPECT_EQ(1u, gate.entered());
    }
    procread::newRun();
}

namespace {

std::uint64_t startTimeOf(pid_t pid)
{
    const std::string text = testsupport::readProcEntry("/proc/" + std::to_string(pid) + "/stat");
    ProcStatRecord record;
    return record.parse(text.c_str(), text.size()) ? record.startTime : kUnknownStartTime;
}

} // namespace

// A process is known by its pid and start time, its parent by the start time
// of the process that was its parent when read, and gcc's link-time
// optimiser's switches by whole arguments, never by the blank-joined line.
TEST(LinuxProcessList, KnowsProcessesAndTheirParentsByStartTimeAndSwitchesByWholeArguments)
{
    Child folder({"/bin/sh", "-c", "read line", "sh", "-c", "x -fltrans y/s.c", "-fwpafoo", "-fltrans-output-list=l"},
                 {}, "");
    Child partition({"/bin/sh", "-c", "read line", "sh", "-fwpa=2"}, {}, "");
    Child ended({"/bin/true", "-fltrans"}, {}, "");
    ASSERT_TRUE(ended.becomesZombie());

    LinuxProcessList list(makeTraitsInfo());
    ASSERT_EQ(list.initialize(), 0u);
    const ProcessSnapshot snapshot = take(list);
    for (const Child* child : {&folder, &partition, &ended}) {
        const auto info = find(snapshot, child->pid());
        ASSERT_TRUE(info);
        EXPECT_EQ(startTimeOf(child->pid()), info->lineage.startTime);
        EXPECT_NE(kUnknownStartTime, info->lineage.startTime);
        EXPECT_EQ(startTimeOf(::getpid()), info->lineage.parentStartTime);
        EXPECT_EQ(::getuid(), info->lineage.realUid);
    }
    EXPECT_FALSE(find(snapshot, folder.pid())->optimiserSwitch);
    EXPECT_TRUE(find(snapshot, partition.pid())->optimiserSwitch);
    // A zombie's arguments are gone.
    EXPECT_FALSE(find(snapshot, ended.pid())->optimiserSwitch);

    // A parent without a stat record of its own is not known.
    LinuxProcTree tree;
    tree.add(300, "orphan", 'S', 0, std::string("gcc\0-fltrans\0", 13));
    tree.write(tree.root() + "/300/stat", LinuxProcTree::statRecord(300, "orphan", 'S', 0, 4711, 299));
    LinuxProcessList fake(makeTraitsInfo(), tree.root());
    const auto orphan = find(take(fake), 300);
    ASSERT_TRUE(orphan);
    EXPECT_EQ(4711u, orphan->lineage.startTime);
    EXPECT_EQ(kUnknownStartTime, orphan->lineage.parentStartTime);
    EXPECT_TRUE(orphan->optimiserSwitch);
}

TEST(LinuxProcessList, ResponseFilesAreReadWithTheRightsOfTheProcessThatNamedThem)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to start a process of another user";
    // A user of its own: an unreadable file is told once per user, and
    // another process of a shared user (nobody) may have named one first.
    const uid_t user = 70130;

    TempDir dir;
    const std::string secret = dir.path() + "/secret.rsp";
    std::ofstream(secret) << "-DROOT_ONLY";
    ::chmod(secret.c_str(), 0600);
    std::ofstream(dir.path() + "/public.rsp") << "-DPUBLIC";
    ::chmod((dir.path() + "/public.rsp").c_str(), 0644);
    ::chmod(dir.path().c_str(), 0755);

    // The child drops to that user and execs; the pipe, closed by the exec,
    // tells when the exec has begun.
    int stdinPipe[2];
    int execPipe[2];
    ASSERT_EQ(::pipe(stdinPipe), 0);
    ASSERT_EQ(::pipe2(execPipe, O_CLOEXEC), 0);
    const std::string secretArg = "@" + secret;
    const char* const args[] = {"/bin/sh", "-c", "read line", "sh", secretArg.c_str(), "@public.rsp", nullptr};
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(stdinPipe[0], 0);
        if (::chdir(dir.path().c_str()) == 0 && ::setgroups(0, nullptr) == 0 && ::setgid(user) == 0 &&
            ::setuid(user) == 0)
            ::execv(args[0], const_cast<char* const*>(args));
        ::_exit(127);
    }
    ::close(stdinPipe[0]);
    ::close(execPipe[1]);
    char byte;
    while (::read(execPipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(execPipe[0]);
    EXPECT_TRUE(testsupport::eventually([child] { return execDone(child); }));

    auto info = makeTraitsInfo();
    info->defaultProcTraits = makeTraits("", std::make_shared<PrefixedCommandLineExpander>(std::vector<std::string>{"@"}));
    LinuxProcessList list(info);
    // What is judged is whose rights the files are read with, not how fast
    // a loaded host starts the opener.
    list.setExpansionBound(std::chrono::hours(1));
    testsupport::LogCapture capture("warning");
    RepeatedLogLines::clear();
    const ProcessSnapshot snapshot = take(list);
    ::close(stdinPipe[1]);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    const auto record = find(snapshot, child);
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->readCut) << ::testing::PrintToString(capture.texts());
    EXPECT_EQ(record->credentials.realUid, user);
    EXPECT_EQ(record->cmdLine, "/bin/sh -c \"read line\" sh -DPUBLIC ");
    // Other processes of the host may name response files too.
    const auto texts = capture.texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(),
                        "Could not open RSP file: '" + secret + "'; last error: 13: Permission denied"),
              texts.end())
        << ::testing::PrintToString(texts);
}

namespace {

// The test's own pid, and whether it opened a response file itself.
pid_t gReporter = 0;
std::atomic<bool> gOpenedByReporter{false};

// In the reporter, notes any open of a response file; in an opener, holds
// the open of "held.rsp" for good, as a link to a held process's memory or a
// mount that never answers holds its reader.
void noteOrHold(const char* path) noexcept
{
    if (!std::strstr(path, ".rsp"))
        return;
    if (::getpid() == gReporter) {
        gOpenedByReporter = true;
        return;
    }
    if (std::strstr(path, "held.rsp"))
        for (;;)
            ::pause();
}

// A process of the test's own ids, as /proc shows it.
void addOwnProcess(LinuxProcTree& tree, pid_t pid, const std::vector<std::string>& args)
{
    std::string cmdline;
    for (const std::string& arg : args)
        cmdline += arg + '\0';
    tree.add(pid, "kscc", 'S', 0, cmdline);
    std::string groups;
    for (gid_t group : ProcessCredentials::ofThisProcess().groups)
        groups += std::to_string(group) + ' ';
    const std::string uid = std::to_string(::geteuid());
    const std::string gid = std::to_string(::getegid());
    tree.write(tree.root() + "/" + std::to_string(pid) + "/status",
               "Name:\tkscc\nUid:\t" + uid + "\t" + uid + "\t" + uid + "\t" + uid + "\nGid:\t" + gid + "\t" +
                   gid + "\t" + gid + "\t" + gid + "\nGroups:\t" + groups + "\n");
}

} // namespace

// The capture's response files are read where its bound holds, the reporter's
// own user's too: one that never answers costs its line's expansion, which is
// then kept as written, and not the thread that reads processes.
TEST(LinuxProcessList, AResponseFileOfTheReportersOwnUserIsReadWithinTheBound)
{
    TempDir dir;
    std::ofstream(dir.path() + "/quick.rsp") << "-DQUICK";
    std::ofstream(dir.path() + "/held.rsp") << "-DHELD";
    const std::string quick = "@" + dir.path() + "/quick.rsp";
    const std::string held = "@" + dir.path() + "/held.rsp";
    auto info = makeTraitsInfo();
    info->defaultProcTraits = makeTraits("", std::make_shared<PrefixedCommandLineExpander>(std::vector<std::string>{"@"}));
    gReporter = ::getpid();
    gOpenedByReporter = false;
    core::utils::setBeforeOpenForTests(noteOrHold);

    LinuxProcTree tree;
    addOwnProcess(tree, 200, {"kscc", "-c", quick});
    LinuxProcessList answering(info, tree.root());
    // Judged here is who reads, not how fast a loaded host starts the opener.
    answering.setExpansionBound(std::chrono::hours(1));
    const auto expanded = find(take(answering), 200);

    addOwnProcess(tree, 300, {"kscc", "-c", held, "a.c"});
    LinuxProcessList holding(info, tree.root());
    holding.setExpansionBound(std::chrono::milliseconds(200));
    const auto kept = find(take(holding), 300);

    core::utils::setBeforeOpenForTests(nullptr);
    OpenerProcess::endAll();
    ASSERT_TRUE(expanded);
    EXPECT_EQ("kscc -c -DQUICK ", expanded->cmdLine);
    ASSERT_TRUE(kept);
    EXPECT_EQ("kscc -c " + held + " a.c ", kept->cmdLine);
    EXPECT_EQ(kept->cmdLine, kept->rawCmdLine);
    EXPECT_FALSE(gOpenedByReporter) << "the reporter's thread opened a response file itself";
}

TEST(LinuxProcessList, ProcessBetweenTwoProgramImagesWaitsForTheNextSnapshot)
{
    testsupport::LogCapture capture("debug");
    LinuxProcTree tree;
    tree.add(100, "cc1", 'R', 0x400000, "");
    tree.add(101, "kworker/0:1", 'I', 0x04208060, "");
    tree.add(102, "defunct", 'Z', 0x400000, "", "");
    tree.add(103, "a (b) c", 'S', 0x400000, std::string("x\0y", 3));

    LinuxProcessList list(makeTraitsInfo(), tree.root());
    ProcessSnapshot snapshot = take(list);
    EXPECT_FALSE(find(snapshot, 100));
    ASSERT_TRUE(find(snapshot, 101));
    EXPECT_EQ(find(snapshot, 101)->cmdLine, "");
    EXPECT_EQ(find(snapshot, 101)->name, "kworker/0:1");
    ASSERT_TRUE(find(snapshot, 102));
    ASSERT_TRUE(find(snapshot, 102)->environment);
    EXPECT_TRUE(find(snapshot, 102)->environment->empty());
    // The name is all between the first "(" and the last ")"; a last
    // argument without its NUL still counts.
    EXPECT_EQ(find(snapshot, 103)->name, "a (b) c");
    EXPECT_EQ(find(snapshot, 103)->rawCmdLine, "x y ");
    EXPECT_FALSE(list.isProcessIgnored(ProcessEntry("cc1", 100, 1)));
    for (const auto& message : capture.messages())
        EXPECT_EQ(message.getPriority(), Poco::Message::PRIO_DEBUG) << message.getText();

    // Its exec done, the process is read whole.
    tree.write(tree.root() + "/100/cmdline", std::string("cc1\0-quiet\0a.c\0", 15));
    snapshot = take(list);
    ASSERT_TRUE(find(snapshot, 100));
    EXPECT_EQ(find(snapshot, 100)->rawCmdLine, "cc1 -quiet a.c ");
}

TEST(LinuxProcessList, ProcessThatExecsWhileReadWaitsForTheNextSnapshot)
{
    // The command line is a FIFO: while the list waits on it, the process
    // "execs" the assembler, which shows in one of its identity marks.
    struct Case {
        const char* meaning;
        const char* nameAfter;
        std::function<void(LinuxProcTree&, const std::string& dir)> exec;
        // Before the walk; none lists no image.
        unsigned long long imageBefore = 0;
    };
    const std::vector<Case> cases = {
        {"the name changes", "as",
         [](LinuxProcTree& tree, const std::string& dir) {
             tree.write(dir + "/stat", LinuxProcTree::statRecord(500, "as"));
         }},
        {"another process takes the pid", "g++",
         [](LinuxProcTree& tree, const std::string& dir) {
             tree.write(dir + "/stat", LinuxProcTree::statRecord(500, "g++", 'S', 0, 4712));
         }},
        {"the executable changes", "g++",
         [](LinuxProcTree&, const std::string& dir) {
             ::unlink((dir + "/exe").c_str());
             ::symlink("/usr/bin/as", (dir + "/exe").c_str());
         }},
        {"an exec in place: the image moves, the name and executable kept", "g++",
         [](LinuxProcTree& tree, const std::string& dir) {
             tree.write(dir + "/stat", LinuxProcTree::statRecordWithImage(500, "g++", 140720000000000));
         },
         140730000000000},
    };
    const std::string asCommandLine("as\0--64\0-o\0a.o\0", 15);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.meaning);
        testsupport::LogCapture capture("debug");
        LinuxProcTree tree;
        tree.add(500, "g++", 'S', 0, "");
        const std::string dir = tree.root() + "/500";
        if (c.imageBefore != 0)
            tree.write(dir + "/stat", LinuxProcTree::statRecordWithImage(500, "g++", c.imageBefore));
        const std::string fifo = dir + "/cmdline";
        ::unlink(fifo.c_str());
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        std::thread execing([&] {
            const int fd = ::open(fifo.c_str(), O_WRONLY);
            c.exec(tree, dir);
            if (fd >= 0) {
                EXPECT_EQ(::write(fd, asCommandLine.data(), asCommandLine.size()),
                          static_cast<ssize_t>(asCommandLine.size()));
                ::close(fd);
            }
        });

        LinuxProcessList list(makeTraitsInfo(), tree.root());
        ProcessSnapshot snapshot = take(list);
        // Lets the writer go should the list never have opened the FIFO.
        const int unblock = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        execing.join();
        ::close(unblock);
        EXPECT_FALSE(find(snapshot, 500));
        EXPECT_TRUE(capture.contains("Process g++(500) changed its program image while read; left for the next "
                                     "snapshot"));
        for (const auto& message : capture.messages())
            EXPECT_EQ(message.getPriority(), Poco::Message::PRIO_DEBUG) << message.getText();

        // The exec done, the next snapshot reads one image whole.
        ::unlink(fifo.c_str());
        tree.write(fifo, asCommandLine);
        snapshot = take(list);
        ASSERT_TRUE(find(snapshot, 500));
        EXPECT_EQ(find(snapshot, 500)->name, c.nameAfter);
        EXPECT_EQ(find(snapshot, 500)->rawCmdLine, "as --64 -o a.o ");
    }
}

TEST(LinuxProcessList, SharesTheLimitsAndMessagesOfTheWalk)
{
    testsupport::LogCapture capture("debug");
    LinuxProcTree tree;
    std::string many;
    for (int i = 0; i < 500; ++i)
        many += std::string("a\0", 2);
    tree.add(200, "many", 'S', 0, many);
    tree.add(201, "few", 'S', 0, many.substr(2));
    Poco::File(tree.root() + "/202").createDirectories(); // ended after the directory read
    Poco::File(tree.root() + "/self").createDirectories();
    std::string env;
    for (int i = 0; i < 300; ++i)
        env += "V" + std::to_string(100 + i) + "=" + std::string(25, 'x') + std::string(1, '\0');
    tree.add(203, "env", 'S', 0, std::string("env\0", 4), env);

    LinuxProcessList list(makeTraitsInfo(), tree.root());
    const ProcessSnapshot snapshot = take(list);
    ASSERT_EQ(snapshot.size(), 3u);
    EXPECT_EQ(find(snapshot, 200)->cmdLine, "");
    std::string expected;
    for (int i = 0; i < 499; ++i)
        expected += "a ";
    EXPECT_EQ(find(snapshot, 201)->rawCmdLine, expected);
    // 31 bytes a string: 261 of them end within 8096 bytes.
    EXPECT_EQ(find(snapshot, 203)->environment->size(), 261u);
    EXPECT_EQ(find(snapshot, 203)->environment->rbegin()->first, "V360");

    std::vector<std::string> errors;
    for (const auto& message : capture.messages())
        if (message.getPriority() < Poco::Message::PRIO_DEBUG)
            errors.push_back(message.getText());
    EXPECT_EQ(errors,
              (std::vector<std::string>{"Arguments count for process 200 exceeds maximum count of arguments; skipping"}));
    EXPECT_TRUE(capture.contains("Failed to read native process information structure; last error: 2: No such file "
                                 "or directory"));

    Poco::File(tree.root() + "/200").remove(true);
    MandatoryAttributesFlags mandatoryCwd = MandatoryAttributesFlags(kAttrWorkingDir);
    ::unlink((tree.root() + "/201/cwd").c_str());
    capture.clear();
    ASSERT_EQ(list.takeProcessesSnaphot(kAll, mandatoryCwd), 0u);
    EXPECT_EQ(list.getLastSnaphot()->size(), 1u);
    EXPECT_TRUE(capture.contains("Could not extract current dir for process: few(201)"));
}

TEST(LinuxProcessList, ProcessTakingOverAPidIsReadAfresh)
{
    LinuxProcTree tree;
    tree.add(300, "first", 'S', 0, std::string("first\0", 6));
    LinuxProcessList list(makeTraitsInfo(), tree.root());
    ProcessSnapshot snapshot = take(list);
    ASSERT_TRUE(find(snapshot, 300));
    list.ignoreProcessEntry(*find(snapshot, 300));

    // The old directory survives under another name, so its record could
    // still be read.
    ASSERT_EQ(::rename((tree.root() + "/300").c_str(), (tree.root() + "/gone").c_str()), 0);
    tree.add(300, "second", 'S', 0, std::string("second\0", 7));
    snapshot = take(list);
    ASSERT_TRUE(find(snapshot, 300));
    EXPECT_EQ(find(snapshot, 300)->name, "second");
    EXPECT_EQ(find(snapshot, 300)->rawCmdLine, "second ");
}

// The skip lists hide an entry (name, pid and parent) for good; a process
// that keeps its pid under another name or parent is another entry.
TEST(LinuxProcessList, HiddenProcessesComeBackOnlyAsAnotherEntry)
{
    // Records kept open for none, some and all of the processes.
    for (const std::size_t keptLimit : {std::size_t(0), std::size_t(3), std::size_t(64)}) {
        SCOPED_TRACE(keptLimit);
        LinuxProcTree tree;
        for (pid_t pid = 600; pid < 612; ++pid)
            tree.add(pid, "tool", 'S', 0, std::string("tool\0", 5));
        LinuxProcessList list(makeTraitsInfo(), tree.root(), keptLimit);
        for (const auto& info : take(list))
            list.ignoreProcessEntry(*info);
        for (int walk = 0; walk < 3; ++walk)
            EXPECT_TRUE(take(list).empty());

        const auto stat = [&tree](pid_t pid) { return tree.root() + "/" + std::to_string(pid) + "/stat"; };
        // An exec renames it in place.
        tree.write(stat(601), LinuxProcTree::statRecord(601, "renamed"));
        // Its parent ended.
        tree.write(stat(605), LinuxProcTree::statRecord(605, "tool", 'S', 0, 4711, 2));
        // A new process took over the pid under the same name and parent.
        ASSERT_EQ(::rename((tree.root() + "/609").c_str(), (tree.root() + "/gone").c_str()), 0);
        tree.add(609, "tool", 'S', 0, std::string("tool\0", 5));
        Poco::File(tree.root() + "/610").remove(true);

        std::vector<std::pair<pid_t, std::string>> reported;
        for (const auto& info : take(list))
            reported.emplace_back(info->pid, info->name);
        std::sort(reported.begin(), reported.end());
        EXPECT_EQ(reported, (std::vector<std::pair<pid_t, std::string>>{{601, "renamed"}, {605, "tool"}}));
        EXPECT_LE(list.keptStatCount(), std::min<std::size_t>(keptLimit, 11));
    }
}

TEST(LinuxProcessList, KeepsABoundedNumberOfRecordsOpenForLiveProcessesOnly)
{
    LinuxProcTree tree;
    for (pid_t pid = 400; pid < 404; ++pid)
        tree.add(pid, "before", 'S', 0, std::string("tool\0", 5));
    LinuxProcessList list(makeTraitsInfo(), tree.root(), 2);
    EXPECT_EQ(take(list).size(), 4u);
    EXPECT_EQ(list.keptStatCount(), 2u);

    // An exec renames the process in place: kept or not, each reads anew.
    for (pid_t pid = 400; pid < 404; ++pid)
        tree.write(tree.root() + "/" + std::to_string(pid) + "/stat", LinuxProcTree::statRecord(pid, "after"));
    const ProcessSnapshot snapshot = take(list);
    ASSERT_EQ(snapshot.size(), 4u);
    for (const auto& info : snapshot)
        EXPECT_EQ(info->name, "after") << info->pid;

    for (pid_t pid = 400; pid < 404; ++pid)
        Poco::File(tree.root() + "/" + std::to_string(pid)).remove(true);
    EXPECT_TRUE(take(list).empty());
    EXPECT_EQ(list.keptStatCount(), 0u);
}

// A toolkit that waits in select() can only watch descriptors below
// FD_SETSIZE; records kept open must leave those to it where the limit allows.
TEST(LinuxProcessList, KeptRecordsLeaveTheDescriptorsThatSelectCanWatch)
{
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < FD_SETSIZE + 64)
        GTEST_SKIP() << "no descriptors above FD_SETSIZE under this limit";

    LinuxProcTree tree;
    for (pid_t pid = 500; pid < 504; ++pid)
        tree.add(pid, "tool", 'S', 0, std::string("tool\0", 5));
    LinuxProcessList list(makeTraitsInfo(), tree.root(), 4);
    EXPECT_EQ(take(list).size(), 4u);
    ASSERT_EQ(list.keptStatCount(), 4u);

    char target[PATH_MAX];
    for (int fd = 0; fd < FD_SETSIZE; ++fd) {
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t length = ::readlink(link.c_str(), target, sizeof(target) - 1);
        if (length <= 0)
            continue;
        EXPECT_EQ(std::string(target, length).find(tree.root()), std::string::npos)
            << "descriptor " << fd << " holds " << std::string(target, length);
    }
}

TEST(LinuxProcessList, MissingRoot)
{
    testsupport::LogCapture capture;
    LinuxProcessList list(makeTraitsInfo(), "/nonexistent/proc");
    EXPECT_EQ(list.initialize(), 3u);
    EXPECT_EQ(list.takeProcessesSnaphot(kAll, kNone), 257u);
    EXPECT_TRUE(list.getLastSnaphot()->empty());
    EXPECT_TRUE(capture.contains("Could not open procfs dir; last error: 2: No such file or directory"));
}
