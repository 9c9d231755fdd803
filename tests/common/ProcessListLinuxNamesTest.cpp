// The names the Linux process list gives: the kernel shows 15 bytes of a
// longer name, and the list names the process as it was started.
#include "ProcessListImplementation_Linux.h"
#include "ToolDefinitionsParsing.h"

#include "LinuxProcTree.h"
#include "ProcessListTestSupport.h"
#include "Eventually.h"
#include "ToolDefinitionsTestData.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

using namespace tarvo::kestrin;
using namespace proclisttest;

TEST(LinuxProcessListNames, ACutNameIsCompletedFromTheFirstArgumentOrElseTheExecutable)
{
    struct Case {
        const char* meaning;
        const char* kernelName;
        std::string cmdline;
        const char* exe;
        const char* name;
        unsigned int flags = 0;
    };
    const std::string beyondTheRead(5000, 'a');
    // A script's path as long as the kernel takes one: PATH_MAX with its NUL.
    const std::string script = "generate-sources-from-the-schema-of-the-whole-project.py";
    std::string longestPath;
    while (longestPath.size() + 1 + script.size() < 4095)
        longestPath += "/" + std::string(std::min<std::size_t>(200, 4095 - longestPath.size() - 2 - script.size()), 'd');
    longestPath += "/" + script;
    const std::vector<Case> cases = {
        {"begins the first argument's base name", "powerpc-eabispe", std::string("powerpc-eabispe-g++\0-c\0a.c\0", 27),
         "/usr/bin/tool", "powerpc-eabispe-g++"},
        {"the first argument with a folder", "powerpc-eabispe",
         std::string("/opt/ppc/bin/powerpc-eabispe-g++\0-c\0", 36), "/usr/bin/tool", "powerpc-eabispe-g++"},
        {"the first argument before the executable", "x86_64-linux-gn", std::string("x86_64-linux-gnu-g++\0", 21),
         "/usr/bin/x86_64-linux-gnu-g++-12", "x86_64-linux-gnu-g++"},
        {"begins only the executable's base name", "powerpc-eabi-gc", std::string("cc\0-c\0a.c\0", 10),
         "/opt/ppc/bin/powerpc-eabi-gcc", "powerpc-eabi-gcc"},
        {"the executable removed since", "powerpc-eabi-gc", std::string("cc\0", 3),
         "/opt/ppc/bin/powerpc-eabi-gcc (deleted)", "powerpc-eabi-gcc"},
        {"begins neither", "worker-thread-0", std::string("server\0--threads\0", 17), "/usr/bin/server",
         "worker-thread-0"},
        {"a folder of that name", "powerpc-eabispe", std::string("/opt/powerpc-eabispe-g++/\0", 26), "",
         "powerpc-eabispe"},
        {"no arguments and no executable, as a kernel thread", "kworker/u16:3-e", "", "", "kworker/u16:3-e",
         0x04208060},
        {"a first argument beyond the bounded read", "aaaaaaaaaaaaaaa", beyondTheRead, "/usr/bin/tool",
         "aaaaaaaaaaaaaaa"},
        {"a script run through #!, after its interpreter", "build-all-the-t",
         std::string("/bin/sh\0/srv/My Project/tools/build-all-the-things.sh\0--fast\0", 61), "/usr/bin/dash",
         "build-all-the-things.sh"},
        {"a script of the longest path, after its interpreter and that one's argument", "generate-source",
         std::string("/usr/bin/env\0python3\0", 21) + longestPath + std::string("\0-v\0", 4), "/usr/bin/python3.11",
         script.c_str()},
        {"a shorter name is whole", "powerpc-eabi", std::string("powerpc-eabi-gcc\0", 17), "/usr/bin/powerpc-eabi-gcc",
         "powerpc-eabi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.meaning);
        LinuxProcTree tree;
        tree.add(700, c.kernelName, 'S', c.flags, c.cmdline);
        tree.setExe(700, c.exe);
        LinuxProcessList list(makeTraitsInfo(), tree.root());
        const ProcessSnapshot snapshot = take(list);
        ASSERT_EQ(snapshot.size(), 1u);
        EXPECT_EQ(snapshot[0]->name, c.name);

        // The skip lists hide it under the name it was reported with.
        list.ignoreProcessEntry(*snapshot[0]);
        EXPECT_TRUE(take(list).empty());
    }
}

// A compiler run through a link of a long name, the way a cross toolchain
// names its programs.
TEST(LinuxProcessListNames, ALiveCompilerOfALongNameIsRecognisedByTheBuiltInDefinitions)
{
    const std::shared_ptr<ProcessTraitsInfo> traits(
        ToolDefinitionParsingTools::createProcessTraitsInfo(testdata::builtInDocument(), false));
    ASSERT_TRUE(traits);
    TempDir dir;
    const std::string compiler = dir.path() + "/powerpc-eabispe-g++";
    ASSERT_EQ(::symlink("/bin/sh", compiler.c_str()), 0);
    // Lives, reading its input, until the test ends.
    Child child({compiler, "-c", "read line"}, {}, "");

    LinuxProcessList list(traits, "/proc", LinuxProcessList::defaultKeptStatLimit(), LinuxProcessList::Events::kNever);
    ASSERT_EQ(list.initialize(), 0u);
    const auto record = find(take(list), child.pid());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->name, "powerpc-eabispe-g++");
    ToolTraitsCollection::iterator found;
    ASSERT_TRUE(traits->procsTraitsCollection->getTraits(makeToolProcessInformation(*record), found));
    EXPECT_EQ((*found)->name, "Code Warrior Development Studio (Linux hosted)");
}

