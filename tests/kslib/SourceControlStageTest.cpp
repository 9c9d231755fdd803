// The source-control stage over marker trees, a real git working copy and
// stand-in git, p4 and cleartool programs first on our search path: what is
// probed where and in which order, and what the report then names.
#include "KsCoreTestSupport.h"
#include "KsLibImpl.h"
#include "LogCapture.h"
#include "ProcessMonitorReactor.h"
#include "ReportGenerator.h"
#include "SourceControlTestSupport.h"
#include "discovery/SourceControlDiscoverStage.h"
#include "discovery/SourceControlsDiscoverersProperties.h"

#include <gtest/gtest.h>

#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>

using namespace tarvo::kestrin;
using scctest::linesOf;
using scctest::ScopedVariable;
using scctest::writeLoggingProgram;
using testsupport::TempDirectory;

namespace {

std::string runGit(const std::vector<std::string>& arguments, const std::string& directory)
{
    Poco::Pipe output;
    Poco::ProcessHandle git = Poco::Process::launch("/usr/bin/git", arguments, directory, nullptr, &output, &output);
    Poco::PipeInputStream stream(output);
    std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    EXPECT_EQ(0, git.wait()) << text;
    return text;
}

class SourceControlStage : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0u, impl.initialize(nullptr, kscoretest::smallTdd())); }
    void TearDown() override { EXPECT_EQ(0u, impl.finalize()); }

    // A compiler group per directory, in order.
    void groupsIn(const std::vector<std::string>& directories)
    {
        Json::Value& groups = impl.workingJson()["GroupedMatchedToolsCollection"]["Compiler"];
        for (const auto& directory : directories) {
            Json::Value group;
            group["name"] = "KsCC";
            group["curDir"] = directory;
            groups.append(group);
        }
    }

    // name -> version of the stage's section.
    std::map<std::string, std::string> found()
    {
        EXPECT_EQ(0u, impl.discoverSourceControlsStage());
        std::map<std::string, std::string> systems;
        const Json::Value& section = impl.workingJson()["Found Tools"]["Version Control System"];
        EXPECT_TRUE(section.isObject());
        for (const auto& name : section.getMemberNames()) {
            EXPECT_EQ(name, section[name]["name"].asString());
            systems[name] = section[name]["Tool version"].asString();
        }
        return systems;
    }

    // Stand-ins first (and, without host, only) on our search path.
    std::unique_ptr<ScopedVariable> searchPath(bool withHost)
    {
        const std::string value = bin.path() + (withHost ? ":/usr/bin:/bin" : "");
        return std::unique_ptr<ScopedVariable>(new ScopedVariable("PATH", value.c_str()));
    }

    void standIn(const std::string& name, const std::string& body) { writeLoggingProgram(bin.path(), name, log, body); }

    KsLibImpl impl;
    TempDirectory tree;
    TempDirectory bin;
    const std::string log = bin / "runs.log";
};

} // namespace

TEST_F(SourceControlStage, WithoutCompilerGroupsTheSectionIsEmptyAndNothingRuns)
{
    impl.workingJson()["Found Tools"]["Version Control System"]["Earlier"]["name"] = "Earlier";
    standIn("git", "exit 0");
    const auto path = searchPath(false);
    EXPECT_TRUE(found().empty()) << "an earlier section is replaced";
    EXPECT_TRUE(linesOf(log).empty());
}

