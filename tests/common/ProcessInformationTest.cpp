/*
 * Checks the value rules of process records. ProcessEntry orders by pid, then ppid, then name
 * bytes compared unsigned, and is equal only when all three match. ProcessInformation starts empty
 * and shares its environment map between copies. ToolProcessInformation takes its name from the
 * entry rather than the executable path, and the text helpers format both record types.
 */
#include "ProcessInformation.h"

#include <gtest/gtest.h>

#include <set>

using namespace tarvo::kestrin;

// Each case has `before` sorting strictly first. For {"b",3,9} against {"a",5,1}, pid 3 < 5
// decides, even though "b" > "a" and ppid 9 > 1. In the last case byte 0xE4 reads as 228 unsigned,
// above 'a' at 97, so it sorts after it.
TEST(ProcessEntryOrder, IdentifierThenParentThenNameBytes)
{
    struct Case {
        const char* meaning;
        ProcessEntry before;
        ProcessEntry after;
    };
    const Case cases[] = {
        {"pid decides before the name", {"b", 3, 9}, {"a", 5, 1}},
        {"ppid decides before the name", {"z", 5, 1}, {"a", 5, 2}},
        {"negative pid compares signed", {"a", -1, 0}, {"a", 0, 0}},
        {"a prefix comes first", {"cc", 7, 1}, {"cc1", 7, 1}},
        {"first differing byte decides", {"cc1", 7, 1}, {"cd", 7, 1}},
        {"bytes compare unsigned", {"a", 7, 1}, {"\xe4", 7, 1}},
    };
    for (const auto& c : cases) {
        // Both directions plus inequality are checked, so the order is strict and operator!=
        // agrees with it.
        EXPECT_TRUE(c.before < c.after) << c.meaning;
        EXPECT_FALSE(c.after < c.before) << c.meaning;
        EXPECT_NE(c.before, c.after) << c.meaning;
    }
}

TEST(ProcessEntryOrder, EntriesAreEqualOnlyWhenAllFieldsAre)
{
    // std::set finds and rejects elements through operator< alone, so a mismatch in ppid or name
    // alone makes a different key, and re-inserting the identical entry reports no insertion.
    std::set<ProcessEntry> skipList{{"make", 10, 1}};
    EXPECT_EQ(1u, skipList.count({"make", 10, 1}));
    EXPECT_EQ(0u, skipList.count({"make", 10, 2}));
    EXPECT_EQ(0u, skipList.count({"gmake", 10, 1}));
    EXPECT_FALSE(skipList.insert({"make", 10, 1}).second);
}

TEST(ProcessEntry, SetSxeNameReplacesNameUnchanged)
{
    ProcessEntry entry{"cc", 1, 0};
    // Spaces and case are stored as given, with no trimming or folding.
    entry.setSxeName(" CC1 ");
    EXPECT_EQ(" CC1 ", entry.name);
}

TEST(ProcessInformation, StartsEmptyAndCopySharesEnvironment)
{
    // Declared outside the inner scope so it outlives `original`; the later checks show the
    // environment survives through the shared pointer.
    ProcessInformation copy(ProcessEntry{"cc", 4, 2});
    {
        ProcessInformation original(ProcessEntry{"cc", 4, 2});
        EXPECT_TRUE(original.exePath.empty() && original.workingDir.empty() &&
                    original.cmdLine.empty() && original.rawCmdLine.empty());
        EXPECT_EQ(nullptr, original.environment);

        original.cmdLine = "cc -c a.c";
        original.environment = std::make_shared<ProcessEnvironment>(ProcessEnvironment{{"PATH", "/bin"}});
        // Assignment copies the shared_ptr, so both records point at one ProcessEnvironment
        // object, as the next line checks.
        copy = original;
        EXPECT_EQ(original.environment.get(), copy.environment.get());
    }
    ASSERT_NE(nullptr, copy.environment);
    EXPECT_EQ("/bin", copy.environment->at("PATH"));
    EXPECT_EQ("cc -c a.c", copy.cmdLine);
    // The cast compares only the entry part, showing the copy kept name, pid and ppid.
    EXPECT_EQ(ProcessEntry("cc", 4, 2), static_cast<const ProcessEntry&>(copy));
}

TEST(ToolProcessInformation, DerivedFromProcessNameNotExecutableFile)
{
    ProcessInformation info(ProcessEntry{"cc1plus", 4, 2});
    // The path names a different file than the entry name; exeName must still come out as
    // "cc1plus".
    info.exePath = "/usr/lib/gcc/cc1plus-12";
    info.workingDir = "/src";
    info.cmdLine = "cc1plus a.cpp";
    info.environment = std::make_shared<ProcessEnvironment>();

    const ToolProcessInformation tool = makeToolProcessInformation(info);
    EXPECT_EQ("cc1plus", tool.exeName);
    EXPECT_EQ("cc1plus a.cpp", tool.cmdLine);
    EXPECT_EQ("/src", tool.workingDir);
    EXPECT_EQ("/usr/lib/gcc/cc1plus-12", tool.exePath);
    EXPECT_EQ(info.environment.get(), tool.environment.get());
}

TEST(ToolProcessInformation, SetExeNameIgnoresFlag)
{
    ToolProcessInformation info("a.EXE", "", "", "", nullptr, false);
    EXPECT_EQ("a.EXE", info.exeName);
    info.setExeName("b.exe", true);
    EXPECT_EQ("b.exe", info.exeName);
    info.setExeName("c.exe", false);
    EXPECT_EQ("c.exe", info.exeName);
}

TEST(ProcessTexts, DisplayNameAndToolRecordText)
{
    // The text is the name followed by the pid in parentheses; ppid does not appear.
    EXPECT_EQ("make(1234)", displayName({"make", 1234, 1}));
    EXPECT_EQ("init(-1)", displayName({"init", -1, 0}));
    EXPECT_EQ("(0)", displayName({"", 0, 0}));

    auto env = std::make_shared<ProcessEnvironment>(ProcessEnvironment{{"SECRET", "x"}});
    const ToolProcessInformation full("gcc", "gcc -c a.c", "/src", "/usr/bin/gcc", env, true);
    // Without detail only the name prints. With detail workingDir, cmdLine and exePath follow in
    // that order, and the environment never appears.
    EXPECT_EQ("gcc", toolProcessInformationToStr(full, false));
    EXPECT_EQ("gcc(/src, gcc -c a.c, /usr/bin/gcc)", toolProcessInformationToStr(full, true));

    const ToolProcessInformation bare("ld", "", "", "", nullptr, true);
    // Empty fields still keep their separators.
    EXPECT_EQ("ld(, , )", toolProcessInformationToStr(bare, true));
}
