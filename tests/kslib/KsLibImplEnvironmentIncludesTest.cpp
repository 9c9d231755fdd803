// Include directories from the compilers' environments: which variables are
// read, from which block, and how their values are split.
#include "EnvBlocksMap.h"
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

// Registers a block under an identifier of this test's own.
std::string block(const std::string& id, const core::EnvBlocksMap::Block& variables)
{
    // The prefix keeps these identifiers apart from those other tests put in the same process-wide
    // registry. The returned identifier is what a group's envBlockID lists.
    const std::string unique = "ks-env-includes-test-" + id;
    core::EnvBlocksMap::instance().insert(unique, std::make_shared<core::EnvBlocksMap::Block>(variables));
    return unique;
}

class EnvironmentIncludes : public ::testing::Test {
protected:
    // KsCC reads the four variables. KsPlainCC is a copy with its own executable name and without
    // the variable list, so its groups must gain nothing from any block.
    void SetUp() override
    {
        Json::Value document = kscoretest::smallTddDocument();
        Json::Value& cc = document["tools"][0];
        cc["envIncludeSwitch"] = texts({"C_INCLUDE_PATH", "CPLUS_INCLUDE_PATH", "OBJC_INCLUDE_PATH", "CPATH"});
        Json::Value other = cc;
        other["name"] = "KsPlainCC";
        other["NamesArrayMatcher"] = texts({"ksplaincc"});
        other.removeMember("envIncludeSwitch");
        document["tools"].append(other);
        ASSERT_EQ(0u, impl.initialize(nullptr, kscoretest::toText(document)));
        kscoretest::noProjectFile(impl.workingJson());
    }
    void TearDown() override { EXPECT_EQ(0u, impl.finalize()); }

    Json::Value& groups() { return impl.workingJson()["GroupedMatchedToolsCollection"]["Compiler"]; }

    KsLibImpl impl;
};

} // namespace

TEST_F(EnvironmentIncludes, VariablesAreSplitAndAppendedBehindTheCommandLinesDirectories)
{
    struct Case {
        const char* meaning;
        const char* name;
        std::vector<std::string> blockIds;
        std::vector<std::string> expected; // behind "cmdline"
    };
    // Variables are taken in byte order of their names: CPATH, CPLUS_INCLUDE_PATH, C_INCLUDE_PATH,
    // OBJC_INCLUDE_PATH ('A' < 'L', 'P' < '_'). That order gives /a /b /p /c /o, and PATH is not
    // in the list. In the fourth case the choice is made per variable. The block without CPATH and
    // the unregistered identifier are passed over, and CPATH comes from the first block that has
    // it. C_INCLUDE_PATH, set only in the last block, still adds /c2.
    const std::vector<Case> cases = {
        {"variables in name order", "KsCC",
         {block("order", {{"C_INCLUDE_PATH", "/c"}, {"CPATH", "/a:/b"}, {"OBJC_INCLUDE_PATH", "/o"},
                          {"CPLUS_INCLUDE_PATH", "/p"}, {"PATH", "/bin"}})},
         {"/a", "/b", "/p", "/c", "/o"}},
        {"empty elements dropped", "kscc", {block("empty", {{"CPATH", "/a::/b:"}})}, {"/a", "/b"}},
        {"quoted element keeps its colon, blanks trimmed", "KsCC", {block("quoted", {{"CPATH", "\"/x:y\": /z "}})},
         {"/x:y", "/z"}},
        {"first block that has the variable wins", "KsCC",
         {block("none", {{"HOME", "/h"}}), "ks-env-includes-test-unknown", block("first", {{"CPATH", "/1"}}),
          block("second", {{"CPATH", "/2"}, {"C_INCLUDE_PATH", "/c2"}})},
         {"/1", "/c2"}},
        {"definition without variables", "KsPlainCC", {block("plain", {{"CPATH", "/a"}})}, {}},
        {"none of the variables set", "KsCC", {block("unset", {{"PATH", "/bin"}})}, {}},
    };
    // Each group starts with one command-line directory, so the check shows that environment
    // values are appended behind it rather than replacing it.
    for (const auto& c : cases) {
        Json::Value entry;
        entry["name"] = c.name;
        entry["envBlockID"] = texts(c.blockIds);
        entry["IncludeDirectoriesCollection"] = texts({"cmdline"});
        groups().append(entry);
    }

    // Called directly, so only this stage runs, over the groups exactly as built above.
    KsLibImplProbe::extractInformationFromEnvironment(impl);

    // The groups were appended in case order to an empty array, so group i matches case i.
    for (Json::Value::ArrayIndex i = 0; i < cases.size(); ++i) {
        std::vector<std::string> expected = {"cmdline"};
        expected.insert(expected.end(), cases[i].expected.begin(), cases[i].expected.end());
        EXPECT_EQ(texts(expected), groups()[i]["IncludeDirectoriesCollection"]) << cases[i].meaning;
    }
}

