// Version resolution over found tools: which definitions cause a probe, how
// the probe is run (switch, environment, directory) and how its output
// becomes version attributes.
#include "EnvBlocksMap.h"
#include "Eventually.h"
#include "LoadProofBounds.h"
#include "LogCapture.h"
#include "MarkedProcesses.h"
#include "SourceToolDefinitions.h"
#include "VersionResolutionTestSupport.h"

#include <Poco/Environment.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvo::kestrin;
using namespace versiontest;

// Each case becomes its own Compiler definition probed with --version, whose script prints the
// case's text. After the whole run, that tool's attributes must be exactly one block holding the
// listed strings.
TEST_F(VersionResolution, OutputBecomesAttributesByLinesOrByTheExpression)
{
    struct Case {
        const char* name;
        // The backslash escapes here are literal characters in the script's printf format, so
        // printf turns each \\n into a line feed and each \\t into a tab.
        const char* output; // printf text
        Json::Value expression;
        std::vector<std::string> attributes;
    };
    // Worked trace of every_match_in_order: the expression finds " 1.2", "\t3.4" and "\n5.6".
    // Blanks and tabs are trimmed, so the first two become "1.2" and "3.4". The third keeps its
    // line feed as a leading blank, giving " 5.6". Without an expression, a quoted run is one
    // attribute even across lines, and an unclosed quote drops everything after it.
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
    // Tools are named after their cases, so results are looked up again by case name.
    std::vector<Json::Value> tools;
    for (const auto& c : cases)
        tools.push_back(definition(c.name, "Compiler", "outputParsePropertyPolicy", parseOut("--version", c.expression)));
    initialize(tools);
    // script returns the path of a file it writes in the test folder; run records that path as
    // found under the tool's name.
    for (const auto& c : cases)
        run(c.name, script(c.name, std::string("printf '") + c.output + "'"));

    // processResult drives every stage, including the version probes; zero means the stages
    // succeeded.
    ASSERT_EQ(0u, impl.processResult());
    for (const auto& c : cases) {
        // One probe yields one attribute block, so the expected value is an array holding a single
        // block.
        Json::Value expected(Json::arrayValue);
        expected.append(texts(c.attributes));
        EXPECT_EQ(expected, versions(c.name)) << c.name;
    }
}

// The cross compilers' definition, as the program carries it, reads a
// version of any GCC; an expression that misses says so with what it got.
TEST_F(VersionResolution, TheCrossCompilersExpressionReadsVersionsOfSeveralDigitsAndAMissIsLogged)
{
    // The expression comes from the program's own definitions text, so the check follows whatever
    // that text holds rather than a copy.
    Json::Value builtIn;
    ASSERT_TRUE(Json::Reader().parse(testsupport::definitionsText(), builtIn));
    Json::Value expression;
    for (const Json::Value& tool : builtIn["tools"])
        if (tool["name"].asString() == "Code Warrior Development Studio (Linux hosted)")
            expression = tool["versionParseOutOptions"]["versionRecognitionRegexp"];
    // Fails here, rather than later with an empty expression, if the named definition or its field
    // is absent.
    ASSERT_TRUE(expression.isString());

    initialize({definition("ppc12", "Compiler", "outputParsePropertyPolicy", parseOut("--version", expression)),
                definition("ppc4", "Compiler", "outputParsePropertyPolicy", parseOut("--version", expression)),
                definition("missed", "Compiler", "outputParsePropertyPolicy", parseOut("--version", expression))});
    // A second, versionless line follows each hit, so the expression must pick the first line
    // only.
    const std::string copyright = "Copyright (C) 2022 Free Software Foundation, Inc.\\n";
    run("ppc12", script("ppc12", "printf 'powerpc-eabi-gcc (GCC) 12.2.0\\n" + copyright + "'"));
    run("ppc4", script("ppc4", "printf 'powerpc-eabi-gcc.exe (GCC) 4.9.2\\n" + copyright + "'"));
    // The first line has no version and the second starts with "second", so the expression matches
    // nowhere. The warning quotes the first line without its carriage return.
    const std::string missed = script("missed", "printf 'powerpc-eabi-gcc: no version\\r\\nsecond 1.2.3\\n'");
    run("missed", missed);

    // The capture must exist before processResult, or the probe's warnings are lost.
    testsupport::LogCapture capture("warning");
    ASSERT_EQ(0u, impl.processResult());
    // The expression takes the blank after the number, which shows as one.
    EXPECT_EQ(texts({"powerpc-eabi-gcc (GCC) 12.2.0 "}), versions("ppc12")[0]);
    EXPECT_EQ(texts({"powerpc-eabi-gcc.exe (GCC) 4.9.2 "}), versions("ppc4")[0]);
    EXPECT_EQ(texts({}), versions("missed")[0]);
    const auto lines = capture.texts();
    EXPECT_TRUE(contains(lines, "Version of 'missed' at '" + missed + "' not found: the expression '" +
                                    expression.asString() +
                                    "' matched nothing it printed; its first line: 'powerpc-eabi-gcc: no version'"));
    // Only the miss logs a "Version of" line; the two hits log nothing at warning.
    EXPECT_EQ(1, std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
                  return line.find("Version of") == 0;
              }));
}

