// The source-control stage over marker trees, a real git working copy and
// stand-in git, p4 and cleartool programs first on our search path: what is
// probed where and in which order, and what the report then names.
#include "KsCoreTestSupport.h"
#include "KsLibImpl.h"
#include "KsLibImplProbe.h"
#include "LoadProofBounds.h"
#include "LogCapture.h"
#include "ProcessMonitorReactor.h"
#include "ReportGenerator.h"
#include "SourceControlTestSupport.h"
#include "discovery/SourceControlDiscoverStage.h"
#include "discovery/SourceControlsDiscoverersProperties.h"
#include "discovery/SscDiscoverersFactory.h"
#include "NobodyCredentials.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvo::kestrin;
using scctest::linesOf;
using scctest::runGit;
using scctest::ScopedVariable;
using scctest::writeLoggingProgram;
using scctest::writeScript;
using testsupport::TempDirectory;
using testsupport::KsLibImplProbe;

namespace {

class SourceControlStage : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test touches the working JSON
    // of an impl that failed to initialize.
    void SetUp() override { ASSERT_EQ(0u, impl.initialize(nullptr, kscoretest::smallTdd())); }
    void TearDown() override { EXPECT_EQ(0u, impl.finalize()); }

    // A compiler group per directory, in order, of processes with the given
    // ids (ours by default).
    void groupsIn(const std::vector<std::string>& directories,
                  const ProcessCredentials& owner = ProcessCredentials::ofThisProcess())
    {
        // Groups accumulate across calls, so a test that probes again first sets this key back to
        // an empty array, as the case loops below do.
        Json::Value& groups = impl.workingJson()["GroupedMatchedToolsCollection"]["Compiler"];
        for (const auto& directory : directories) {
            Json::Value group;
            group["name"] = "KsCC";
            // The directory the stage probes; the test with an empty string shows such a group is
            // skipped.
            group["curDir"] = directory;
            // The owner's ids ride with the group; the tests that pass nobody's credentials rely
            // on this for the stage to act for those ids.
            group["envBlockID"] = kscoretest::blocksOf(owner);
            groups.append(group);
        }
    }

    // name -> version of the stage's section.
    std::map<std::string, std::string> found()
    {
        // Runs only the source-control stage; a non-zero answer is a failure even when the section
        // would look right.
        EXPECT_EQ(0u, KsLibImplProbe::discoverSourceControlsStage(impl));
        std::map<std::string, std::string> systems;
        const Json::Value& section = impl.workingJson()["Found Tools"]["Version Control System"];
        // Expected even when nothing is found, so the stage must write an empty object rather than
        // leave the key out.
        EXPECT_TRUE(section.isObject());
        for (const auto& name : section.getMemberNames()) {
            // Each entry is keyed by its own name field; a mismatch would show here rather than in
            // the map.
            EXPECT_EQ(name, section[name]["name"].asString());
            // The version is kept verbatim, so a command's trailing line feed stays, as in "git
            // version 1.8.3\n" below.
            systems[name] = section[name]["Tool version"].asString();
        }
        return systems;
    }

    // Stand-ins first (and, without host, only) on our search path.
    std::unique_ptr<ScopedVariable> searchPath(bool withHost)
    {
        const std::string value = bin.path() + (withHost ? ":/usr/bin:/bin" : "");
        // Returned by pointer because ScopedVariable cannot be copied; the caller must keep it
        // alive, since PATH is restored when it dies.
        return std::unique_ptr<ScopedVariable>(new ScopedVariable("PATH", value.c_str()));
    }

    void standIn(const std::string& name, const std::string& body) { writeLoggingProgram(bin.path(), name, log, body); }

    KsLibImpl impl;
    TempDirectory tree;
    TempDirectory bin;
    // Declared after bin, which is constructed first, so bin is ready when this path is built.
    const std::string log = bin / "runs.log";
};

} // namespace

