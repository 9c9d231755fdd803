// Version resolution over found tools: which definitions cause a probe, how
// the probe is run (switch, environment, directory) and how its output
// becomes version attributes.
#include "EnvBlocksMap.h"
#include "Eventually.h"
#include "KsCoreTestSupport.h"
#include "KsLibImpl.h"
#include "KsLibImplProbe.h"
#include "LogCapture.h"
#include "ProcessMonitorReactor.h"
#include "NobodyCredentials.h"

#include <Poco/Environment.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <set>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvo::kestrin;
using kscoretest::grabbed;
using kscoretest::texts;
using testsupport::KsLibImplProbe;

namespace {

// A definition matched by its own executable name.
Json::Value definition(const std::string& name, const std::string& role, const Json::Value& policy,
                       const Json::Value& options)
{
    Json::Value tool;
    tool["name"] = name;
    tool["toolRole"] = role;
    tool["NamesArrayMatcher"] = texts({name});
    if (role == "Compiler") {
        tool["switchPrefix"] = texts({"-"});
        tool["includeSwitch"] = "-I";
        tool["defineSwitch"] = "-D";
        tool["sourceExtension"] = texts({"c"});
    }
    if (!policy.isNull())
        tool["versionResolutionPolicy"] = policy;
    if (!options.isNull())
        tool["versionParseOutOptions"] = options;
    return tool;
}

Json::Value parseOut(const Json::Value& versionSwitch, const Json::Value& expression = Json::Value())
{
    Json::Value options(Json::objectValue);
    if (!versionSwitch.isNull())
        options["versionTextCmdSwitch"] = versionSwitch;
    if (!expression.isNull())
        options["versionRecognitionRegexp"] = expression;
    return options;
}

bool contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class VersionResolution : public ::testing::Test {
protected:
    void SetUp() override { directory.createDirectories(); }
    void TearDown() override
    {
        if (initialized) {
            EXPECT_EQ(0u, impl.finalize());
        }
    }

    // A tool that runs the given shell text.
    std::string script(const std::string& name, const std::string& body)
    {
        const std::string path = directory.path() + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        Poco::File(path).setExecutable(true);
        return path;
    }

    // The stage reads the definitions as the working document holds them,
    // also those the validator would refuse: they replace the valid ones,
    // without version members, that initialisation took.
    void initialize(const std::vector<Json::Value>& tools)
    {
        Json::Value document = kscoretest::smallTddDocument();
        document["tools"] = Json::Value(Json::arrayValue);
        Json::Value definitions(Json::arrayValue);
        for (const auto& tool : tools) {
            definitions.append(tool);
            Json::Value valid = tool;
            valid.removeMember("versionResolutionPolicy");
            valid.removeMember("versionParseOutOptions");
            document["tools"].append(valid);
        }
        ASSERT_EQ(0u, impl.initialize(nullptr, kscoretest::toText(document)));
        kscoretest::noProjectFile(impl.workingJson());
        impl.workingJson()["CDD"]["tools"] = definitions;
        initialized = true;
    }

    void run(const std::string& name, const std::string& exePath, ProcessEnvironmentPtr environment = nullptr,
             const std::string& workingDir = "/",
             const ProcessCredentials& credentials = ProcessCredentials::ofThisProcess())
    {
        ASSERT_TRUE(initialized);
        auto process = grabbed(name, exePath, workingDir, name + " -c a.c", environment);
        process.credentials = credentials;
        (void)KsLibImplProbe::reactor(impl)->doOnProcessFound(1, process);
    }

    const Json::Value& found(const std::string& role, const std::string& name)
    {
        return impl.workingJson()["Found Tools"][role][name];
    }

    const Json::Value& versions(const std::string& name) { return found("Compiler", name)["VersionAttributesCollection"]; }

    Poco::TemporaryFile directory;
    KsLibImpl impl;
    bool initialized = false;
};

} // namespace

