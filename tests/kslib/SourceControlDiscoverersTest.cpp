// The source-control discoverers over plain values: a scripted program
// runner, a folder tree held in memory, and the factory's configurations.
#include "LogCapture.h"
#include "SourceControlTestSupport.h"
#include "discovery/CommandLineBasedDiscoverer.h"
#include "discovery/ComplexSourceControlDiscoverer.h"
#include "discovery/ConfigValue.h"
#include "discovery/FolderBasedSscDiscoverer.h"
#include "discovery/ICommandLineHelper.h"
#include "discovery/IFileSystemHelper.h"
#include "discovery/SourceControlsDiscoverersProperties.h"
#include "discovery/SscDiscoverersFactory.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <stdexcept>

using namespace tarvo::kestrin;

namespace {

using Results = std::list<SscDiscoverResult>;

// Answers by the command's words; records every run as "dir: words".
class ScriptedCommandLineHelper : public ICommandLineHelper {
public:
    // Keyed by the program followed by its arguments, joined with single spaces; the value is the
    // exit code and the output to hand back.
    std::map<std::string, std::pair<int, std::string>> answers;
    // Mutable because executeCommandline is const; each entry reads as "directory: words".
    mutable std::vector<std::string> runs;

    std::pair<int, std::string> executeCommandline(const std::string& program, const std::vector<std::string>& arguments,
                                                   const std::string& directory,
                                                   const ProcessCredentials* = nullptr) const override
    {
        std::string words = program;
        for (const auto& argument : arguments)
            words += " " + argument;
        // A run is recorded before the lookup, so a command that throws still shows in runs.
        runs.push_back(directory + ": " + words);
        const auto found = answers.find(words);
        // An unknown command throws a runtime_error that reads as a program missing from the path;
        // the complex discoverer test depends on this.
        if (found == answers.end())
            throw std::runtime_error("[test]: Tool was not found in path - " + program);
        return found->second;
    }
};

// Folders of a tree in memory, by absolute path; records every folder listed.
class TreeFileSystemHelper : public IFileSystemHelper {
public:
    // Holds references to the folder set and to the listing log, so both must outlive this helper
    // and every folder it hands out.
    TreeFileSystemHelper(const std::set<std::string>& folders, std::vector<std::string>& listed,
                         const std::string& path = "/")
        : _folders(folders)
        , _listed(listed)
        , _path(path)
    {
    }

    // Returns a new helper that the caller owns, placed at the given path and sharing the same
    // tree and log.
    IFileSystemHelper* getFolder(const std::string& path) const override
    {
        return new TreeFileSystemHelper(_folders, _listed, path);
    }
    bool moveUp() override
    {
        if (isDriveRoot())
            return false;
        // Cuts at the last slash, keeping at least one character: "/w/p" becomes "/w", and "/w"
        // becomes "/" because rfind gives 0 and max raises it to 1.
        _path = _path.substr(0, std::max<std::size_t>(1, _path.rfind('/')));
        return true;
    }
    std::vector<std::string> listDirs() const override
    {
        // Each listing is logged, so a test can see which folders were visited and in what order.
        _listed.push_back(_path);
        const std::string prefix = _path == "/" ? "/" : _path + "/";
        std::vector<std::string> names;
        // Keeps only direct children: for "/w/p", "/w/p/.svn" yields ".svn", while "/w/p/src/x"
        // would be skipped because another slash follows the prefix.
        for (const auto& folder : _folders)
            if (folder.compare(0, prefix.size(), prefix) == 0 && folder.find('/', prefix.size()) == std::string::npos)
                names.push_back(folder.substr(prefix.size()));
        return names;
    }
    std::vector<std::string> listFiles() const override { return {}; }
    bool isDriveRoot() const override { return _path == "/"; }

private:
    const std::set<std::string>& _folders;
    std::vector<std::string>& _listed;
    std::string _path;
};

// Returns the text of the std::logic_error that the call throws, using the shared test helper.
std::string messageOf(const std::function<void()>& call)
{
    return scctest::messageOf<std::logic_error>(call);
}

// The name is always "Subversion", whatever marker is given; the discoverer keeps only a pointer
// to the helper, which must outlive it.
std::shared_ptr<FolderBasedSscDiscoverer> folderBased(const IFileSystemHelper& helper, const std::string& marker)
{
    auto discoverer = std::make_shared<FolderBasedSscDiscoverer>();
    discoverer->setSourceControlName("Subversion");
    discoverer->setHiddenFolderName(marker);
    discoverer->setFileSystemHelper(&helper);
    return discoverer;
}

// A directory where our own processes worked: commands may run there for them.
ProjectInfo ours(const std::string& directory)
{
    // Uses this test process's own credentials, so the command-based discoverer is allowed to run
    // commands for the directory.
    return ProjectInfo{directory, ProcessCredentials::ofThisProcess()};
}

// Neither an expected return code nor an expected text is set here, so neither is judged until a
// test sets one.
std::shared_ptr<CommandLineBasedDiscoverer> commandBased(const ICommandLineHelper& helper)
{
    auto discoverer = std::make_shared<CommandLineBasedDiscoverer>();
    discoverer->setSourceControlName("Git");
    discoverer->setCommandLine("git status");
    discoverer->setVersionCommandLine("git version");
    discoverer->setCommandLineHelper(&helper);
    return discoverer;
}

} // namespace