TEST_F(SourceControlStage, WithoutCompilerGroupsTheSectionIsEmptyAndNothingRuns)
{
    // An entry from before the stage ran; the stage must replace the whole section, not merge into
    // it.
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
    // Directory a twice in a row: the expected log below still shows it probed for each group.
    groupsIn({tree / "a", tree / "a", tree / "b"});
    const auto path = searchPath(false);

    EXPECT_EQ((std::map<std::string, std::string>{{"ClearCase", "ClearCase version 7\n"},
                                                  {"Git", "git version 1.8.3\n"},
                                                  {"Perforce", "Rev. P4/9\n"}}),
              found());
    std::vector<std::string> expected;
    // Six runs per group in a fixed order (git status and version, cleartool lsview and -ver, p4
    // status and -V), so 3 groups give 18 lines.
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
    // Markers are looked for in the directory and above it, matched by exact case, and only as
    // folders: .svn two levels up counts, .SVN does not, a CVS folder above counts despite a CVS
    // file in p, and files alone count for nothing.
    const std::vector<Case> cases = {
        {"subversion two levels up", {"w/.svn", "w/p/src"}, {}, "w/p/src", {{"Subversion", "N/A"}}},
        {"spelled otherwise", {"w/.SVN", "w/p/src"}, {}, "w/p/src", {}},
        {"both markers, no git", {"w/.svn", "w/.git"}, {}, "w", {{"Git", "N/A"}, {"Subversion", "N/A"}}},
        {"a file named like the marker", {"w/CVS", "w/p"}, {"w/p/CVS"}, "w/p", {{"CVS based", "N/A"}}},
        {"only a file named like the marker", {"w/p"}, {"w/p/CVS", "w/p/.git"}, "w/p", {}},
    };
    const auto path = searchPath(false);
    for (const auto& c : cases) {
        // A fresh root per case keeps one case's markers from being seen above another's
        // directory.
        TempDirectory root;
        scctest::makeFolders(root, c.folders);
        for (const auto& file : c.files)
            root.write(file, "");
        impl.workingJson()["GroupedMatchedToolsCollection"]["Compiler"] = Json::Value(Json::arrayValue);
        groupsIn({root / c.probed});
        // Captures every level; a missing program must not make the stage log anything at all.
        testsupport::LogCapture capture;
        EXPECT_EQ(c.systems, found()) << c.meaning;
        for (const auto& message : capture.messages())
            EXPECT_NE("SourceControlDiscoverStage", message.getSource()) << c.meaning << ": " << message.getText();
    }
}

TEST_F(SourceControlStage, AHangingOrFailingStatusCommandFindsNothingAsksNoVersionAndRunsNoMore)
{
    const testsupport::OwnBoundsAsWritten boundsAsWritten;
    // Only p has a git marker, so a Git entry can come from p's folder alone.
    scctest::makeFolders(tree, {"p/.git", "q"});
    // Every git run fails at once, so status fails, version is never asked, and the failure does
    // not stop git in q.
    standIn("git", "exit 128");
    // Every cleartool run hangs and must be stopped at its bound; -ver then stays unasked.
    standIn("cleartool", "exec /bin/sleep 30");
    // p4 hangs only on status, so -V is never reached.
    standIn("p4", "[ \"$1\" = status ] && exec /bin/sleep 30; exit 0");
    groupsIn({tree / "p", tree / "q"});
    const auto path = searchPath(false);

    // Git comes from p/.git with N/A; neither stopped command contributes anything.
    EXPECT_EQ((std::map<std::string, std::string>{{"Git", "N/A"}}), found()) << "git found by its folder only";
    // Four runs: in p git status, cleartool lsview, p4 status; in q only git status, since the two
    // stopped programs are not started again.
    EXPECT_EQ((std::vector<std::string>{tree / "p status", tree / "p lsview -cview", tree / "p status",
                                        tree / "q status"}),
              linesOf(log))
        << "the commands that had to be stopped are not run in the next directory";
}

// Not executable, a directory, a bad interpreter line: no git there, so its
// folder still tells, and nothing is logged as an error.
TEST_F(SourceControlStage, AGitThatCannotBeStartedCountsAsNoGit)
{
    scctest::makeFolders(tree, {"p/.git"});
    struct Case {
        const char* meaning;
        std::function<void()> plant;
    };
    const std::vector<Case> cases = {
        {"not executable", [&] { bin.write("git", "#!/bin/sh\nexit 0\n"); }},
        {"a directory", [&] { scctest::makeFolders(bin, {"git"}); }},
        {"a bad interpreter line", [&] {
             // Made executable on the next line, so only the interpreter line keeps this script
             // from starting.
             bin.write("git", "#!/no/such/interpreter\n");
             ::chmod((bin / "git").c_str(), 0755);
         }},
    };
    const auto path = searchPath(false);
    for (const auto& c : cases) {
        // Removed recursively, because the directory case leaves a folder where the next case
        // writes a file.
        if (Poco::File(bin / "git").exists())
            Poco::File(bin / "git").remove(true);
        c.plant();
        impl.workingJson()["GroupedMatchedToolsCollection"]["Compiler"] = Json::Value(Json::arrayValue);
        groupsIn({tree / "p"});
        // Only error messages are captured; a git that cannot start must not produce any.
        testsupport::LogCapture capture("error");
        EXPECT_EQ((std::map<std::string, std::string>{{"Git", "N/A"}}), found()) << c.meaning;
        // front() is reached only when the expectation fails, that is when texts is not empty.
        EXPECT_TRUE(capture.texts().empty()) << c.meaning << ": " << capture.texts().front();
    }
}