TEST_F(VersionResolution, OutputBecomesAttributesByLinesOrByTheExpression)
{
    struct Case {
        const char* name;
        const char* output; // printf text
        Json::Value expression;
        std::vector<std::string> attributes;
    };
    const std::vector<Case> cases = {
        {"lines_without_empty_ones", "a\\nb\\n\\nc\\n", Json::Value(), {"a", "b", "c"}},
        {"quoted_run_spans_lines_and_open_quote_drops_rest", "x \"q1\\nq2\" y\\nz \"open\\nlost\\n", Json::Value(),
         {"x ", "\"q1\nq2\"", " y", "z "}},
        {"anchored_expression_takes_first_line", "gcc (X) 1.2\\r\\ngcc again\\n", "^[gc][c\\+]{2}.*",
         {"gcc (X) 1.2 "}},
        // Trimming takes blanks and tabs only; a line feed left in a match
        // becomes a blank.
        {"every_match_in_order", "v 1.2 and\\t3.4 \\n5.6\\n", "\\s[0-9]+\\.[0-9]+", {"1.2", "3.4", " 5.6"}},
        {"expression_matching_nowhere_gives_empty_block", "nothing here\\n", "[0-9]+", {}},
    };
    std::vector<Json::Value> tools;
    for (const auto& c : cases)
        tools.push_back(definition(c.name, "Compiler", "outputParsePropertyPolicy", parseOut("--version", c.expression)));
    initialize(tools);
    for (const auto& c : cases)
        run(c.name, script(c.name, std::string("printf '") + c.output + "'"));

    ASSERT_EQ(0u, impl.processResult());
    for (const auto& c : cases) {
        Json::Value expected(Json::arrayValue);
        expected.append(texts(c.attributes));
        EXPECT_EQ(expected, versions(c.name)) << c.name;
    }
}

TEST_F(VersionResolution, ProbeGetsTheSwitchAsOneArgumentAndTheEnvironmentAndFolderOfItsProcess)
{
    initialize({definition("withblank", "Compiler", "outputParsePropertyPolicy", parseOut("--version something")),
                definition("emptyswitch", "Compiler", "OUTPUTPARSEPROPERTYPOLICY", parseOut("")),
                definition("noswitch", "Compiler", "outputParsePropertyPolicy", parseOut(Json::Value())),
                definition("environment", "Compiler", "outputParsePropertyPolicy", parseOut("-v"))});
    const std::string arguments = "echo \"$#:[$1]\"";
    run("withblank", script("withblank", arguments));
    run("emptyswitch", script("emptyswitch", arguments));
    run("noswitch", script("noswitch", arguments));

    Poco::Environment::set("KS_VERSION_PROBE_VARIABLE", "the program's");
    auto buildEnvironment = std::make_shared<ProcessEnvironment>(
        ProcessEnvironment{{"KS_VERSION_PROBE_VARIABLE", "the build's"}, {"KS_VERSION_PROBE_OTHER", "set"}});
    const std::string folder = directory.path() + "/build folder";
    Poco::File(folder).createDirectories();
    run("environment", script("environment", "echo \"$KS_VERSION_PROBE_VARIABLE\" $KS_VERSION_PROBE_OTHER; pwd"),
        buildEnvironment, folder);

    ASSERT_EQ(0u, impl.processResult());
    EXPECT_EQ(texts({"1:[--version something]"}), versions("withblank")[0]);
    EXPECT_EQ(texts({"1:[]"}), versions("emptyswitch")[0]);
    EXPECT_EQ(texts({"1:[]"}), versions("noswitch")[0]);
    EXPECT_EQ(texts({"the build's set", folder}), versions("environment")[0])
        << "the build's variables win, and the probe runs in its process's folder";
}

