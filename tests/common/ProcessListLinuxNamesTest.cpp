// The names the Linux process list gives: the kernel shows 15 bytes of a
// longer name, and the list names the process as it was started.
#include "ProcessListImplementation_Linux.h"
#include "ToolDefinitionsParsing.h"

#include "LinuxProcTree.h"
#include "ProcessListTestSupport.h"
#include "ToolDefinitionsTestData.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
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