// A walk meets the same processes again and again: a cut name is completed
// once per program image, and an exec in place, which keeps the cut, is
// read again.
TEST(LinuxProcessListNames, ACutNameIsReadAgainOnlyAfterAnExec)
{
    const std::string wrapper("x86_64-linux-gnu-wrapper\0-c\0", 28);
    const std::string compiler("/usr/bin/x86_64-linux-gnu-gcc-12\0-c\0", 36);
    const unsigned long long imageA = 140730000000000;
    const unsigned long long imageB = 140720000000000;
    struct Step {
        const char* meaning;
        const char* kernelName;
        unsigned long long argStart;
        std::string cmdline;
        // Empty: the process stays hidden as reported.
        const char* reported;
    };
    const std::vector<Step> steps = {
        {"first seen", "x86_64-linux-gn", imageA, wrapper, "x86_64-linux-gnu-wrapper"},
        {"arguments rewritten, image kept", "x86_64-linux-gn", imageA, compiler, ""},
        {"an exec in place", "x86_64-linux-gn", imageB, compiler, "x86_64-linux-gnu-gcc-12"},
        {"a name set since that the arguments do not begin", "x86_64-linux-gX", imageB, compiler,
         "x86_64-linux-gX"},
        {"back to the cut, image kept", "x86_64-linux-gn", imageB, std::string("x86_64-linux-gnu-ld\0", 20), ""},
    };
    LinuxProcTree tree;
    tree.add(700, "x86_64-linux-gn", 'S', 0, wrapper);
    LinuxProcessList list(makeTraitsInfo(), tree.root(), LinuxProcessList::defaultKeptStatLimit(),
                          LinuxProcessList::Events::kNever);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.meaning);
        tree.write(tree.root() + "/700/stat", LinuxProcTree::statRecordWithImage(700, step.kernelName, step.argStart));
        tree.write(tree.root() + "/700/cmdline", step.cmdline);
        const ProcessSnapshot snapshot = take(list);
        if (*step.reported == '\0') {
            EXPECT_TRUE(snapshot.empty());
            continue;
        }
        ASSERT_EQ(snapshot.size(), 1u);
        EXPECT_EQ(snapshot[0]->name, step.reported);
        list.ignoreProcessEntry(*snapshot[0]);
    }
}

// Where the kernel hides the image (another user's process, to a reader
// that may not trace it), nothing tells an exec but the arguments: they are
// read on every walk.
TEST(LinuxProcessListNames, ACutNameOfAHiddenImageIsReadOnEveryWalk)
{
    LinuxProcTree tree;
    tree.add(700, "x86_64-linux-gn", 'S', 0, std::string("x86_64-linux-gnu-wrapper\0", 25));
    tree.write(tree.root() + "/700/stat",
               LinuxProcTree::statRecordWithImage(700, "x86_64-linux-gn", LinuxProcTree::kHiddenImage));
    LinuxProcessList list(makeTraitsInfo(), tree.root(), LinuxProcessList::defaultKeptStatLimit(),
                          LinuxProcessList::Events::kNever);
    ProcessSnapshot snapshot = take(list);
    ASSERT_EQ(snapshot.size(), 1u);
    list.ignoreProcessEntry(*snapshot[0]);
    EXPECT_TRUE(take(list).empty());

    tree.write(tree.root() + "/700/cmdline", std::string("x86_64-linux-gnu-gcc-12\0", 24));
    snapshot = take(list);
    ASSERT_EQ(snapshot.size(), 1u);
    EXPECT_EQ(snapshot[0]->name, "x86_64-linux-gnu-gcc-12");
}