TEST_F(VersionResolution, OnlyTheParsePolicyProbesAndAnUnknownOneIsReported)
{
    const std::string marker = directory.path() + "/probed";
    initialize({definition("none", "Compiler", "nonePolicy", parseOut("--version")),
                definition("winexe", "Compiler", "winExePropertyPolicy", parseOut("--version")),
                definition("all", "Compiler", "applyAllPolicy", parseOut("--version")),
                definition("unset", "Compiler", Json::Value(), parseOut("--version")),
                definition("empty", "Compiler", "", parseOut("--version")),
                definition("bogus", "Compiler", "guessPolicy", parseOut("--version")),
                definition("maker", "BAS", "outputParsePropertyPolicy", parseOut("--version"))});
    for (const char* name : {"none", "winexe", "all", "unset", "empty", "bogus"})
        run(name, script(name, "touch '" + marker + "'; echo 1.0"));
    run("maker", script("maker", "echo make 4.3"));

    testsupport::LogCapture capture("warning");
    ASSERT_EQ(0u, impl.processResult());

    EXPECT_FALSE(Poco::File(marker).exists()) << "no other policy runs the tool";
    for (const char* name : {"none", "winexe", "all", "unset", "empty", "bogus"})
        EXPECT_EQ(Json::Value(Json::arrayValue), versions(name)) << name;
    EXPECT_EQ(texts({"make 4.3"}), found("Build Automation System", "maker")["VersionAttributesCollection"][0])
        << "any role is probed when its definition asks";

    const auto lines = capture.texts();
    EXPECT_TRUE(contains(lines, "Unsupported policy: 8"));
    EXPECT_TRUE(contains(lines, "Failed to discover version information for tool: bogus; error: kFailue"));
    EXPECT_EQ(2, std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
                  return line.find("Failed to discover") != std::string::npos || line.find("policy") != std::string::npos;
              })) << "the other policies log nothing";
}

