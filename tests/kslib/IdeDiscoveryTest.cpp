// IDEs recognised from the project file: the Eclipse-based discoverer on
// small trees, and the stage that turns its findings into found tools.
#include "KsCoreTestSupport.h"
#include "KsLibImpl.h"
#include "KsLibImplProbe.h"
#include "LogCapture.h"
#include "TempDirectory.h"
#include "discovery/IdeDiscoverersFactory.h"
#include "discovery/IdeDiscoveryPlugin_EclipseBased.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tarvo::kestrin;
using testsupport::KsLibImplProbe;

TEST(EclipseBasedIdeDiscoverer, RecognisesOnlyTheTwoProjectFilesSideBySide)
{
    testsupport::TempDirectory tree;
    tree.write("app/.project", "<projectDescription/>");
    tree.write("app/.cproject", "<cproject/>");
    tree.write("app/Makefile", "all:");
    tree.write("half/.project", "");
    tree.write("folder/.project", "");
    tree.makeDirectory("folder/.cproject");

    struct Case {
        const char* meaning;
        std::string projectFile;
        bool found;
    };
    const std::vector<Case> cases = {
        {"the .cproject with a .project beside it", tree / "app/.cproject", true},
        {"the .project with a .cproject beside it", tree / "app/.project", true},
        {"a .project alone", tree / "half/.project", false},
        {"a directory named .cproject does not count", tree / "folder/.project", false},
        {"a directory named .cproject is no project file", tree / "folder/.cproject", false},
        {"a Makefile, whatever lies beside it", tree / "app/Makefile", false},
        {"a path that does not exist", tree / "gone/.project", false},
        {"no project file named", "", false},
    };
    IdeDiscoverer_EclipseBased discoverer;
    EXPECT_EQ("Eclipse-based IDE discoverer", discoverer.name());
    for (const Case& c : cases) {
        std::vector<IdeDiscoveringResult> results;
        const core::error::ErrorCode answer = discoverer.discover(c.projectFile, results);
        EXPECT_EQ(c.found ? 0u : 39u, answer) << c.meaning;
        ASSERT_EQ(c.found ? 1u : 0u, results.size()) << c.meaning;
        if (c.found) {
            EXPECT_EQ("Generic Eclipse based IDE", results[0]._name);
            EXPECT_EQ("N/A", results[0]._version);
        }
    }
}

TEST(EclipseBasedIdeDiscoverer, TakesTheFilesBesideThePathNotItsFolders)
{
    testsupport::TempDirectory tree;
    tree.write("a/one", "");
    tree.write("a/two", "");
    tree.makeDirectory("a/sub");

    const std::vector<std::string> names = {"one", "two", "sub", "none"};
    EXPECT_EQ((std::vector<std::string>{"one", "two"}), filesBeside(tree / "a", names));
    EXPECT_EQ((std::vector<std::string>{"one", "two"}), filesBeside(tree / "a/one", names)) << "a file's own folder";
    EXPECT_EQ("one", getBaseName(tree / "a/one"));
    EXPECT_EQ("", getBaseName(tree / "a/sub"));
    EXPECT_EQ("", getBaseName(tree / "a/none"));
    EXPECT_TRUE(filesBeside(tree / "gone/x", {"x"}).empty());
}

namespace {

// Answers what it is told to, to show how the stage judges a discoverer.
class ScriptedDiscoverer : public IdeDiscoveryPlugin {
public:
    ScriptedDiscoverer(const std::string& name, core::error::ErrorCode answer, bool withResult = false, bool raises = false)
        : IdeDiscoveryPlugin(name), _answer(answer), _withResult(withResult), _raise(raises)
    {
    }

    core::error::ErrorCode discover(const std::string&, std::vector<IdeDiscoveringResult>& results) override
    {
        if (_raise)
            throw std::runtime_error("broken");
        if (_withResult)
            results.push_back({"2.0", "Scripted IDE"});
        return _answer;
    }

private:
    core::error::ErrorCode _answer;
    bool _withResult;
    bool _raise;
};

class IdeStage : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0u, impl.initialize(nullptr, kscoretest::smallTdd())); }
    void TearDown() override { EXPECT_EQ(0u, impl.finalize()); }

    void projectFile(const std::string& path) { impl.workingJson()["Project Info"]["Project File"] = path; }
    const Json::Value& ides() { return impl.workingJson()["Found Tools"]["Integrated Development Environment"]; }

    KsLibImpl impl;
};

} // namespace

TEST_F(IdeStage, AnEclipseProjectBecomesAFoundIde)
{
    testsupport::TempDirectory tree;
    tree.write("ws/app/.project", "");
    tree.write("ws/app/.cproject", "");
    projectFile(tree / "ws/app/.cproject");

    EXPECT_EQ(0u, KsLibImplProbe::ideDiscoveringStage(impl));
    EXPECT_EQ(kscoretest::memberNames(ides()), std::vector<std::string>{"Generic Eclipse based IDE"});
    EXPECT_EQ("Generic Eclipse based IDE", ides()["Generic Eclipse based IDE"]["name"].asString());
    EXPECT_EQ("N/A", ides()["Generic Eclipse based IDE"]["Tool version"].asString());
}

TEST_F(IdeStage, NoProjectFileNamedAddsNothingQuietly)
{
    testsupport::LogCapture capture("trace");
    projectFile("");
    EXPECT_EQ(0u, KsLibImplProbe::ideDiscoveringStage(impl));
    EXPECT_TRUE(ides().empty());
    EXPECT_TRUE(capture.texts().empty());
}

TEST_F(IdeStage, AMissingProjectSectionStopsTheStageWith41)
{
    testsupport::LogCapture capture("error");
    EXPECT_EQ(41u, KsLibImplProbe::ideDiscoveringStage(impl));
    EXPECT_TRUE(capture.contains("Section 'Project Info' does not exist in json, inconsistent internal container state"));

    impl.workingJson()["Project Info"] = Json::Value(Json::objectValue);
    EXPECT_EQ(41u, KsLibImplProbe::ideDiscoveringStage(impl));
    EXPECT_TRUE(capture.contains("Json section 'Project Info' expected to have member 'Project File', but it does "
                                 "not. Inconsistent internal container state"));
}

TEST_F(IdeStage, EachDiscoverersTroubleIsLoggedAndTheOthersStillRun)
{
    testsupport::LogCapture capture("warning");
    IdeDiscoverersFactory& factory = KsLibImplProbe::ideDiscoverersFactory(impl);
    factory.add(std::make_shared<ScriptedDiscoverer>("thrower", core::error::kSuccess, false, true));
    factory.add(std::make_shared<ScriptedDiscoverer>("empty", core::error::kSuccess));
    factory.add(std::make_shared<ScriptedDiscoverer>("failing", core::error::kFailue));
    factory.add(std::make_shared<ScriptedDiscoverer>("finder", core::error::kWarning, true));
    projectFile("");

    EXPECT_EQ(0u, KsLibImplProbe::ideDiscoveringStage(impl));
    EXPECT_EQ((std::vector<std::string>{
                  "IDE discoverer 'thrower' raised (or didn't handle) std. exception: broken",
                  "Discoverer 'empty' reported success but resulting dataset is empty",
                  "IDE discoverer could not process; error code returned: kFailue"}),
              capture.texts());
    EXPECT_EQ("2.0", ides()["Scripted IDE"]["Tool version"].asString()) << "a warning answer counts as success";
}