// An exec names the process for its new program before it lays that
// program out: a read then finds neither the arguments nor an executable of
// that name, and the exec may be done by the time the rest is read. A
// process that ended keeps its name and no image. No read completes either
// cut, and neither is handed over.
TEST(LinuxProcessListNames, ACutNameWithoutItsImageIsLeftToTheNextWalk)
{
    const std::string cut = "x86_64-linux-gn";
    LinuxProcTree tree;
    tree.add(700, cut, 'R', 0, "");
    tree.setExe(700, "/usr/bin/dash");
    const std::string dir = tree.root() + "/700";
    tree.write(dir + "/stat", LinuxProcTree::statRecordWithImage(700, cut, LinuxProcTree::kAbsentImage, 'R'));
    tree.add(701, cut, 'Z', 0, "", "");
    tree.setExe(701, "");
    tree.write(tree.root() + "/701/stat",
               LinuxProcTree::statRecordWithImage(701, cut, LinuxProcTree::kAbsentImage, 'Z'));
    // The arguments read empty to a list that looks, and the exec ends.
    const std::string arguments = dir + "/cmdline";
    ::unlink(arguments.c_str());
    ASSERT_EQ(::mkfifo(arguments.c_str(), 0600), 0);
    std::thread execing([&] {
        const int fd = ::open(arguments.c_str(), O_WRONLY);
        ::unlink(arguments.c_str());
        tree.write(arguments, std::string("/usr/bin/x86_64-linux-gnu-gcc-12\0-c\0", 36));
        tree.write(dir + "/stat", LinuxProcTree::statRecordWithImage(700, cut, 140730000000000, 'R'));
        if (fd >= 0)
            ::close(fd);
    });

    LinuxProcessList list(makeTraitsInfo(), tree.root(), LinuxProcessList::defaultKeptStatLimit(),
                          LinuxProcessList::Events::kNever);
    const ProcessSnapshot during = take(list);
    // Lets the exec end should the list never have looked.
    const int unblock = ::open(arguments.c_str(), O_RDONLY | O_NONBLOCK);
    execing.join();
    if (unblock >= 0)
        ::close(unblock);
    for (const auto& record : during)
        ADD_FAILURE() << "handed over as " << record->name << "(" << record->pid << ")";

    const ProcessSnapshot after = take(list);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0]->pid, 700);
    EXPECT_EQ(after[0]->name, "x86_64-linux-gnu-gcc-12");
}

// A wrapper that execs the compiler it stands for under the same cut, as
// a cross toolchain's programs do.
TEST(LinuxProcessListNames, AWrapperThatExecsACompilerOfTheSameCutIsSeenAsTheCompiler)
{
    TempDir dir;
    const std::string wrapper = dir.path() + "/x86_64-linux-gnu-wrapper";
    const std::string compiler = dir.path() + "/x86_64-linux-gnu-gcc-12";
    ASSERT_EQ(::symlink("/bin/sh", wrapper.c_str()), 0);
    ASSERT_EQ(::symlink("/bin/sh", compiler.c_str()), 0);
    // Execs on the first line it reads; the compiler lives until the test ends.
    Child child({wrapper, "-c", "read line; exec " + compiler + " -c 'read line'"}, {}, "");

    LinuxProcessList list(makeTraitsInfo(), "/proc", LinuxProcessList::defaultKeptStatLimit(),
                          LinuxProcessList::Events::kNever);
    ASSERT_EQ(list.initialize(), 0u);
    auto takeAndMark = [&list] {
        const ProcessSnapshot snapshot = take(list);
        for (const auto& record : snapshot)
            list.ignoreProcessEntry(*record);
        return snapshot;
    };
    std::string seen;
    ASSERT_TRUE(testsupport::eventually([&] {
        const auto record = find(takeAndMark(), child.pid());
        if (record)
            seen = record->name;
        return record != nullptr;
    }));
    EXPECT_EQ(seen, "x86_64-linux-gnu-wrapper");
    EXPECT_FALSE(find(takeAndMark(), child.pid()));

    child.tell("exec");
    seen.clear();
    EXPECT_TRUE(testsupport::eventually([&] {
        const auto record = find(takeAndMark(), child.pid());
        if (record)
            seen = record->name;
        return record != nullptr;
    }));
    EXPECT_EQ(seen, "x86_64-linux-gnu-gcc-12");
}