TEST_F(VersionResolution, FailuresAreLoggedPerToolAndTheStageGoesOn)
{
    initialize({definition("missing", "Compiler", "outputParsePropertyPolicy", parseOut("--version")),
                definition("badexpr", "Compiler", "outputParsePropertyPolicy", parseOut("--version", "(")),
                definition("slow", "Compiler", "outputParsePropertyPolicy", parseOut("--version")),
                definition("good", "Compiler", "outputParsePropertyPolicy", parseOut("--version"))});
    // Gone since its process ran it.
    const std::string missing = script("missing", "echo 1.0");
    run("missing", missing);
    Poco::File(missing).remove();
    run("badexpr", script("badexpr", "echo 1.0"));
    // A tool that never ends of itself: the stage goes on only if it is killed.
    const std::string slowPid = directory.path() + "/slow.pid";
    run("slow", script("slow", "echo $$ > '" + slowPid + "'; echo early; exec sleep infinity"));
    run("good", script("good", "echo good 1.0"));

    testsupport::LogCapture capture("error");
    auto processing = std::async(std::launch::async, [this] { return impl.processResult(); });
    const bool ended = testsupport::eventually(
        [&] { return processing.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    pid_t slow = 0;
    std::ifstream(slowPid) >> slow;
    if (!ended && slow > 0)
        ::kill(slow, SIGKILL);
    EXPECT_TRUE(ended) << "a tool that does not end is killed";
    ASSERT_EQ(0u, processing.get());
    ASSERT_GT(slow, 0);
    EXPECT_EQ(-1, ::kill(slow, 0)) << "the killed tool is reaped";

    EXPECT_EQ(Json::Value(Json::arrayValue), versions("missing"));
    EXPECT_EQ(Json::Value(Json::arrayValue), versions("badexpr")) << "a broken expression appends nothing";
    EXPECT_EQ(texts({"early"}), versions("slow")[0]);
    EXPECT_EQ(texts({"good 1.0"}), versions("good")[0]);

    const auto lines = capture.texts();
    EXPECT_TRUE(contains(lines, "Failed to execute tool: '" + missing + "'"));
    EXPECT_TRUE(contains(lines, "Failed to discover version information for tool: missing; error: "
                                "kExternalProgLaunchrError"));
    EXPECT_TRUE(contains(lines, "Failed to extract version information; regular expression used: '('"));
    EXPECT_FALSE(contains(lines, "Failed to discover version information for tool: badexpr; error: kOutputParseError"))
        << "an unreadable output is not the tool's failure";
}

TEST_F(VersionResolution, EachEntryIsProbedOnceDerivedEntriesByTheirDefinitionsCopy)
{
    Json::Value multi = definition("multi", "Compiler", "outputParsePropertyPolicy", parseOut("--version"));
    multi["NamesArrayMatcher"] = texts({"multi", "multi2"});
    initialize({multi});
    const std::string counter = directory.path() + "/probes";
    // A script runs from the descriptor it was judged by, so its $0 does not
    // name it: each says which it is.
    const auto body = [&](const std::string& name) {
        const std::string line = "\"" + directory.path() + "/" + name + " $PROBE_BLOCK\"";
        return "echo " + line + " >> '" + counter + "'; echo " + line;
    };
    // One entry from two groups, of two programs.
    const std::string programA = script("multi-a", body("multi-a"));
    const std::string programB = script("multi-b", body("multi-b"));
    run("multi", programA, std::make_shared<ProcessEnvironment>(ProcessEnvironment{{"PROBE_BLOCK", "one"}}));
    run("multi", programB, std::make_shared<ProcessEnvironment>(ProcessEnvironment{{"PROBE_BLOCK", "two"}}),
        directory.path());
    run("multi2", script("multi2", body("multi2")));

    ASSERT_EQ(0u, impl.processResult());

    const Json::Value& compilers = impl.workingJson()["Found Tools"]["Compiler"];
    ASSERT_EQ(2u, compilers.size());
    const Json::Value& merged = compilers["multi"];
    ASSERT_EQ(2u, merged["envBlockID"].size());
    ASSERT_EQ(1u, merged["VersionAttributesCollection"].size()) << merged;
    const std::string probed = merged["exePath"].asString();
    EXPECT_EQ(texts({probed + " " + (probed == programA ? "one" : "two")}), merged["VersionAttributesCollection"][0])
        << "the entry's path with the environment of the process that ran it";
    const Json::Value& derived = compilers[compilers.getMemberNames()[1]];
    EXPECT_EQ(texts({directory.path() + "/multi2 "}), derived["VersionAttributesCollection"][0]);

    std::ifstream probes(counter);
    int count = 0;
    for (std::string line; std::getline(probes, line);)
        ++count;
    EXPECT_EQ(2, count);
}

TEST_F(VersionResolution, EnvironmentBlockOfAnEntryComesFromItsFirstIdentifier)
{
    initialize({definition("tool", "Compiler", "outputParsePropertyPolicy", parseOut("--version"))});
    core::EnvBlocksMap::instance().insert("ks-version-test-first",
                                          std::make_shared<core::EnvBlocksMap::Block>(
                                              core::EnvBlocksMap::Block{{"A", "1"}}));
    core::EnvBlocksMap::instance().insert("ks-version-test-second",
                                          std::make_shared<core::EnvBlocksMap::Block>(
                                              core::EnvBlocksMap::Block{{"A", "2"}}));

    struct Case {
        const char* meaning;
        const char* entry;
        unsigned result;
        const char* message;
        std::map<std::string, std::string> environment;
    };
    const std::vector<Case> cases = {
        {"first of several", R"({"exeName": "t", "envBlockID": ["ks-version-test-first", "ks-version-test-second"]})",
         0, nullptr, {{"A", "1"}}},
        {"null tool", "null", 3, "Reference to null tool passed", {}},
        {"no identifiers", R"({"exeName": "t"})", 3,
         "Environment blocks array is empty or missing for this tool; there are no environment variables for tool (t)",
         {}},
        {"empty identifiers", R"({"exeName": "t", "envBlockID": []})", 3,
         "Environment blocks array is empty or missing for this tool; there are no environment variables for tool (t)",
         {}},
        {"empty first identifier", R"({"exeName": "t", "envBlockID": [[]]})", 3,
         "No environment blocks in array for tool 't'", {}},
        {"unknown identifier", R"({"exeName": "t", "envBlockID": ["ks-version-test-none"]})", 3,
         "Version: Failed to obtain environment block data from map; block id: ks-version-test-none", {}},
    };
    for (const auto& c : cases) {
        Json::Value entry;
        Json::Reader().parse(c.entry, entry);
        std::map<std::string, std::string> environment;
        testsupport::LogCapture capture("error");
        EXPECT_EQ(c.result, KsLibImplProbe::createEnvironmentBlock(entry, environment)) << c.meaning;
        EXPECT_EQ(c.environment, environment) << c.meaning;
        if (c.message) {
            EXPECT_TRUE(contains(capture.texts(), c.message)) << c.meaning;
        }
    }
}

TEST_F(VersionResolution, AsRootOnlyAProgramNobodyElseCouldPlantIsProbedAndWithoutLoaderVariables)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the rules hold for root only";
    const Json::Value options = parseOut("--version");
    initialize({definition("safe", "Compiler", "outputParsePropertyPolicy", options),
                definition("everyones", "Compiler", "outputParsePropertyPolicy", options),
                definition("foreign", "Compiler", "outputParsePropertyPolicy", options),
                definition("opendir", "Compiler", "outputParsePropertyPolicy", options)});
    const std::string marker = directory.path() + "/probed";
    const std::string body = "touch '" + marker + "'; echo 1.0";

    run("safe", script("safe", "echo \"[$LD_PRELOAD][$LD_AUDIT][$LD_LIBRARY_PATH][$KEPT]\""),
        std::make_shared<ProcessEnvironment>(ProcessEnvironment{{"LD_PRELOAD", "/nowhere/preload.so"},
                                                                {"LD_AUDIT", "/nowhere/audit.so"},
                                                                {"LD_LIBRARY_PATH", "/nowhere"},
                                                                {"KEPT", "kept"}}));
    const std::string everyones = script("everyones", body);
    ASSERT_EQ(0, ::chmod(everyones.c_str(), 0777));
    const std::string foreign = script("foreign", body);
    ASSERT_EQ(0, ::chown(foreign.c_str(), 65534, 65534));
    const std::string openDirectory = directory.path() + "/open";
    Poco::File(openDirectory).createDirectories();
    ASSERT_EQ(0, ::chmod(openDirectory.c_str(), 0777));
    const std::string inOpenDirectory = script("open/opendir", body);
    run("everyones", everyones);
    run("foreign", foreign);
    run("opendir", inOpenDirectory);

    testsupport::LogCapture capture("warning");
    ASSERT_EQ(0u, impl.processResult());
    EXPECT_EQ(texts({"[][][][kept]"}), versions("safe")[0]);
    EXPECT_FALSE(Poco::File(marker).exists());
    for (const char* name : {"everyones", "foreign", "opendir"})
        EXPECT_EQ(Json::Value(Json::arrayValue), versions(name)) << name;
    std::vector<std::string> skipped;
    for (const auto& line : capture.texts())
        if (line.rfind("Version probe of ", 0) == 0)
            skipped.push_back(line);
    EXPECT_EQ((std::vector<std::string>{
                  "Version probe of '" + everyones + "' skipped: writable by others than root",
                  "Version probe of '" + foreign + "' skipped: not owned by root",
                  "Version probe of '" + inOpenDirectory + "' skipped: directory " + openDirectory +
                      " is writable by others than root"}),
              skipped);
}

TEST_F(VersionResolution, NothingIsProbedForAProcessWhoseIdsOrProgramFileAreUnknown)
{
    const std::string marker = directory.path() + "/probed";
    initialize({definition("unknown", "Compiler", "outputParsePropertyPolicy", parseOut("--version")),
                definition("unread", "Compiler", "outputParsePropertyPolicy", parseOut("--version"))});
    const std::string body = "touch '" + marker + "'; echo 1.0";
    const std::string program = script("unknown", body);
    run("unknown", program, nullptr, "/", ProcessCredentials());
    const std::string unread = script("unread", body);
    auto process = grabbed("unread", unread, "/", "unread -c a.c");
    process.exeIdentity = FileIdentity();
    (void)KsLibImplProbe::reactor(impl)->doOnProcessFound(1, process);

    testsupport::LogCapture capture("warning");
    ASSERT_EQ(0u, impl.processResult());
    EXPECT_EQ(Json::Value(Json::arrayValue), versions("unknown"));
    EXPECT_EQ(Json::Value(Json::arrayValue), versions("unread"));
    EXPECT_FALSE(Poco::File(marker).exists());
    EXPECT_TRUE(contains(capture.texts(), "Version probe of '" + program + "' skipped: the ids of the process are not known"));
    EXPECT_TRUE(contains(capture.texts(), "Version probe of '" + unread +
                                              "' skipped: no process of the build is known to have run that file"));
}

// A user names root's git through a link that a compiler's name matches, and
// points git's trace and the loader's debug output into a directory only root
// may write: the probe runs with the user's ids, so nothing appears there.
TEST_F(VersionResolution, AProbeForAnotherUsersBuildRunsWithTheirIdsAndWritesNothingTheyCouldNot)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act for another user";
    const passwd* user = ::getpwnam("nobody");
    ASSERT_NE(nullptr, user);
    const ProcessCredentials nobody = testsupport::nobodyCredentials();
    ASSERT_EQ(0, ::chmod(directory.path().c_str(), 0755));
    const std::string rootOnly = directory.path() + "/root-only";
    ASSERT_EQ(0, ::mkdir(rootOnly.c_str(), 0700));

    initialize({definition("cc-7", "Compiler", "outputParsePropertyPolicy", parseOut("--version")),
                definition("own", "Compiler", "outputParsePropertyPolicy", parseOut("--version"))});
    // /proc names the program behind the link.
    run("cc-7", "/usr/bin/git",
        std::make_shared<ProcessEnvironment>(ProcessEnvironment{{"GIT_TRACE", rootOnly + "/victim"},
                                                                {"LD_DEBUG", "files"},
                                                                {"LD_DEBUG_OUTPUT", rootOnly + "/x"},
                                                                {"PATH", "/usr/bin:/bin"}}),
        "/", nobody);
    // The user's own program is probed too: it runs as its user, who could
    // have run it anyway.
    const std::string own = script("own", "id -u");
    ASSERT_EQ(0, ::chown(own.c_str(), user->pw_uid, user->pw_gid));
    run("own", own, std::make_shared<ProcessEnvironment>(ProcessEnvironment{{"PATH", "/usr/bin:/bin"}}), "/", nobody);

    ASSERT_EQ(0u, impl.processResult());
    std::vector<std::string> written;
    Poco::File(rootOnly).list(written);
    EXPECT_TRUE(written.empty()) << "nothing written where only root may write: " << written.front();
    bool gitAnswered = false;
    for (const Json::Value& line : versions("cc-7")[0])
        gitAnswered = gitAnswered || line.asString().rfind("git version ", 0) == 0;
    EXPECT_TRUE(gitAnswered) << versions("cc-7");
    EXPECT_EQ(texts({std::to_string(user->pw_uid)}), versions("own")[0]);
}