TEST(ConfigValue, ReadsTheNumberAtTheStartOfItsText)
{
    const std::vector<std::pair<std::string, int>> cases = {
        {"12abc", 12}, {"  -5", -5}, {"0", 0}, {"abc", 0}, {"", 0}, {"99999999999", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(c.second, ConfigValue(c.first).toInt()) << "'" << c.first << "'";
    EXPECT_EQ("-5", ConfigValue(-5).toString());
    EXPECT_DOUBLE_EQ(2.5, ConfigValue(" 2.5x").toDouble());
    EXPECT_FLOAT_EQ(0.f, ConfigValue("x2").toFloat());
    EXPECT_TRUE(ConfigValue().isEmpty());
}

TEST(FolderBasedSscDiscoverer, LooksInTheDirectoryAndEveryFolderAboveUpToTheRoot)
{
    struct Case {
        const char* meaning;
        std::set<std::string> folders;
        std::vector<std::string> listed;
        bool found;
    };
    // The search starts in /w/p/src and moves up one folder at a time until a folder holds the
    // marker. The match is case-sensitive, so ".SVN" is not found and the walk goes on to "/".
    const std::vector<Case> cases = {
        {"two levels up", {"/w", "/w/p", "/w/p/.svn", "/w/p/src"}, {"/w/p/src", "/w/p"}, true},
        {"under the root", {"/.svn", "/w", "/w/p", "/w/p/src"}, {"/w/p/src", "/w/p", "/w", "/"}, true},
        {"another spelling", {"/w", "/w/p", "/w/p/.SVN", "/w/p/src"}, {"/w/p/src", "/w/p", "/w", "/"}, false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> listed;
        const TreeFileSystemHelper tree(c.folders, listed);
        // The list starts with an earlier result, to show that a find appends to it rather than
        // replacing it.
        Results results{SscDiscoverResult("earlier", "1")};
        const auto code = folderBased(tree, ".svn")->discoverSsc(ours("/w/p/src"), results);
        EXPECT_EQ(c.listed, listed) << c.meaning;
        if (c.found) {
            EXPECT_EQ(0u, code) << c.meaning;
            // A folder-based find reports its version as "N/A".
            EXPECT_EQ((Results{SscDiscoverResult("earlier", "1"), SscDiscoverResult("Subversion", "N/A")}), results)
                << c.meaning;
        } else {
            EXPECT_EQ(kSourceControlNotFound, code) << c.meaning;
            EXPECT_EQ(1u, results.size()) << c.meaning;
        }
    }
}

TEST(CommandLineBasedDiscoverer, JudgesTheStatusCommandAndAsksTheVersionOnlyAfterASuccess)
{
    struct Case {
        const char* meaning;
        bool judgeCode;
        std::string expectedText;
        std::pair<int, std::string> status;
        std::pair<int, std::string> version;
        std::vector<std::string> runs;
        Results results;
    };
    // A version is asked for only after the status command passes. A failed version gives "N/A",
    // while a successful one is kept word for word, newline included. Expected text must match the
    // whole output, and a process ended by a signal fails even when the code is not judged.
    const std::vector<Case> cases = {
        {"expected code", true, "", {0, "clean"}, {0, "git version 1.8.3\n"}, {"/p: git status", "/p: git version"},
         {SscDiscoverResult("Git", "git version 1.8.3\n")}},
        {"other code", true, "", {128, "fatal"}, {0, "v"}, {"/p: git status"}, {}},
        {"code not judged", false, "", {128, "fatal"}, {0, "v"}, {"/p: git status", "/p: git version"},
         {SscDiscoverResult("Git", "v")}},
        {"failed version", true, "", {0, ""}, {1, "error"}, {"/p: git status", "/p: git version"},
         {SscDiscoverResult("Git", "N/A")}},
        {"expected text", true, "ok\n", {0, "ok\n"}, {0, "v"}, {"/p: git status", "/p: git version"},
         {SscDiscoverResult("Git", "v")}},
        {"text compared whole", true, "ok", {0, "ok\n"}, {0, "v"}, {"/p: git status"}, {}},
        {"killed at the deadline", true, "", {ICommandLineHelper::kEndedBySignal + 9, ""}, {0, "v"},
         {"/p: git status"}, {}},
        {"killed, code not judged", false, "", {ICommandLineHelper::kEndedBySignal + 9, ""}, {0, "v"},
         {"/p: git status"}, {}},
    };
    for (const auto& c : cases) {
        ScriptedCommandLineHelper helper;
        helper.answers = {{"git status", c.status}, {"git version", c.version}};
        auto discoverer = commandBased(helper);
        // The expected code is set only for judged cases; an unset code means any code passes.
        if (c.judgeCode)
            discoverer->setExpectedReturnCode(0);
        // The text is set in every case, but an empty text is not judged, as the contract test
        // below shows.
        discoverer->setExpectedReturnText(c.expectedText);
        Results results;
        const auto code = discoverer->discoverSsc(ours("/p"), results);
        // Success is 0 exactly when a result was added; otherwise kSourceControlNotFound.
        EXPECT_EQ(c.results.empty() ? kSourceControlNotFound : 0u, code) << c.meaning;
        EXPECT_EQ(c.results, results) << c.meaning;
        EXPECT_EQ(c.runs, helper.runs) << c.meaning;
    }
}

// A server that does not answer would cost the bound in every directory.
TEST(CommandLineBasedDiscoverer, ACommandThatHadToBeStoppedIsNotRunAgain)
{
    ScriptedCommandLineHelper helper;
    // kEndedBySignal plus a signal number is how the helper reports a process that was stopped or
    // killed.
    helper.answers = {{"git status", {ICommandLineHelper::kEndedBySignal + 15, ""}}, {"git version", {0, "v"}}};
    auto discoverer = commandBased(helper);
    discoverer->setExpectedReturnCode(0);
    testsupport::LogCapture capture("warning");
    Results results;
    // After /p was stopped, /q runs nothing at all, and one warning names only the first
    // directory.
    for (const char* directory : {"/p", "/q"})
        EXPECT_EQ(kSourceControlNotFound, discoverer->discoverSsc(ours(directory), results)) << directory;
    EXPECT_TRUE(results.empty());
    EXPECT_EQ((std::vector<std::string>{"/p: git status"}), helper.runs);
    EXPECT_EQ((std::vector<std::string>{
                  "'git status' in /p was stopped at its time limit or ended by a signal; it is not run again"}),
              capture.texts());

    // A version command likewise: the next directory gets N/A at once.
    helper.answers = {{"git status", {0, ""}}, {"git version", {ICommandLineHelper::kEndedBySignal + 9, ""}}};
    helper.runs.clear();
    // This discoverer sets no expected code, so status passes in both directories; once the
    // version command was killed in /p, /q gets "N/A" without running it.
    auto versions = commandBased(helper);
    for (const char* directory : {"/p", "/q"})
        EXPECT_EQ(0u, versions->discoverSsc(ours(directory), results)) << directory;
    // Results keep accumulating from the first half of the test, which added none.
    EXPECT_EQ((Results{SscDiscoverResult("Git", "N/A"), SscDiscoverResult("Git", "N/A")}), results);
    EXPECT_EQ((std::vector<std::string>{"/p: git status", "/p: git version", "/q: git status"}), helper.runs);
}

TEST(CommandLineBasedDiscoverer, RunsNothingForProcessesWhoseIdsAreUnknownAndSaysWhyOnce)
{
    ScriptedCommandLineHelper helper;
    helper.answers = {{"git status", {0, ""}}, {"git version", {0, "v"}}};
    auto discoverer = commandBased(helper);
    testsupport::LogCapture capture("warning");
    Results results;
    for (const char* directory : {"/p", "/q"})
        EXPECT_EQ(kSourceControlNotFound, discoverer->discoverSsc(ProjectInfo{directory, ProcessCredentials()}, results));
    EXPECT_TRUE(helper.runs.empty());
    EXPECT_EQ((std::vector<std::string>{"'git status' is not run for the build in /p (the marker folders still count): "
                                        "the ids of the process are not known"}),
              capture.texts());
}

TEST(CommandLineBasedDiscoverer, SplitsCommandsAtWhiteSpaceAndAsksNoVersionWithoutACommand)
{
    ScriptedCommandLineHelper helper;
    helper.answers = {{"p4 status", {0, ""}}};
    auto discoverer = commandBased(helper);
    // Splits on every kind of white space, including tab, newline, vertical tab, form feed and
    // carriage return, and drops empty words.
    EXPECT_EQ((std::vector<std::string>{"p4", "status"}), discoverer->splitCommandLine(" \tp4 \n status\v\f\r "));

    discoverer->setCommandLine("  p4   status ");
    // With an empty version command nothing more runs, and the result's version is "N/A".
    discoverer->setVersionCommandLine("");
    Results results;
    EXPECT_EQ(0u, discoverer->discoverSsc(ours("/p"), results));
    EXPECT_EQ((Results{SscDiscoverResult("Git", "N/A")}), results);
    EXPECT_EQ((std::vector<std::string>{"/p: p4 status"}), helper.runs);
}

TEST(SourceControlDiscoverer, BrokenContractsThrowTheirTexts)
{
    ScriptedCommandLineHelper helper;
    std::vector<std::string> listed;
    const TreeFileSystemHelper tree({}, listed);
    Results results;

    auto blank = commandBased(helper);
    // A command of white space alone counts as empty.
    blank->setCommandLine(" \t ");
    EXPECT_EQ("[CommandLineBasedDiscoverer]: Commandline is empty",
              messageOf([&] { (void)blank->discoverSsc(ours("/p"), results); }));
    EXPECT_EQ("[CommandLineBasedDiscoverer]: Commandline helper is not initialised",
              messageOf([&] { (void)CommandLineBasedDiscoverer().executeCommandLine("git status", "/p"); }));
    EXPECT_EQ("[SourceControlDiscoverer]: Unknown config value - CommandLine",
              messageOf([&] { (void)CommandLineBasedDiscoverer().getCommandLine(); }));
    EXPECT_EQ("[SourceControlDiscoverer]: File system helper is not initialized",
              messageOf([&] { (void)FolderBasedSscDiscoverer().getFileSystemHelper(); }));
    // A default folder-based discoverer also lacks a helper, yet the error names the folder name,
    // so the folder name is checked first, before anything is added to the results.
    EXPECT_EQ("[SourceControlDiscoverer]: Unknown config value - HiddenFolderName",
              messageOf([&] { (void)FolderBasedSscDiscoverer().discoverSsc(ours("/p"), results); }));
    EXPECT_TRUE(results.empty());

    CommandLineBasedDiscoverer unjudged;
    EXPECT_FALSE(unjudged.returnCodeMatters());
    EXPECT_FALSE(unjudged.textResultMatters());
    // An expected code of 0 turns code judging on, while an empty expected text leaves text
    // judging off.
    unjudged.configure({{CommandLineBasedDiscoverer::kExpectedReturnCodeKey, ConfigValue(0)},
                        {CommandLineBasedDiscoverer::kExpectedReturnTextKey, ConfigValue("")}});
    EXPECT_TRUE(unjudged.returnCodeMatters());
    EXPECT_FALSE(unjudged.textResultMatters()) << "an empty text is not judged";
}

TEST(ComplexSourceControlDiscoverer, SucceedsWithTheFirstChildThatDoes)
{
    ScriptedCommandLineHelper helper; // knows no program: the command child throws
    std::vector<std::string> listed;
    const std::set<std::string> folders = {"/p", "/p/.git"};
    const TreeFileSystemHelper tree(folders, listed);
    Results results;

    // With no children, the complex discoverer finds nothing.
    EXPECT_EQ(kSourceControlNotFound, ComplexSourceControlDiscoverer().discoverSsc(ours("/p"), results));

    ComplexSourceControlDiscoverer git;
    git.addDiscoverer(commandBased(helper));
    auto byFolder = folderBased(tree, ".git");
    byFolder->setSourceControlName("Git");
    // Children are asked in the order they were added: the command child throws because the
    // program is unknown, the discovery moves on, and the first folder child finds .git in /p.
    git.addDiscoverer(byFolder);
    git.addDiscoverer(folderBased(tree, ".git"));
    EXPECT_EQ(0u, git.discoverSsc(ours("/p"), results));
    EXPECT_EQ((Results{SscDiscoverResult("Git", "N/A")}), results) << "the third child is not asked";
    // A single listing of /p shows that the third child, which uses the same tree, never ran.
    EXPECT_EQ((std::vector<std::string>{"/p"}), listed);

    // Only contract and lookup failures move on to the next child.
    struct Throwing : SourceControlDiscoverer {
        // bad_alloc is neither a contract failure nor a lookup failure, so the complex discoverer
        // lets it through without asking the next child.
        tarvo::error::ErrorCode discoverSsc(const ProjectInfo&, Results&) const override { throw std::bad_alloc(); }
    };
    ComplexSourceControlDiscoverer failing;
    failing.addDiscoverer(std::make_shared<Throwing>());
    failing.addDiscoverer(byFolder);
    EXPECT_THROW((void)failing.discoverSsc(ours("/p"), results), std::bad_alloc);
    // The one result from before is left as it was, because the folder child after the throwing
    // one was never asked.
    EXPECT_EQ(1u, results.size());
}

TEST(SscDiscoverersFactory, BuildsTheBuiltInConfigurations)
{
    using Properties = SourceControlsDiscoverersProperties;
    const SscDiscoverersFactory factory;

    const struct {
        Json::Value configuration;
        const char* name;
        const char* folder;
    } folders[] = {{Properties::svnConfig(), "Subversion", ".svn"},
                   {Properties::cvsConfig(), "CVS based", "CVS"},
                   {Properties::gitFolderBasedConfig(), "Git", ".git"}};
    for (const auto& c : folders) {
        const auto made = std::dynamic_pointer_cast<FolderBasedSscDiscoverer>(factory.createSscDiscoverer(c.configuration));
        ASSERT_NE(nullptr, made) << c.name;
        EXPECT_EQ(c.name, made->getSourceControlName());
        EXPECT_EQ(c.folder, made->getHiddenFolderName());
        // The factory gives each folder-based discoverer a file system helper of its own.
        EXPECT_NO_THROW((void)made->getFileSystemHelper());
    }

    const struct {
        Json::Value configuration;
        const char* name;
        const char* status;
        const char* version;
    } commands[] = {{Properties::clearCaseConfig(), "ClearCase", "cleartool lsview -cview", "cleartool -ver"},
                    {Properties::perforceConfig(), "Perforce", "p4 status", "p4 -V"},
                    {Properties::gitCommandLineBasedConfig(), "Git", "git status", "git version"}};
    for (const auto& c : commands) {
        const auto made =
            std::dynamic_pointer_cast<CommandLineBasedDiscoverer>(factory.createSscDiscoverer(c.configuration));
        ASSERT_NE(nullptr, made) << c.name;
        EXPECT_EQ(c.name, made->getSourceControlName());
        EXPECT_EQ(c.status, made->getCommandLine());
        EXPECT_EQ(c.version, made->getVersionCommandLine());
        // Every built-in command configuration expects return code 0 and does not judge the output
        // text.
        EXPECT_TRUE(made->returnCodeMatters());
        EXPECT_EQ(0, made->getExpectedReturnCode());
        EXPECT_FALSE(made->textResultMatters());
        EXPECT_NO_THROW((void)made->getCommandLineHelper());
    }

    const Json::Value git = Properties::gitConfig();
    EXPECT_EQ(SscDiscoverersFactory::kComplexType, git[SscDiscoverersFactory::kDiscovererTypeKey].asString());
    // The complex Git configuration lists the command-based child first and the folder-based child
    // second.
    EXPECT_EQ(Properties::gitCommandLineBasedConfig(), git[SscDiscoverersFactory::kPropertiesKey][0]);
    EXPECT_EQ(Properties::gitFolderBasedConfig(), git[SscDiscoverersFactory::kPropertiesKey][1]);
    EXPECT_NE(nullptr, std::dynamic_pointer_cast<ComplexSourceControlDiscoverer>(factory.createSscDiscoverer(git)));
}

TEST(SscDiscoverersFactory, ReadsTypesExactlyAndTheExpectedCodeOnlyFromAnInteger)
{
    const SscDiscoverersFactory factory;
    Json::Value configuration = SourceControlsDiscoverersProperties::perforceConfig();
    Json::Value& properties = configuration[SscDiscoverersFactory::kPropertiesKey];
    // The expected code is taken only from a JSON integer: the string "0" here, and the double 0.0
    // below, both leave the code unjudged.
    properties[CommandLineBasedDiscoverer::kExpectedReturnCodeKey] = "0";
    properties.removeMember(CommandLineBasedDiscoverer::kGetVersionCommandKey);
    const auto lenient =
        std::dynamic_pointer_cast<CommandLineBasedDiscoverer>(factory.createSscDiscoverer(configuration));
    ASSERT_NE(nullptr, lenient);
    EXPECT_FALSE(lenient->returnCodeMatters());
    EXPECT_EQ("", lenient->getVersionCommandLine()) << "an absent member is an empty setting";

    properties[CommandLineBasedDiscoverer::kExpectedReturnCodeKey] = 0.0;
    EXPECT_FALSE(std::dynamic_pointer_cast<CommandLineBasedDiscoverer>(factory.createSscDiscoverer(configuration))
                     ->returnCodeMatters());

    Json::Value lowerCase = SourceControlsDiscoverersProperties::svnConfig();
    // Type names must match exactly, so a lower-case "folderBased" is unknown, both on its own and
    // nested inside a complex configuration; a null configuration is refused with the same text.
    lowerCase[SscDiscoverersFactory::kDiscovererTypeKey] = "folderBased";
    Json::Value nested = SourceControlsDiscoverersProperties::gitConfig();
    nested[SscDiscoverersFactory::kPropertiesKey].append(lowerCase);
    for (const Json::Value& unknown : {lowerCase, nested, Json::Value()})
        EXPECT_EQ("[SscDiscoverersFactory]: Unknown discoverer type",
                  messageOf([&] { (void)factory.createSscDiscoverer(unknown); }));
}