// A marker folder seen from another directory must not wipe out the version
// that the command answered, whichever group comes first.
TEST_F(SourceControlStage, AVersionACommandAnsweredOutweighsAMarkerFolderOfAnotherDirectory)
{
    // repo has no marker, copy has a .git folder, so Git can come from a command in one and from a
    // marker in the other.
    scctest::makeFolders(tree, {"repo", "copy/.git"});
    standIn("git", "case \"$PWD\" in */repo) [ \"$1\" = version ] && echo 'git version 9'; exit 0;; esac; exit 128");
    const auto path = searchPath(false);
    // Both orders must end with the command's version, so neither the first nor the last answer
    // may simply win.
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
    // An empty directory; the stage must not fall back to its own working directory.
    groupsIn({""});
    const auto path = searchPath(false);
    EXPECT_TRUE(found().empty());
    EXPECT_TRUE(linesOf(log).empty()) << "our own directory is not the build's";
}

TEST_F(SourceControlStage, ARealGitWorkingCopyIsReportedWithGitsOwnVersionLine)
{
    // The host git makes a real repository with a src folder to build in.
    runGit({"init", "-q", tree.path()}, tree.path());
    scctest::makeFolders(tree, {"src"});
    const std::string version = runGit({"version"}, tree.path());
    // The report check below relies on this prefix of the host's version line.
    ASSERT_EQ(0u, version.find("git version ")) << version;

    const auto path = searchPath(true);
    // Resets the groups, runs the stage, then renders the working JSON as a plain-text report and
    // answers its text.
    auto report = [&](const std::vector<std::string>& directories) {
        impl.workingJson()["GroupedMatchedToolsCollection"]["Compiler"] = Json::Value(Json::arrayValue);
        groupsIn(directories);
        EXPECT_EQ(0u, KsLibImplProbe::discoverSourceControlsStage(impl));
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
    // Equal first and last positions mean exactly one Git entry for the two groups in src.
    EXPECT_EQ(git.find("Tool name: Git"), git.rfind("Tool name: Git")) << "one entry for two groups";

    TempDirectory other;
    // A folder outside the repository with two markers, so both show with N/A, CVS first and a
    // blank line between.
    scctest::makeFolders(other, {".svn", "CVS"});
    const std::string markers = report({other.path()});
    EXPECT_NE(std::string::npos,
              markers.find("\n\tTool name: CVS based\n\tTool version: N/A\n\n\tTool name: Subversion\n\tTool version: N/A\n"))
        << markers;
}

namespace {

// A working copy that belongs to nobody, in a tree nobody may enter, as a
// user's own repository does; root's git refuses to look into it.
class NobodysWorkingCopy : public SourceControlStage {
protected:
    void SetUp() override
    {
        // Checked before the base SetUp, so a host without root never initializes the impl.
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to act for another user";
        SourceControlStage::SetUp();
        const passwd* user = ::getpwnam("nobody");
        ASSERT_NE(nullptr, user);
        nobody = testsupport::nobodyCredentials();
        // 0755 lets nobody enter tree and reach repo once it is handed over.
        ASSERT_EQ(0, ::chmod(tree.path().c_str(), 0755));
        // Created by root with an indexed file, so status has an index to read.
        runGit({"init", "-q", tree / "repo"}, tree.path());
        tree.write("repo/a.c", "int a;\n");
        runGit({"-C", tree / "repo", "add", "a.c"}, tree.path());
    }

    // Made by root, the working copy becomes nobody's.
    void handOver() { ASSERT_EQ(0, std::system(("chown -R nobody '" + tree / "repo" + "'").c_str())); }

    // Ids of nobody, passed to groupsIn so the groups count as that user's processes.
    ProcessCredentials nobody;
};

} // namespace

TEST_F(NobodysWorkingCopy, GitAnswersWithItsVersionRunAsTheOwner)
{
    // Asked before the copy changes hands; the version is the same program's either way.
    const std::string version = runGit({"version"}, tree.path());
    handOver();
    const auto path = searchPath(true);
    // The groups are nobody's, and the version is expected although root's git refuses nobody's
    // copy, so git must run with the owner's ids.
    groupsIn({tree / "repo"}, nobody);
    EXPECT_EQ((std::map<std::string, std::string>{{"Git", version}}), found());
}

TEST_F(NobodysWorkingCopy, AStatusStoppedAtItsBoundLeavesNoLockBehind)
{
    const testsupport::OwnBoundsAsWritten boundsAsWritten;
    // git status holds the index lock while it asks its submodules; one
    // whose monitor hook never answers keeps it busy past the bound.
    const std::string sub = tree / "repo/sub";
    // A submodule made by root, later handed over with the rest of repo.
    runGit({"init", "-q", sub}, tree.path());
    tree.write("repo/sub/s", "s\n");
    runGit({"-C", sub, "add", "s"}, tree.path());
    // A commit needs an author; -c supplies one without any global configuration.
    runGit({"-C", sub, "-c", "user.name=k", "-c", "user.email=k@example.com", "commit", "-q", "-m", "s"}, tree.path());
    // Sleeps far past any bound, so the status that asks this submodule can only end by being
    // stopped.
    writeScript(sub + "/hang", "exec /bin/sleep 600");
    // The monitor is set in the submodule's own configuration, which the parent's status reaches.
    std::ofstream(sub + "/.git/config", std::ios::app) << "[core]\n\tfsmonitor = " << sub << "/hang\n";
    // Records sub in repo's index, so the parent's status asks the submodule.
    runGit({"-C", tree / "repo", "add", "sub"}, tree.path());
    handOver();

    const auto path = searchPath(true);
    groupsIn({tree / "repo"}, nobody);
    testsupport::LogCapture capture("warning");
    // The stopped status gives no version, and the .git folder still yields N/A.
    EXPECT_EQ((std::map<std::string, std::string>{{"Git", "N/A"}}), found()) << "by its folder";
    // Once the stage returns, git's index lock must be gone; a lock left behind would make the
    // next git in repo fail.
    EXPECT_FALSE(Poco::File(tree / "repo/.git/index.lock").exists());
    const auto texts = capture.texts();
    // The exact warning names the command and directory and says it is not started again.
    EXPECT_NE(texts.end(), std::find(texts.begin(), texts.end(),
                                     "'git status' in " + tree / "repo" +
                                         " was stopped at its time limit or ended by a signal; it is not run again"));
}

// Every group folder of one working copy is one question, for the same ids;
// another working copy, or other ids, ask again.
TEST_F(SourceControlStage, AWorkingCopyIsAskedOnceForAllItsGroupsOfTheSameIds)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act for another user";
    ASSERT_EQ(0, ::chmod(tree.path().c_str(), 0755));
    ASSERT_EQ(0, ::chmod(bin.path().c_str(), 0755));
    runGit({"init", "-q", tree / "repo"}, tree.path());
    runGit({"init", "-q", tree / "other"}, tree.path());
    std::vector<std::string> folders;
    // 250 folders in one working copy, d0 to d249.
    for (int i = 0; i < 250; ++i)
        folders.push_back(tree / ("repo/d" + std::to_string(i)));
    for (const auto& folder : folders)
        Poco::File(folder).createDirectories();
    standIn("git", "exec /usr/bin/git \"$@\"");
    bin.write("runs.log", "");
    // World-writable so a run as nobody can append its line.
    ASSERT_EQ(0, ::chmod(log.c_str(), 0666));
    // Our 250 groups, then other and repo/d7 as ours, then repo/d9 as nobody's.
    groupsIn(folders);
    groupsIn({tree / "other", tree / "repo/d7"});
    groupsIn({tree / "repo/d9"}, testsupport::nobodyCredentials());
    const auto path = searchPath(true);

    const std::string version = runGit({"version"}, tree.path());
    // One Git entry with the host version, though three sets of ids or copies were asked.
    EXPECT_EQ((std::map<std::string, std::string>{{"Git", version}}), found());
    // Five lines: d0 stands for every group of repo with our ids, including d7 after other; other
    // is asked afresh; nobody's d9 gets a status only, which fails, so no version follows.
    EXPECT_EQ((std::vector<std::string>{tree / "repo/d0 status", tree / "repo/d0 version", tree / "other status",
                                        tree / "other version", tree / "repo/d9 status"}),
              linesOf(log))
        << "nobody's git refuses root's repository; the versions are the same program's";
}