// The script prints its argument count and first argument. "1:[--version something]" therefore
// shows the switch passed unsplit, and an empty or absent switch still passes one empty argument.
// The upper-case policy name is still probed.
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

    // The program's own value is set first so that its loss to the build's value is observable.
    Poco::Environment::set("KS_VERSION_PROBE_VARIABLE", "the program's");
    auto buildEnvironment = std::make_shared<ProcessEnvironment>(
        ProcessEnvironment{{"KS_VERSION_PROBE_VARIABLE", "the build's"}, {"KS_VERSION_PROBE_OTHER", "set"}});
    // The blank in the folder name checks that the directory is passed whole.
    const std::string folder = directory.path() + "/build folder";
    Poco::File(folder).createDirectories();
    // The fourth and fifth arguments give the recorded process its environment and working folder.
    run("environment", script("environment", "echo \"$KS_VERSION_PROBE_VARIABLE\" $KS_VERSION_PROBE_OTHER; pwd"),
        buildEnvironment, folder);

    ASSERT_EQ(0u, impl.processResult());
    EXPECT_EQ(texts({"1:[--version something]"}), versions("withblank")[0]);
    EXPECT_EQ(texts({"1:[]"}), versions("emptyswitch")[0]);
    EXPECT_EQ(texts({"1:[]"}), versions("noswitch")[0]);
    // echo and pwd print two lines, hence two attributes.
    EXPECT_EQ(texts({"the build's set", folder}), versions("environment")[0])
        << "the build's variables win, and the probe runs in its process's folder";
}

TEST_F(VersionResolution, OnlyTheParsePolicyProbesAndAnUnknownOneIsReported)
{
    // Any probe under the listed policies would touch this file; its absence proves none ran.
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
    // The build-automation role probes too. Its entry is filed under "Build Automation System",
    // not under "BAS".
    run("maker", script("maker", "echo make 4.3"));

    testsupport::LogCapture capture("warning");
    ASSERT_EQ(0u, impl.processResult());

    EXPECT_FALSE(Poco::File(marker).exists()) << "no other policy runs the tool";
    for (const char* name : {"none", "winexe", "all", "unset", "empty", "bogus"})
        EXPECT_EQ(Json::Value(Json::arrayValue), versions(name)) << name;
    EXPECT_EQ(texts({"make 4.3"}), found("Build Automation System", "maker")["VersionAttributesCollection"][0])
        << "any role is probed when its definition asks";

    const auto lines = capture.texts();
    // An unknown policy is reported by its number, then as a per-tool failure.
    EXPECT_TRUE(contains(lines, "Unsupported policy: 8"));
    EXPECT_TRUE(contains(lines, "Failed to discover version information for tool: bogus; error: kFailue"));
    // Exactly these two lines, both for the bogus tool; the remaining non-probing policies stay
    // silent.
    EXPECT_EQ(2, std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
                  return line.find("Failed to discover") != std::string::npos || line.find("policy") != std::string::npos;
              })) << "the other policies log nothing";
}