TEST_F(SourceControlStage, EachDirectoryIsProbedInOrderOncePerGroupWithTheVersionsOfTheCommandsThatAnswered)
{
    scctest::makeFolders(tree, {"a", "b"});
    standIn("git", "[ \"$1\" = version ] && echo 'git version 1.8.3'; exit 0");
    standIn("cleartool", "[ \"$1\" = -ver ] && echo 'ClearCase version 7'; exit 0");
    standIn("p4", "[ \"$1\" = -V ] && echo 'Rev. P4/9'; exit 0");
    groupsIn({tree / "a", tree / "a", tree / "b"});
    const auto path = searchPath(false);

    EXPECT_EQ((std::map<std::string, std::string>{{"ClearCase", "ClearCase version 7\n"},
                                                  {"Git", "git version 1.8.3\n"},
                                                  {"Perforce", "Rev. P4/9\n"}}),
              found());
    std::vector<std::string> expected;
    for (const auto& directory : {tree / "a", tree / "a", tree / "b"})
        for (const char* run : {"status", "version", "lsview -cview", "-ver", "status", "-V"})
            expected.push_back(directory + " " + run);
    EXPECT_EQ(expected, linesOf(log)) << "git, then ClearCase, then Perforce; no directory merged";
}

TEST_F(SourceControlStage, FolderMarkersAreFoundAboveTheDirectoryAndTheMissingProgramsLeaveNoTrace)
{
    struct Case {
        const char* meaning;
        std::vector<std::string> folders;
        std::vector<std::string> files;
        std::string probed;
        std::map<std::string, std::string> systems;
    };
    const std::vector<Case> cases = {
        {"subversion two levels up", {"w/.svn", "w/p/src"}, {}, "w/p/src", {{"Subversion", "N/A"}}},
        {"spelled otherwise", {"w/.SVN", "w/p/src"}, {}, "w/p/src", {}},
        {"both markers, no git", {"w/.svn", "w/.git"}, {}, "w", {{"Git", "N/A"}, {"Subversion", "N/A"}}},
        {"a file named like the marker", {"w/CVS", "w/p"}, {"w/p/CVS"}, "w/p", {{"CVS based", "N/A"}}},
        {"only a file named like the marker", {"w/p"}, {"w/p/CVS", "w/p/.git"}, "w/p", {}},
    };
    const auto path = searchPath(false);
    for (const auto& c : cases) {
        TempDirectory root;
        scctest::makeFolders(root, c.folders);
        for (const auto& file : c.files)
            root.write(file, "");
        impl.workingJson()["GroupedMatchedToolsCollection"]["Compiler"] = Json::Value(Json::arrayValue);
        groupsIn({root / c.probed});
        testsupport::LogCapture capture;
        EXPECT_EQ(c.systems, found()) << c.meaning;
        for (const auto& message : capture.messages())
            EXPECT_NE("SourceControlDiscoverStage", message.getSource()) << c.meaning << ": " << message.getText();
    }
}

TEST_F(SourceControlStage, AHangingOrFailingStatusCommandFindsNothingAndAsksNoVersion)
{
    scctest::makeFolders(tree, {"p/.git", "q"});
    standIn("git", "exit 128");
    standIn("cleartool", "exec /bin/sleep 30");
    standIn("p4", "[ \"$1\" = status ] && exec /bin/sleep 30; exit 0");
    groupsIn({tree / "p", tree / "q"});
    const auto path = searchPath(false);

    EXPECT_EQ((std::map<std::string, std::string>{{"Git", "N/A"}}), found()) << "git found by its folder only";
    EXPECT_EQ((std::vector<std::string>{tree / "p status", tree / "p lsview -cview", tree / "p status",
                                        tree / "q status", tree / "q lsview -cview", tree / "q status"}),
              linesOf(log));
}

// A marker folder seen from another directory must not wipe out the version
// that the command answered, whichever group comes first.
TEST_F(SourceControlStage, AVersionACommandAnsweredOutweighsAMarkerFolderOfAnotherDirectory)
{
    scctest::makeFolders(tree, {"repo", "copy/.git"});
    standIn("git", "case \"$PWD\" in */repo) [ \"$1\" = version ] && echo 'git version 9'; exit 0;; esac; exit 128");
    const auto path = searchPath(false);
    for (const auto& order : {std::vector<std::string>{tree / "repo", tree / "copy"},
                              std::vector<std::string>{tree / "copy", tree / "repo"}}) {
        impl.workingJson()["GroupedMatchedToolsCollection"]["Compiler"] = Json::Value(Json::arrayValue);
        groupsIn(order);
        EXPECT_EQ((std::map<std::string, std::string>{{"Git", "git version 9\n"}}), found()) << order.front();
    }
}

