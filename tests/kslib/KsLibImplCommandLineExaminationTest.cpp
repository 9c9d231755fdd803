// Command-line examination of compiler groups: which traits a group is read
// with, and the four sorted, de-duplicated collections it gets.
#include "KsCoreTestSupport.h"
#include "KsLibImpl.h"
#include "KsLibImplProbe.h"
#include "LogCapture.h"
#include "ProcessMonitorReactor.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tarvo::kestrin;
using kscoretest::grabbed;
using kscoretest::texts;
using testsupport::KsLibImplProbe;

namespace {

// Builds one compiler group as the stage reads it. The name is what the tool's traits are looked
// up by, and the raw command lines are what the four collections are derived from.
Json::Value group(const std::string& name, const std::vector<std::string>& commandLines)
{
    Json::Value entry;
    entry["name"] = name;
    entry["CmdLinesCollection"] = texts(commandLines);
    return entry;
}

// The four collections the stage writes into every examined group; the tests check each of them on
// every group.
const char* const kCollections[] = {"CompilationUnitsCollection", "IncludeDirectoriesCollection",
                                    "CppDefinitionsCollection", "ToolOptionsCollection"};

class CommandLineExamination : public ::testing::Test {
protected:
    // Widens the small document's compiler so that b.cpp counts as a compilation unit and so that
    // -c and -o, through the skip list, stay out of the options.
    void SetUp() override
    {
        Json::Value document = kscoretest::smallTddDocument();
        Json::Value& cc = document["tools"][0];
        cc["sourceExtension"] = texts({"c", "cpp"});
        cc["switchesSkipList"] = texts({"-c", "-o"});
        ASSERT_EQ(0u, impl.initialize(nullptr, kscoretest::toText(document)));
        kscoretest::noProjectFile(impl.workingJson());
    }
    void TearDown() override { EXPECT_EQ(0u, impl.finalize()); }

    // A reference into the working document, so the groups appended here are the ones the stage
    // reads and rewrites.
    Json::Value& groups() { return impl.workingJson()["GroupedMatchedToolsCollection"]["Compiler"]; }

    KsLibImpl impl;
};

} // namespace

// The first line gives options -Wall, -g and -O2, directories inc and /abs/inc, definitions X=1
// and NAME, and unit src/a.c. Its -c and -o are skipped, and a.o is no unit because its extension
// is neither c nor cpp. The second line adds only b.cpp, as its -Wall and inc repeat. Sorting is
// by bytes, so '-O2' < '-Wall' < '-g' since 'O' < 'W' < 'g', and '/abs/inc' precedes 'inc'.
TEST_F(CommandLineExamination, GroupGetsTheSortedUnionOfItsCommandLines)
{
    groups().append(group("kscc", {"kscc -Wall -g -O2 -Iinc -I/abs/inc -DX=1 -DNAME -c src/a.c -o a.o",
                                   "kscc -Wall -Iinc -c b.cpp"}));
    // Named after the definition rather than an executable, and given no command lines: it still
    // gets all four collections, as empty arrays.
    groups().append(group("KsCC", {}));

    ASSERT_EQ(0u, KsLibImplProbe::examineCommandLinesStage(impl));
    // If a second run appended instead of replacing, every collection would hold each value twice.
    ASSERT_EQ(0u, KsLibImplProbe::examineCommandLinesStage(impl)) << "a second run replaces the collections";

    const Json::Value& examined = groups()[0];
    EXPECT_EQ(texts({"b.cpp", "src/a.c"}), examined["CompilationUnitsCollection"]);
    EXPECT_EQ(texts({"/abs/inc", "inc"}), examined["IncludeDirectoriesCollection"]) << "as written, once each";
    EXPECT_EQ(texts({"NAME", "X=1"}), examined["CppDefinitionsCollection"]);
    EXPECT_EQ(texts({"-O2", "-Wall", "-g"}), examined["ToolOptionsCollection"]) << "byte order, skipped switches gone";

    for (const char* collection : kCollections)
        EXPECT_EQ(Json::Value(Json::arrayValue), groups()[1][collection]) << "no command lines: " << collection;
}