TEST_F(VersionResolution, FailuresAreLoggedPerToolAndTheStageGoesOn)
{
    // The guard is a const local, so whatever it sets lasts until the test ends.
    const testsupport::OwnBoundsAsWritten boundsAsWritten;
    initialize({definition("missing", "Compiler", "outputParsePropertyPolicy", parseOut("--version")),
                definition("badexpr", "Compiler", "outputParsePropertyPolicy", parseOut("--version", "(")),
                definition("slow", "Compiler", "outputParsePropertyPolicy", parseOut("--version")),
                definition("good", "Compiler", "outputParsePropertyPolicy", parseOut("--version"))});
    // Gone since its process ran it.
    const std::string missing = script("missing", "echo 1.0");
    run("missing", missing);
    // Removed after being recorded, so the probe finds nothing to launch.
    Poco::File(missing).remove();
    // Its expression "(" is not a valid regular expression.
    const std::string badexpr = script("badexpr", "echo 1.0");
    run("badexpr", badexpr);
    // A tool that never ends of itself: the stage goes on only if it is killed.
    // It is found by its command line: as root it runs in a PID namespace of
    // its own, where its pid is another number.
    const std::string marker = "86400." + std::to_string(::getpid());
    // exec lets sleep replace the shell and keep the marker on its command line. "early" is
    // printed before it, so the cut-off output still yields an attribute.
    run("slow", script("slow", "echo early; exec sleep " + marker));
    run("good", script("good", "echo good 1.0"));

    testsupport::LogCapture capture("error");
    // The stage runs on another thread so the test can kill the sleeper if the stage never
    // returns.
    auto processing = std::async(std::launch::async, [this] { return impl.processResult(); });
    const bool ended = testsupport::eventually(
        [&] { return processing.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    // Killing first keeps processing.get() below from blocking forever; the failure is still
    // reported by the next expectation.
    if (!ended)
        for (const pid_t slow : testsupport::processesMarked(marker))
            ::kill(slow, SIGKILL);
    EXPECT_TRUE(ended) << "a tool that does not end is killed";
    ASSERT_EQ(0u, processing.get());
    // No process carrying the marker may remain once the stage returns.
    EXPECT_TRUE(testsupport::processesMarked(marker).empty()) << "the killed tool is reaped";

    EXPECT_EQ(Json::Value(Json::arrayValue), versions("missing"));
    EXPECT_EQ(Json::Value(Json::arrayValue), versions("badexpr")) << "a broken expression appends nothing";
    EXPECT_EQ(texts({"early"}), versions("slow")[0]);
    EXPECT_EQ(texts({"good 1.0"}), versions("good")[0]);

    const auto lines = capture.texts();
    // The text after the colon is not fixed, so the line is matched by prefix and must appear
    // exactly once.
    EXPECT_EQ(1, std::count_if(lines.begin(), lines.end(), [&missing](const std::string& line) {
                  return line.rfind("Version probe of 'missing' at '" + missing + "' could not be run: ", 0) == 0;
              }));
    EXPECT_TRUE(contains(lines, "Failed to discover version information for tool: missing; error: "
                                "kExternalProgLaunchrError"));
    EXPECT_TRUE(contains(lines, "Version of 'badexpr' at '" + badexpr + "' not found in its output by the "
                                "expression '('"));
    // A broken expression is logged as a parse miss, not as the tool failing.
    EXPECT_FALSE(contains(lines, "Failed to discover version information for tool: badexpr; error: kOutputParseError"))
        << "an unreadable output is not the tool's failure";
}

// The stage's own three records, as written and at error priority, each
// beside the line that names the tool and its file: an environment that
// cannot be recreated, a tool that cannot be started, an expression that
// cannot be used (with the output dumped under its heading).
TEST_F(VersionResolution, TheStagesFailureRecordsAreLoggedAsWrittenBesideTheLinesNamingTheTool)
{
    struct Case {
        const char* name;
        const char* expression;
        std::string record;
        std::string naming; // how the line naming the tool begins
        bool dumped;
    };
    // The trailing slash matches how script names its files, as folder plus tool name.
    const std::string folder = directory.path() + "/";
    const std::vector<Case> cases = {
        {"ksnoenv", nullptr, "Failed to recreate environment block tool; error: kFailue",
         "Version probe of 'ksnoenv' at '" + folder + "ksnoenv' skipped: its environment could not be recreated "
         "(kFailue)",
         false},
        {"ksgone", nullptr, "Failed to execute tool: '" + folder + "ksgone'",
         "Version probe of 'ksgone' at '" + folder + "ksgone' could not be run: ", false},
        {"ksbadexpr", "(", "Failed to extract version information; regular expression used: '('",
         "Version of 'ksbadexpr' at '" + folder + "ksbadexpr' not found in its output by the expression '('", true},
    };
    std::vector<Json::Value> tools;
    for (const Case& c : cases)
        tools.push_back(definition(c.name, "Compiler", "outputParsePropertyPolicy",
                                   parseOut("--version", c.expression ? Json::Value(c.expression) : Json::Value())));
    initialize(tools);
    for (const Case& c : cases)
        run(c.name, script(c.name, "echo 1.0"));
    // ksgone is removed after being recorded, so it cannot be started.
    Poco::File(folder + "ksgone").remove();

    // Only the stages before version resolution run here, so the registry can be altered before
    // probing.
    ASSERT_EQ(0u, KsLibImplProbe::stagesUpToToolsCollection(impl));
    // Its process's variables are gone by the time it is probed; its ids and
    // program are not.
    core::EnvBlocksMap& registry = core::EnvBlocksMap::instance();
    // The block named by the entry's first envBlockID is the one the probe will look up.
    const std::string block = found("Compiler", "ksnoenv")["envBlockID"][0].asString();
    const ProcessCredentials ids = registry.credentials(block);
    const core::GrabbedProgram program = registry.program(block);
    core::EnvBlocksMap::BlockPtr dropped;
    // remove hands the dropped block back through its out parameter and must succeed. Reinserting
    // only the ids and the program then leaves no variables to recreate.
    ASSERT_TRUE(registry.remove(block, dropped));
    registry.insertCredentials(block, ids);
    registry.insertProgram(block, program);
    // Trace captures every priority, and the message objects keep the priority and source checked
    // below.
    testsupport::LogCapture capture("trace");
    ASSERT_EQ(0u, KsLibImplProbe::resolveToolsVersionsStage(impl));

    const std::vector<Poco::Message> messages = capture.messages();
    for (const Case& c : cases) {
        const auto record = std::find_if(messages.begin(), messages.end(),
                                         [&c](const Poco::Message& message) { return message.getText() == c.record; });
        ASSERT_NE(messages.end(), record) << c.name << ": " << c.record;
        EXPECT_EQ(Poco::Message::PRIO_ERROR, record->getPriority()) << c.name;
        EXPECT_EQ("KSLibImplementation", record->getSource()) << c.name;
        if (c.dumped) {
            // The dump must be the message right after the record, which relies on capture keeping
            // log order.
            ASSERT_NE(messages.end(), record + 1) << c.name;
            EXPECT_EQ(0u, (record + 1)->getText().rfind("output (input text for regular expression)\n", 0))
                << (record + 1)->getText();
            EXPECT_EQ(Poco::Message::PRIO_ERROR, (record + 1)->getPriority()) << c.name;
        }
        EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                                [&c](const Poco::Message& message) {
                                    return message.getText().rfind(c.naming, 0) == 0 &&
                                           message.getPriority() == Poco::Message::PRIO_ERROR;
                                }))
            << c.name << ": " << c.naming;
        // None of the three failures yields any version block.
        EXPECT_EQ(Json::Value(Json::arrayValue), versions(c.name)) << c.name;
    }
}