namespace {

// Root's own build (its processes root's, and we root) in a sticky folder
// that nobody may write too, with a git configuration of root's that trusts
// every repository, as CI images often have. A repository's monitor hook
// leaves a trace when git runs it.
class RootsOwnBuild : public SourceControlStage {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to hand a repository to another user";
        SourceControlStage::SetUp();
        ASSERT_EQ(0, ::chmod(tree.path().c_str(), 0755));
        scctest::makeFolders(tree, {"shared"});
        // Sticky and writable by everyone, so nobody can create entries in shared but not remove
        // root's.
        ASSERT_EQ(0, ::chmod((tree / "shared").c_str(), 01777));
        // A global configuration that trusts every repository, so git's own ownership check stops
        // nothing and only the stage's judgement can.
        configuration.write("gitconfig", "[safe]\n\tdirectory = *\n");
        // The hook leaves a file when run and fails, so its mere start is what gets detected.
        writeScript(tree / "hook", "touch '" + trace + "'; exit 1");
    }

    // A repository with an indexed file, whose monitor is the hook.
    void repositoryIn(const std::string& folder)
    {
        runGit({"init", "-q", folder}, tree.path());
        std::ofstream(folder + "/a.c") << "int a;\n";
        runGit({"-C", folder, "add", "a.c"}, tree.path());
        // The hook is made this repository's monitor, so a status git runs here starts it.
        std::ofstream(folder + "/.git/config", std::ios::app) << "[core]\n\tfsmonitor = " << tree / "hook" << "\n";
    }