TEST_F(EnvironmentIncludes, GroupsWithoutTraitsOrBlocksGainNothing)
{
    // One block serves all three groups. The unknown name is skipped with a warning, the group
    // with no envBlockID gets nothing, and the group lacking IncludeDirectoriesCollection has one
    // created.
    const std::string id = block("skipped", {{"CPATH", "/a"}});
    Json::Value unknown;
    unknown["name"] = "Nobody";
    unknown["envBlockID"] = texts({id});
    groups().append(unknown);
    Json::Value withoutBlocks;
    withoutBlocks["name"] = "KsCC";
    groups().append(withoutBlocks);
    Json::Value withoutDirectories;
    withoutDirectories["name"] = "KsCC";
    withoutDirectories["envBlockID"] = texts({id});
    groups().append(withoutDirectories);

    testsupport::LogCapture capture("warning");
    KsLibImplProbe::extractInformationFromEnvironment(impl);

    EXPECT_FALSE(groups()[0].isMember("IncludeDirectoriesCollection"));
    EXPECT_FALSE(groups()[1].isMember("IncludeDirectoriesCollection"));
    EXPECT_EQ(texts({"/a"}), groups()[2]["IncludeDirectoriesCollection"]) << "a missing collection is started";
    const auto lines = capture.texts();
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(),
                                     "Tool traits object not found for: Nobody; skipping processing this group"));
}

TEST_F(EnvironmentIncludes, ABuildsEnvironmentReachesTheGroupsOfEveryExecutableOfADefinition)
{
    // Both processes share one environment, whose CPATH holds an absolute and a relative element.
    auto environment = std::make_shared<ProcessEnvironment>(ProcessEnvironment{{"CPATH", "/env/inc:rel"}});
    ProcessMonitorReactor& reactor = *KsLibImplProbe::reactor(impl);
    (void)reactor.doOnProcessFound(1, grabbed("kscc", "/opt/bin/kscc", "/w", "kscc -Iinc -c a.c", environment));
    (void)reactor.doOnProcessFound(1, grabbed("kscxx", "/opt/bin/kscxx", "/w", "kscxx -c b.c", environment));

    ASSERT_EQ(0u, impl.processResult());

    const Json::Value& grouped = impl.workingJson()["GroupedMatchedToolsCollection"]["Compiler"];
    // One group per executable: kscc under the definition's name, kscxx under a derived one.
    ASSERT_EQ(2u, grouped.size());
    for (const Json::Value& examined : grouped) {
        // The KsCC group keeps its command line's -Iinc ahead of the environment's elements. The
        // kscxx command line has no -I, so its group holds only what CPATH gives, with rel left
        // relative as written.
        const bool derived = examined["name"] != "KsCC";
        EXPECT_EQ(derived ? texts({"/env/inc", "rel"}) : texts({"inc", "/env/inc", "rel"}),
                  examined["IncludeDirectoriesCollection"])
            << examined["name"];
    }
}