TEST_F(VersionResolution, EachEntryIsProbedOnceDerivedEntriesByTheirDefinitionsCopy)
{
    // NamesArrayMatcher lets one definition match tools named multi or multi2.
    Json::Value multi = definition("multi", "Compiler", "outputParsePropertyPolicy", parseOut("--version"));
    multi["NamesArrayMatcher"] = texts({"multi", "multi2"});
    initialize({multi});
    const std::string counter = directory.path() + "/probes";
    // A script runs from the descriptor it was judged by, so its $0 does not
    // name it: each says which it is.
    const auto body = [&](const std::string& name) {
        // Each probe prints its own script path and PROBE_BLOCK, and appends the same line to the
        // counter file.
        const std::string line = "\"" + directory.path() + "/" + name + " $PROBE_BLOCK\"";
        return "echo " + line + " >> '" + counter + "'; echo " + line;
    };
    // One entry from two groups, of two programs.
    const std::string programA = script("multi-a", body("multi-a"));
    const std::string programB = script("multi-b", body("multi-b"));
    // Two processes report the same name from different programs and environments, so their
    // records merge into one entry.
    run("multi", programA, std::make_shared<ProcessEnvironment>(ProcessEnvironment{{"PROBE_BLOCK", "one"}}));
    run("multi", programB, std::make_shared<ProcessEnvironment>(ProcessEnvironment{{"PROBE_BLOCK", "two"}}),
        directory.path());
    // PROBE_BLOCK is not set for multi2, so its line ends in the blank the expected value keeps.
    run("multi2", script("multi2", body("multi2")));

    ASSERT_EQ(0u, impl.processResult());

    const Json::Value& compilers = impl.workingJson()["Found Tools"]["Compiler"];
    ASSERT_EQ(2u, compilers.size());
    const Json::Value& merged = compilers["multi"];
    ASSERT_EQ(2u, merged["envBlockID"].size());
    // Two blocks but one attribute block: the merged entry is probed once.
    ASSERT_EQ(1u, merged["VersionAttributesCollection"].size()) << merged;
    const std::string probed = merged["exePath"].asString();
    // Whichever program the entry kept as exePath, its output must carry the value of the process
    // that ran that program: "one" for A, "two" for B.
    EXPECT_EQ(texts({probed + " " + (probed == programA ? "one" : "two")}), merged["VersionAttributesCollection"][0])
        << "the entry's path with the environment of the process that ran it";
    // JsonCpp orders members by key, so this takes the derived entry only because its key sorts
    // after "multi".
    const Json::Value& derived = compilers[compilers.getMemberNames()[1]];
    EXPECT_EQ(texts({directory.path() + "/multi2 "}), derived["VersionAttributesCollection"][0]);

    std::ifstream probes(counter);
    int count = 0;
    for (std::string line; std::getline(probes, line);)
        ++count;
    // Two lines mean two probes in all: one for the merged entry and one for the derived one.
    EXPECT_EQ(2, count);
}