TEST_F(CommandLineExamination, GroupWithoutTraitsIsLeftAsItWas)
{
    groups().append(group("KsCC 999", {"kscc -O2 a.c"}));
    groups().append(group("kscc", {"kscc -O2 a.c"}));
    // A copy taken before the stage, so that the whole entry, not just its collections, can be
    // compared afterwards.
    const Json::Value unknown = groups()[0];

    testsupport::LogCapture capture("warning");
    ASSERT_EQ(0u, KsLibImplProbe::examineCommandLinesStage(impl));

    EXPECT_EQ(unknown, groups()[0]) << "a name in neither the aliases nor the traits";
    EXPECT_EQ(texts({"-O2"}), groups()[1]["ToolOptionsCollection"]) << "the next group is examined";
    const auto lines = capture.texts();
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(),
                                     "Tool traits object not found for: KsCC 999; skipping processing this group"));
}

TEST_F(CommandLineExamination, CommandLineThatIsNotTextStopsTheStage)
{
    // A number mixed into the command lines makes the stage throw rather than skip the line; the
    // test requires only some std::exception.
    Json::Value entry = group("kscc", {"kscc a.c"});
    entry["CmdLinesCollection"].append(42);
    groups().append(entry);
    EXPECT_THROW((void)KsLibImplProbe::examineCommandLinesStage(impl), std::exception);
}

TEST_F(CommandLineExamination, EveryGroupOfADefinitionIsReadWithItsTraitsIntoFoundTools)
{
    // Two kscc runs in different directories, and one kscxx run sharing /w/a with the first.
    // processResult then runs the whole pipeline, this stage included, over what was grabbed.
    for (const auto& process : {grabbed("kscc", "/opt/bin/kscc", "/w/a", "kscc -O2 -DA -Iinc -c a.c"),
                                grabbed("kscc", "/opt/bin/kscc", "/w/b", "kscc -O2 -Wall -c b.c -o b.o"),
                                grabbed("kscxx", "/opt/bin/kscxx", "/w/a", "kscxx -g -c x.cpp")})
        (void)KsLibImplProbe::reactor(impl)->doOnProcessFound(1, process);

    ASSERT_EQ(0u, impl.processResult());

    const Json::Value& doc = impl.workingJson();
    const Json::Value& compilers = doc["Found Tools"]["Compiler"];
    ASSERT_EQ(2u, compilers.size());
    EXPECT_EQ(texts({"-O2", "-Wall"}), compilers["KsCC"]["ToolsOptionsCollections"])
        << "the options of both directories' groups, once";
    // The second key of the sorted member list is taken as the entry derived for kscxx, whatever
    // its generated name.
    const std::string derived = compilers.getMemberNames()[1];
    EXPECT_EQ(texts({"-g"}), compilers[derived]["ToolsOptionsCollections"]) << "a derived entry has its traits";

    // Only one group is both in /w/a and named KsCC. The kscxx run in that same directory forms
    // its own group under the derived name, so groups split by directory and by definition.
    int groupsOfA = 0;
    for (const Json::Value& examined : doc["GroupedMatchedToolsCollection"]["Compiler"]) {
        for (const char* collection : kCollections)
            EXPECT_TRUE(examined[collection].isArray()) << examined["name"] << collection;
        if (examined["curDir"] == "/w/a" && examined["name"] == "KsCC") {
            ++groupsOfA;
            EXPECT_EQ(texts({"A"}), examined["CppDefinitionsCollection"]);
            EXPECT_EQ(texts({"inc"}), examined["IncludeDirectoriesCollection"]);
            EXPECT_EQ(texts({"a.c"}), examined["CompilationUnitsCollection"]);
        }
    }
    EXPECT_EQ(1, groupsOfA);
}