TEST_F(VersionResolution, ARealGccReportsTheVersionLineItPrints)
{
    Poco::Path gcc;
    ASSERT_TRUE(Poco::Path::find(Poco::Environment::get("PATH"), "gcc", gcc)) << "gcc is needed";
    // /proc reports the executable behind any link, and a compiler prints the
    // name it was started by; a target prefix may stand before it.
    const std::string exePath = Poco::Path(Poco::File(gcc).path()).absolute().toString();
    char resolved[4096];
    ASSERT_NE(nullptr, realpath(exePath.c_str(), resolved));
    std::string expected;
    if (FILE* pipe = popen((std::string("'") + resolved + "' --version").c_str(), "r")) {
        char line[512];
        if (std::fgets(line, sizeof(line), pipe))
            expected = line;
        pclose(pipe);
    }
    ASSERT_FALSE(expected.empty());
    expected.erase(expected.find_last_not_of("\r\n") + 1);

    initialize({definition("gcc", "Compiler", "outputParsePropertyPolicy",
                           parseOut("--version", "^([\\w.+]+-)*[gc][c\\+]{2}.*")),
                definition("g++", "Compiler", "outputParsePropertyPolicy",
                           parseOut("--version", "^[gc][c\\+]{2}.*"))});
    run("gcc", resolved);
    // Started by a name of its own, a compiler's line begins with that name.
    run("g++", gcc.parent().toString() + "g++");

    ASSERT_EQ(0u, impl.processResult());
    EXPECT_EQ(texts({expected}), versions("gcc")[0]);
    ASSERT_EQ(1u, versions("g++").size());
    ASSERT_EQ(1u, versions("g++")[0].size());
    EXPECT_EQ(0u, versions("g++")[0][0].asString().rfind("g++ ", 0)) << versions("g++");
}