TEST_F(SourceControlStage, AGroupWithoutWorkingDirectoryIsNotProbed)
{
    standIn("git", "exit 0");
    standIn("p4", "exit 0");
    groupsIn({""});
    const auto path = searchPath(false);
    EXPECT_TRUE(found().empty());
    EXPECT_TRUE(linesOf(log).empty()) << "our own directory is not the build's";
}

TEST_F(SourceControlStage, ARealGitWorkingCopyIsReportedWithGitsOwnVersionLine)
{
    runGit({"init", "-q", tree.path()}, tree.path());
    scctest::makeFolders(tree, {"src"});
    const std::string version = runGit({"version"}, tree.path());
    ASSERT_EQ(0u, version.find("git version ")) << version;

    const auto path = searchPath(true);
    auto report = [&](const std::vector<std::string>& directories) {
        impl.workingJson()["GroupedMatchedToolsCollection"]["Compiler"] = Json::Value(Json::arrayValue);
        groupsIn(directories);
        EXPECT_EQ(0u, impl.discoverSourceControlsStage());
        impl.workingJson()["SystemInfo"]["OsType"] = "Linux";
        auto generator = ReportGenerator::create(impl.workingJson(), kPlainTextReport);
        generator->generate(false);
        std::string text;
        generator->getGeneratedTextData(text);
        return text;
    };

    const std::string header = "Version Control System:\n";
    const std::string git = report({tree / "src", tree / "src"});
    EXPECT_NE(std::string::npos, git.find(header)) << git;
    // The report shows the output's line; its line feed becomes a blank like
    // every control character of another program's text.
    const std::string versionLine = version.substr(0, version.find('\n'));
    EXPECT_NE(std::string::npos, git.find("\n\tTool name: Git\n\tTool version: " + versionLine)) << git;
    EXPECT_EQ(git.find("Tool name: Git"), git.rfind("Tool name: Git")) << "one entry for two groups";

    TempDirectory other;
    scctest::makeFolders(other, {".svn", "CVS"});
    const std::string markers = report({other.path()});
    EXPECT_NE(std::string::npos,
              markers.find("\n\tTool name: CVS based\n\tTool version: N/A\n\n\tTool name: Subversion\n\tTool version: N/A\n"))
        << markers;
}

TEST(SourceControlDiscoverStage, DropsUnknownConfigurationsAndKeepsNeighbouringDuplicatesOnce)
{
    TempDirectory root;
    scctest::makeFolders(root, {"a/.svn", "b", "c/.svn", "c/CVS"});
    Json::Value configurations(Json::arrayValue);
    configurations.append(SourceControlsDiscoverersProperties::svnConfig());
    configurations.append(SourceControlsDiscoverersProperties::svnConfig());
    Json::Value unknown;
    unknown["DiscovererType"] = "Elsewhere";
    configurations.append(unknown);
    configurations.append(SourceControlsDiscoverersProperties::cvsConfig());
    SourceControlDiscoverStage stage;
    stage.init(configurations);

    auto entry = [&](const std::string& name) {
        Json::Value value;
        value["ProjectDirectory"] = root / name;
        return value;
    };
    const SscDiscoverResult svn("Subversion", "N/A"), cvs("CVS based", "N/A");
    EXPECT_EQ((std::list<SscDiscoverResult>{svn}), stage.discoverSourceControl(entry("a")));
    EXPECT_EQ((std::list<SscDiscoverResult>{svn}), stage.discoverSourceControls({entry("a"), entry("a"), entry("b")}));
    EXPECT_EQ((std::list<SscDiscoverResult>{svn, cvs, svn}),
              stage.discoverSourceControls({entry("a"), entry("c"), entry("a")}))
        << "only neighbours are merged";
    EXPECT_TRUE(stage.discoverSourceControl(Json::Value()).empty()) << "no directory, nothing to list";
}