TEST_F(VersionResolution, EnvironmentBlockOfAnEntryComesFromItsFirstIdentifier)
{
    initialize({definition("tool", "Compiler", "outputParsePropertyPolicy", parseOut("--version"))});
    // The two blocks differ only in A, so the result shows which identifier was used.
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
    // Zero is success; each failure returns 3, leaves the map empty and logs its own message.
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
        // Parsing "null" gives a null value for the null-tool case.
        Json::Reader().parse(c.entry, entry);
        // A fresh map per case keeps one case's variables out of the next.
        std::map<std::string, std::string> environment;
        testsupport::LogCapture capture("error");
        EXPECT_EQ(c.result, KsLibImplProbe::createEnvironmentBlock(entry, environment)) << c.meaning;
        EXPECT_EQ(c.environment, environment) << c.meaning;
        if (c.message) {
            EXPECT_TRUE(contains(capture.texts(), c.message)) << c.meaning;
        }
    }
}

TEST_F(VersionResolution, ARealGccReportsTheVersionLineItPrints)
{
    Poco::Path gcc;
    // Fails when no gcc is on PATH.
    ASSERT_TRUE(Poco::Path::find(Poco::Environment::get("PATH"), "gcc", gcc)) << "gcc is needed";
    // /proc reports the executable behind any link, and a compiler prints the
    // name it was started by; a target prefix may stand before it.
    const std::string exePath = Poco::Path(Poco::File(gcc).path()).absolute().toString();
    char resolved[4096];
    // realpath resolves any links, as /proc would report the file. The assertion is needed before
    // resolved is used.
    ASSERT_NE(nullptr, realpath(exePath.c_str(), resolved));
    std::string expected;
    // The expected value is the first line the resolved file itself prints for --version, quoted
    // so a path with blanks stays whole.
    if (FILE* pipe = popen((std::string("'") + resolved + "' --version").c_str(), "r")) {
        char line[512];
        if (std::fgets(line, sizeof(line), pipe))
            expected = line;
        pclose(pipe);
    }
    ASSERT_FALSE(expected.empty());
    // Drops the trailing carriage return and line feed that fgets kept.
    expected.erase(expected.find_last_not_of("\r\n") + 1);

    // The gcc expression allows any run of prefixes of word characters, dots or pluses, each
    // ending in '-', before the compiler name.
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
    // Only the start is checked: the line must begin with the name g++ was started by.
    EXPECT_EQ(0u, versions("g++")[0][0].asString().rfind("g++ ", 0)) << versions("g++");
}