// Programs of one name in root's folder and in another user's are one entry:
// whichever path the entry names, the probe runs with the ids, and in the
// folder, of a process that ran that very file. Two entries, their processes
// seen in both orders.
TEST_F(VersionResolution, AlikeNamedProgramsOfTwoUsersRunEachWithTheIdsOfItsOwnProcess)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act for another user";
    const passwd* user = ::getpwnam("nobody");
    ASSERT_NE(nullptr, user);
    ASSERT_EQ(0, ::chmod(directory.path().c_str(), 0755));
    initialize({definition("cc-x", "Compiler", "outputParsePropertyPolicy", parseOut("--version")),
                definition("cc-y", "Compiler", "outputParsePropertyPolicy", parseOut("--version"))});
    const auto environment = std::make_shared<ProcessEnvironment>(ProcessEnvironment{{"PATH", "/usr/bin:/bin"}});

    struct Program {
        std::string path;
        std::string folder;
        std::string uid;
    };
    std::map<std::string, Program> programs;
    for (const std::string name : {"cc-x", "cc-y"}) {
        std::vector<Program> seen;
        for (const bool others : {false, true}) {
            // An entry names the path that sorts last: one entry names
            // root's program, the other nobody's.
            const bool last = others == (name == "cc-y");
            const std::string folder =
                directory.path() + "/" + (last ? "2-" : "1-") + (others ? "nobody-" : "root-") + name;
            ASSERT_EQ(0, ::mkdir(folder.c_str(), 0755));
            // Run from its descriptor, a script's $0 does not name it.
            const std::string relative = folder.substr(directory.path().size() + 1) + "/" + name;
            const std::string path =
                script(relative, "echo \"" + directory.path() + "/" + relative + " $(id -u) $(pwd)\"");
            if (others) {
                ASSERT_EQ(0, ::chown(folder.c_str(), user->pw_uid, user->pw_gid));
                ASSERT_EQ(0, ::chown(path.c_str(), user->pw_uid, user->pw_gid));
            }
            const Program program{path, folder, std::to_string(others ? user->pw_uid : 0)};
            programs[path] = program;
            seen.push_back(program);
        }
        if (name == "cc-y")
            std::reverse(seen.begin(), seen.end());
        for (const Program& program : seen)
            run(name, program.path, environment, program.folder,
                program.uid == "0" ? ProcessCredentials::ofThisProcess() : testsupport::nobodyCredentials());
    }

    ASSERT_EQ(0u, impl.processResult());
    std::set<std::string> uids;
    for (const char* name : {"cc-x", "cc-y"}) {
        const Json::Value& entry = found("Compiler", name);
        ASSERT_EQ(2u, entry["envBlockID"].size()) << name << ": one entry of both processes";
        ASSERT_EQ(1u, programs.count(entry["exePath"].asString())) << entry;
        const Program& program = programs[entry["exePath"].asString()];
        EXPECT_EQ(texts({program.path + " " + program.uid + " " + program.folder}), versions(name)[0]) << name;
        uids.insert(program.uid);
    }
    EXPECT_EQ(2u, uids.size()) << "the entries name both users' programs";
}