    void handOver(const std::string& path)
    {
        ASSERT_EQ(0, std::system(("chown -R nobody '" + path + "'").c_str()));
    }

    TempDirectory configuration;
    // Built from tree, a base member that is constructed before this one.
    const std::string trace = tree / "hook-ran";
};

} // namespace

TEST_F(RootsOwnBuild, RunsGitAsRootOnlyInARepositoryRootOwns)
{
    struct Case {
        const char* meaning;
        std::function<void()> prepare;
        std::string build;
        bool rootsOwn;
    };
    const std::string shared = tree / "shared";
    // Two repositories nobody owns or planted in shared, where the build must get N/A, and root's
    // own copy, where git must answer.
    const std::vector<Case> cases = {
        {"a repository nobody planted above root's build folder",
         [&] {
             repositoryIn(shared);
             handOver(shared + "/.git");
             handOver(shared + "/a.c");
             scctest::makeFolders(tree, {"shared/build"});
         },
         shared + "/build", false},
        {"root's build folder that nobody recreated as a repository",
         [&] {
             repositoryIn(shared + "/again");
             handOver(shared + "/again");
         },
         shared + "/again", false},
        {"root's own repository", [&] { repositoryIn(tree / "own"); }, tree / "own/src", true},
    };
    // Asked before GIT_CONFIG_GLOBAL and SUDO_UID change below.
    const std::string version = runGit({"version"}, tree.path());
    // git reads the trusting configuration as its global one.
    ScopedVariable global("GIT_CONFIG_GLOBAL", (configuration / "gitconfig").c_str());
    // Set to nobody's uid; root's own repository must still be asked with it set.
    ScopedVariable sudo("SUDO_UID", std::to_string(testsupport::nobodyCredentials().realUid).c_str());
    const auto path = searchPath(true);
    for (const auto& c : cases) {
        c.prepare();
        // Strips the tree prefix and slash, so tree/own/src becomes own/src; existing folders are
        // left as they are.
        scctest::makeFolders(tree, {c.build.substr(tree.path().size() + 1)});
        impl.workingJson()["GroupedMatchedToolsCollection"]["Compiler"] = Json::Value(Json::arrayValue);
        // Three groups in one folder, to check the refusal is logged once, not per group.
        groupsIn({c.build, c.build, c.build});
        testsupport::LogCapture capture("warning");
        // Root's own copy answers with the host version; the others fall back to their .git
        // folder.
        EXPECT_EQ((std::map<std::string, std::string>{{"Git", c.rootsOwn ? version : "N/A"}}), found()) << c.meaning;
        EXPECT_EQ(c.rootsOwn, Poco::File(trace).exists()) << c.meaning << ": the hook runs only in root's own";
        const auto texts = capture.texts();
        // Only warnings that begin with the refusal text count.
        const auto refusals = std::count_if(texts.begin(), texts.end(), [](const std::string& text) {
            return text.find("'git status' is not run as root in ") == 0;
        });
        EXPECT_EQ(c.rootsOwn ? 0 : 1, refusals) << c.meaning << ": once for three groups";
        ::unlink(trace.c_str());
    }
}