// A wrapper that stands for a compiler, called through a link of the
// compiler's name: /proc names the wrapper's file, and only asked by the
// name the build called it does it answer for the compiler.
TEST_F(VersionResolution, AWrapperIsAskedByTheNameTheBuildCalledItAndAnswersForTheCompiler)
{
    const std::string wrapper = directory.path() + "/wrapper";
    // The fake wrapper is copied and made executable so the symlink can run it.
    Poco::File(KESTRIN_FAKE_VERSION_WRAPPER).copyTo(wrapper);
    ASSERT_EQ(0, ::chmod(wrapper.c_str(), 0755));
    const std::string link = directory.path() + "/c++";
    // A relative link in the same folder, named like the compiler.
    ASSERT_EQ(0, ::symlink("wrapper", link.c_str()));
    // Accepts an optional prefix ending in '-', then a gcc, g++ or c++ style name, or "cc"
    // followed by a blank or '-'.
    const Json::Value gnuLine("^(\\S*-)?([gc][c\\+]{2}|cc(?=[\\s-])).*");
    initialize({definition("kscxx", "Compiler", "outputParsePropertyPolicy", parseOut("--version", gnuLine)),
                definition("kscall", "Compiler", "outputParsePropertyPolicy", parseOut("--version"))});
    // runCalled records the wrapper as the process's file and the link as the name the build
    // called it by. The second tool is called by the bare name.
    runCalled("kscxx", wrapper, link, nullptr);
    runCalled("kscall", wrapper, "c++", nullptr);

    ASSERT_EQ(0u, impl.processResult());
    EXPECT_EQ(texts({"c++ (Fake) 12.2.0"}), versions("kscxx")[0]);
    // Without an expression every line is kept, including the wrapper's report that argv0 was
    // "c++".
    EXPECT_EQ(texts({"c++ (Fake) 12.2.0", "argv0: c++"}), versions("kscall")[0]);
}