// Tools that hang on their version switch and ignore being asked to end: the
// stage ends at its own bound however many there are; a tool whose probe was
// cut short or never started gets no version.
TEST_F(VersionResolution, HangingProbesEndWithTheStagesBound)
{
    const std::size_t kTools = 100;
    std::vector<Json::Value> tools;
    for (std::size_t i = 0; i < kTools; ++i)
        tools.push_back(definition("hang" + std::to_string(i), "Compiler", "outputParsePropertyPolicy",
                                   parseOut("--version")));
    initialize(tools);
    for (std::size_t i = 0; i < kTools; ++i) {
        const std::string name = "hang" + std::to_string(i);
        run(name, script(name, "trap '' TERM; echo started; exec sleep 600"));
    }

    testsupport::LogCapture capture("warning");
    auto processing = std::async(std::launch::async, [this] { return impl.processResult(); });
    ASSERT_EQ(std::future_status::ready, processing.wait_for(std::chrono::seconds(120))) << "the stage hangs";
    ASSERT_EQ(0u, processing.get());

    std::size_t unknown = 0;
    for (std::size_t i = 0; i < kTools; ++i) {
        const Json::Value& attributes = versions("hang" + std::to_string(i));
        if (attributes.empty())
            ++unknown;
        else
            EXPECT_EQ(texts({"started"}), attributes[0]) << "ended at its own bound";
    }
    const auto lines = capture.texts();
    const auto cut = static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("Version probe of '", 0) == 0 &&
               (line.find("' not started: the version stage's 15 s had passed") != std::string::npos ||
                line.find("' cut short: the version stage's 15 s had passed") != std::string::npos);
    }));
    // A hundred probes of a second each, four at a time, need more than the
    // stage's bound.
    EXPECT_LT(0u, cut);
    EXPECT_EQ(unknown, cut);
}