// Commands that each take their time in one working copy after another end
// at the stage's bound; the groups left are answered by their marker folders.
TEST(SourceControlDiscoverStage, ManySlowWorkingCopiesEndAtTheStageBound)
{
    TempDirectory tree, bin;
    const std::string log = bin / "runs.log";
    // Each run takes 0.3 s, so the 100 copies' status and version runs would need about 60 s, far
    // past the 1.5 s bound.
    writeLoggingProgram(bin.path(), "git", log, "/bin/sleep 0.3; [ \"$1\" = version ] && echo 'git version 9'; exit 0");
    std::vector<ProjectInfo> projects;
    for (int i = 0; i < 100; ++i) {
        const std::string folder = "c" + std::to_string(i);
        scctest::makeFolders(tree, {folder + "/.git"});
        projects.push_back(ProjectInfo{tree / folder, ProcessCredentials::ofThisProcess()});
    }
    Json::Value configurations(Json::arrayValue);
    configurations.append(SourceControlsDiscoverersProperties::gitConfig());
    // The stage's overall bound, which the warning below quotes.
    SourceControlDiscoverStage stage(std::chrono::milliseconds(1500));
    stage.init(configurations);
    ScopedVariable path("PATH", bin.path().c_str());

    testsupport::LogCapture capture("warning");
    const auto started = std::chrono::steady_clock::now();
    const std::list<SscDiscoverResult> results = stage.discoverSourceControls(projects);
    // A run this long means the bound did not hold.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(300)) << "a hang, not a slow host";
    // Fewer than two runs per copy: the bound ended the stage before every copy was asked.
    EXPECT_LT(linesOf(log).size(), 2u * projects.size());
    // Groups left when the bound was reached still report Git by their marker folder.
    EXPECT_NE(results.end(), std::find(results.begin(), results.end(), SscDiscoverResult("Git", "N/A")));
    const auto texts = capture.texts();
    EXPECT_NE(texts.end(), std::find_if(texts.begin(), texts.end(), [](const std::string& text) {
                  return text.find("The source-control stage reached its bound of 1500 ms") == 0;
              }));
}

TEST(SourceControlDiscoverStage, DropsUnknownConfigurationsAndKeepsNeighbouringDuplicatesOnce)
{
    TempDirectory root;
    scctest::makeFolders(root, {"a/.svn", "b", "c/.svn", "c/CVS"});
    Json::Value configurations(Json::arrayValue);
    configurations.append(SourceControlsDiscoverersProperties::svnConfig());
    // Subversion configured twice.
    configurations.append(SourceControlsDiscoverersProperties::svnConfig());
    Json::Value unknown;
    // A type the factory does not know; init drops it instead of failing.
    unknown[SscDiscoverersFactory::kDiscovererTypeKey] = "Elsewhere";
    configurations.append(unknown);
    configurations.append(SourceControlsDiscoverersProperties::cvsConfig());
    SourceControlDiscoverStage stage;
    stage.init(configurations);

    // Default credentials; marker folders need no ids.
    auto entry = [&](const std::string& name) { return ProjectInfo{root / name, ProcessCredentials()}; };
    const SscDiscoverResult svn("Subversion", "N/A"), cvs("CVS based", "N/A");
    // One result for a, though Subversion is configured twice.
    EXPECT_EQ((std::list<SscDiscoverResult>{svn}), stage.discoverSourceControl(entry("a")));
    // The second a is merged with its neighbour and b adds nothing, leaving one entry.
    EXPECT_EQ((std::list<SscDiscoverResult>{svn}), stage.discoverSourceControls({entry("a"), entry("a"), entry("b")}));
    // a gives svn, c gives svn and cvs: the adjacent svn pair merges, and the last a's svn follows
    // cvs, so it stays.
    EXPECT_EQ((std::list<SscDiscoverResult>{svn, cvs, svn}),
              stage.discoverSourceControls({entry("a"), entry("c"), entry("a")}))
        << "only neighbours are merged";
    // A ProjectInfo with no directory answers an empty list.
    EXPECT_TRUE(stage.discoverSourceControl(ProjectInfo()).empty()) << "no directory, nothing to look in";
}