// The compiler cache's own masquerade, on a warm cache: the build ran only
// the cache's program, by the compiler's name, and the entry still gets the
// compiler's version rather than the cache's.
TEST_F(VersionResolution, TheCompilerCachesMasqueradeOnAWarmCacheReportsTheCompilersVersion)
{
    const std::string masquerade = "/usr/lib/ccache/c++";
    char cache[4096];
    // Skips when the masquerade is absent or its target cannot be resolved; the resolved target is
    // the cache's own program.
    if (!Poco::File(masquerade).exists() || ::realpath(masquerade.c_str(), cache) == nullptr)
        GTEST_SKIP() << masquerade << " is not installed";
    // The masquerade folder comes first on PATH, and the cache lives in the test folder so other
    // caches cannot warm it.
    const auto environment = std::make_shared<ProcessEnvironment>(ProcessEnvironment{
        {"PATH", "/usr/lib/ccache:/usr/bin:/bin"}, {"CCACHE_DIR", directory.path() + "/cache"}});
    std::ofstream(directory.path() + "/a.c") << "int f(void) { return 1; }\n";
    // Each variable is quoted for the shell, so the compile runs with exactly this environment in
    // the test folder.
    std::string compile = "cd '" + directory.path() + "' && env";
    for (const auto& variable : *environment)
        compile += " '" + variable.first + "=" + variable.second + "'";
    compile += " " + masquerade + " -c a.c -o a.o";
    ASSERT_EQ(0, std::system(compile.c_str()));
    // Compiling twice makes the second run a hit, leaving the cache warm.
    ASSERT_EQ(0, std::system(compile.c_str()));
    std::string statistics;
    if (FILE* pipe = popen(("CCACHE_DIR='" + directory.path() + "/cache' ccache --print-stats").c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof(line), pipe))
            statistics += line;
        pclose(pipe);
    }
    // The statistics must show one direct hit, proving the build only touched the cache's program.
    ASSERT_NE(std::string::npos, statistics.find("direct_cache_hit\t1\n")) << "the second compile hit the cache";
    initialize({definition("c++", "Compiler", "outputParsePropertyPolicy",
                           parseOut("--version", "^(\\S*-)?([gc][c\\+]{2}|cc(?=[\\s-])).*"))});
    // The cache's resolved program is what /proc would name; the masquerade is the name the build
    // called it by.
    runCalled("c++", cache, masquerade, environment, directory.path());

    ASSERT_EQ(0u, impl.processResult());
    ASSERT_EQ(1u, versions("c++").size()) << versions("c++");
    // The line must begin with "c++ (", the compiler's own answer.
    EXPECT_EQ(0u, versions("c++")[0][0].asString().rfind("c++ (", 0)) << versions("c++");
}

// Tools that hang on their version switch and ignore being asked to end: the
// stage ends at its own bound however many there are; a tool whose probe was
// cut short or never started gets no version.
TEST_F(VersionResolution, HangingProbesEndWithTheStagesBound)
{
    const testsupport::OwnBoundsAsWritten boundsAsWritten;
    // One hundred tools, so together they need more time than the stage allows.
    const std::size_t kTools = 100;
    std::vector<Json::Value> tools;
    for (std::size_t i = 0; i < kTools; ++i)
        tools.push_back(definition("hang" + std::to_string(i), "Compiler", "outputParsePropertyPolicy",
                                   parseOut("--version")));
    initialize(tools);
    for (std::size_t i = 0; i < kTools; ++i) {
        const std::string name = "hang" + std::to_string(i);
        // Ignoring SIGTERM forces the stage to stop them some other way. "started" comes before
        // the sleep, so a cut-off probe can still report it.
        run(name, script(name, "trap '' TERM; echo started; exec sleep 600"));
    }

    testsupport::LogCapture capture("warning");
    auto processing = std::async(std::launch::async, [this] { return impl.processResult(); });
    // The test gives up after 120 seconds rather than hanging with the stage.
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
    // Counts lines saying a probe was not started or was cut short by the 15-second bound.
    const auto cut = static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("Version probe of 'hang", 0) == 0 &&
               (line.find("' not started: the version stage's 15 s had passed") != std::string::npos ||
                line.find("' cut short: the version stage's 15 s had passed") != std::string::npos);
    }));
    // A hundred probes of a second each, four at a time, need more than the
    // stage's bound.
    EXPECT_LT(0u, cut);
    // Every versionless tool has exactly one such line, and no other tool does.
    EXPECT_EQ(unknown, cut);
}
