/*
 * Tests the stage that asks library discoverers about each compiler group's includes, the step
 * that merges the groups' findings into the Found Tools entries, and whole runs over header trees
 * written to disk. Scripted and throwing discoverers are registered on the implementation's
 * factory through the probe. implLog reduces the captured log to the implementation's own records,
 * so whole sequences of warnings and errors can be compared. The whole-run tests hand grabbed
 * processes to the reactor, call processResult and then read the compilers' DiscoveredLibs
 * entries. The last of them runs the build as the nobody account against a directory only its
 * owner may enter.
 */
#include "FixtureTree.h"
#include "KsCoreTestSupport.h"
#include "KsLibImpl.h"
#include "KsLibImplProbe.h"
#include "LogCapture.h"
#include "ProcessMonitorReactor.h"
#include "discovery/LibDiscoverersFactory.h"
#include "NobodyCredentials.h"

#include <json/reader.h>

#include <gtest/gtest.h>

#include <stdexcept>

#include <pwd.h>
#include <sys/stat.h>

using namespace tarvo::kestrin;
using kscoretest::texts;
using Strings = std::vector<std::string>;
using Results = std::vector<LibraryDiscoveringResult>;
using testsupport::KsLibImplProbe;

namespace {

// Builds a discoverer result whose comments follow from the library name, so the stored entries
// can be written out in the expectations.
LibraryDiscoveringResult finding(const std::string& library, double usage, const std::string& version = "",
                                 double versionConfidence = 0.0)
{
    LibraryDiscoveringResult result;
    result._library = library;
    result._usageConfidence = usage;
    result._version = version;
    result._versionConfidence = versionConfidence;
    result._usageComment = library + " used";
    result._versionComment = library + " version";
    return result;
}

// Answers what it is told and remembers what it was given.
class ScriptedDiscoverer : public LibraryDiscoveryPlugin {
public:
    // Whatever it is given, it appends the same results and returns the same code. This lets the
    // stage's handling of each code be checked on its own.
    ScriptedDiscoverer(const std::string& name, tarvo::error::ErrorCode answer, Results results = {})
        : LibraryDiscoveryPlugin(name), _answer(answer), _results(std::move(results))
    {
    }

    tarvo::error::ErrorCode discoverLibrary(const Strings& written, const Strings& fullPaths,
                                            const ProcessCredentials&, Results& results) const override
    {
        // Mutable because discoverLibrary is const, yet the test has to see what each call
        // received.
        calls.push_back({written, fullPaths});
        results.insert(results.end(), _results.begin(), _results.end());
        return _answer;
    }

    mutable std::vector<std::pair<Strings, Strings>> calls;

private:
    tarvo::error::ErrorCode _answer;
    Results _results;
};

// Adds a result before throwing, and that 'Thrown' result appears in no expectation. The template
// lets one instance throw a std::runtime_error and another a plain int, which meet the stage's two
// separate handlers.
template <typename Exception>
class ThrowingDiscoverer : public LibraryDiscoveryPlugin {
public:
    ThrowingDiscoverer(const std::string& name, Exception exception)
        : LibraryDiscoveryPlugin(name), _exception(exception)
    {
    }

    tarvo::error::ErrorCode discoverLibrary(const Strings&, const Strings&, const ProcessCredentials&,
                                            Results& results) const override
    {
        results.push_back(finding("Thrown", 0.5));
        throw _exception;
    }

private:
    Exception _exception;
};

// Uses EXPECT rather than ASSERT, since gtest's ASSERT needs a void function. A malformed text is
// reported, and the partly parsed value is returned.
Json::Value parse(const std::string& text)
{
    Json::Value value;
    EXPECT_TRUE(Json::Reader().parse(text, value)) << text;
    return value;
}

// Keeps the priority and text of records whose source is KSLibImplementation only, so messages
// from other sources cannot upset the comparison.
std::vector<std::pair<int, std::string>> implLog(const testsupport::LogCapture& capture)
{
    std::vector<std::pair<int, std::string>> records;
    for (const auto& message : capture.messages())
        if (message.getSource() == "KSLibImplementation")
            records.emplace_back(message.getPriority(), message.getText());
    return records;
}

// The fixture never calls initialize, so the factory holds only the discoverers a test adds; an
// uninitialized implementation has none, as a later test checks.
class LibraryDiscoveryStage : public ::testing::Test {
protected:
    Json::Value& compilerGroups() { return impl.workingJson()["GroupedMatchedToolsCollection"]["Compiler"]; }

    KsLibImpl impl;
};

} // namespace

// The test expects the accepting discoverer's 0.29 to become 28, which matches 0.29 * 100 falling
// just below 29 in doubles, and 1.0 to become 100. Values 1.01 and -0.1 lie outside 0 to 1, so
// Above and Below are dropped with a warning. A zero usage is kept as 0. Zero's version is stored
// as NA with confidence 0, while Small keeps version 3 with its 0.005 shown as 0.
TEST_F(LibraryDiscoveryStage, FindingsAreCheckedConvertedAndStoredInDiscovererOrder)
{
    const auto accepting = std::make_shared<ScriptedDiscoverer>(
        "accepting", tarvo::error::ErrorCode(0),
        Results{finding("Cut", 0.29, "1.2", 0.29), finding("Whole", 1.0, "2", 1.0), finding("Above", 1.01),
                finding("Below", -0.1), finding("Zero", 0.0, "v", 0.0005), finding("Small", 0.5, "3", 0.005)});
    // Results under kNotFound are ignored with no log record. Under kFailue they are ignored with
    // an error record naming the code. Under kWarning, as with 'warning' below, they are kept.
    const auto notFound =
        std::make_shared<ScriptedDiscoverer>("silent", core::error::kNotFound, Results{finding("Ignored", 0.5)});
    // Success with no results is still accepted, but it is logged as a warning.
    const auto empty = std::make_shared<ScriptedDiscoverer>("empty", core::error::kSuccess);
    const auto failing =
        std::make_shared<ScriptedDiscoverer>("failing", core::error::kFailue, Results{finding("Ignored", 0.5)});
    const auto warning = std::make_shared<ScriptedDiscoverer>("warning", core::error::kWarning,
                                                              Results{finding("Warned", 0.5)});
    LibDiscoverersFactory& factory = KsLibImplProbe::libDiscoverersFactory(impl);
    factory.addDiscoverer(accepting);
    factory.addDiscoverer(notFound);
    factory.addDiscoverer(empty);
    factory.addDiscoverer(failing);
    factory.addDiscoverer(std::make_shared<ThrowingDiscoverer<std::runtime_error>>("std", std::runtime_error("boom")));
    factory.addDiscoverer(std::make_shared<ThrowingDiscoverer<int>>("other", 7));
    factory.addDiscoverer(warning);

    Json::Value group;
    group["name"] = "cc";
    group["OriginalIncludesCollection"] = texts({"vector", "b.h"});
    group["FullPathIncludesCollection"] = texts({"/i/b.h", "/usr/include/vector"});
    // A stale entry: the stage replaces the collection, so 'left over' must be gone afterwards.
    group["DiscoveredLibsCollection"] = texts({"left over"});
    compilerGroups().append(group);
    // A group without include lists still has every discoverer called, with two empty lists, and
    // ends with the same five entries.
    compilerGroups().append(Json::Value(Json::objectValue)); // no include lists at all

    testsupport::LogCapture capture;
    ASSERT_EQ(0u, KsLibImplProbe::librariesDiscoveringStage(impl));

    ASSERT_EQ(2u, accepting->calls.size());
    EXPECT_EQ((Strings{"vector", "b.h"}), accepting->calls[0].first);
    EXPECT_EQ((Strings{"/i/b.h", "/usr/include/vector"}), accepting->calls[0].second);
    EXPECT_EQ((std::pair<Strings, Strings>{}), accepting->calls[1]) << "a discoverer runs on empty lists too";

    // Warned, which had an empty version and zero version confidence, is stored with version NA.
    const Json::Value expected = parse(R"([
        {"Library": "Cut", "UsageComment": "Cut used", "VersionComment": "Cut version",
         "Usage confidence": 28, "Version": "1.2", "Version confidence": 28},
        {"Library": "Whole", "UsageComment": "Whole used", "VersionComment": "Whole version",
         "Usage confidence": 100, "Version": "2", "Version confidence": 100},
        {"Library": "Zero", "UsageComment": "Zero used", "VersionComment": "Zero version",
         "Usage confidence": 0, "Version": "NA", "Version confidence": 0},
        {"Library": "Small", "UsageComment": "Small used", "VersionComment": "Small version",
         "Usage confidence": 50, "Version": "3", "Version confidence": 0},
        {"Library": "Warned", "UsageComment": "Warned used", "VersionComment": "Warned version",
         "Usage confidence": 50, "Version": "NA", "Version confidence": 0}])");
    EXPECT_EQ(expected, compilerGroups()[0]["DiscoveredLibsCollection"]);
    EXPECT_EQ(expected, compilerGroups()[1]["DiscoveredLibsCollection"]);

    const auto warn = Poco::Message::PRIO_WARNING;
    const auto err = Poco::Message::PRIO_ERROR;
    // The records of one group, in discoverer order. The stage produces the same sequence again
    // for the second group, hence the list twice.
    const std::vector<std::pair<int, std::string>> perGroup = {
        {warn, "Result for target library 'Above' has invalid confidence level (violation of contract)"},
        {warn, "Result for target library 'Below' has invalid confidence level (violation of contract)"},
        {warn, "Discoverer 'empty' return that something were found but result dataset is empty"},
        {err, "Library discoverer failed to discover; error code returned: kFailue"},
        {err, "Lib discoverer 'std' raised (or didn't handle) std. exception: boom"},
        {err, "Lib discoverer 'other' raised (or didn't handle) exception"},
    };
    std::vector<std::pair<int, std::string>> expectedLog = perGroup;
    expectedLog.insert(expectedLog.end(), perGroup.begin(), perGroup.end());
    EXPECT_EQ(expectedLog, implLog(capture));
}

TEST_F(LibraryDiscoveryStage, OneEntryPerLibraryOfAToolWithTheNewestVersionFound)
{
    // Writes one stored finding as text; only library, version, usage and comment vary, and every
    // version confidence is 25.
    const auto lib = [](const std::string& library, const std::string& version, int usage,
                        const std::string& comment = "u") {
        return R"({"Library": ")" + library + R"(", "UsageComment": ")" + comment +
               R"(", "VersionComment": "v", "Usage confidence": )" + std::to_string(usage) + R"(, "Version": ")" +
               version + R"(", "Version confidence": 25})";
    };
    impl.workingJson() = parse(R"({
        "GroupedMatchedToolsCollection": {
            "Build Automation System": [{"name": "make", "Tool version": "4.3"}, {"name": "gmake"}],
            "Compiler": [
                {"name": "g++", "DiscoveredLibsCollection": [)" + lib("STL", "C++98/C++03", 85) + "," +
                               lib("Boost", "NA", 70) + R"(]},
                {"name": "gcc", "DiscoveredLibsCollection": []},
                {"name": "c++", "DiscoveredLibsCollection": [)" + lib("STL", "C++11", 85) + "," +
                               lib("Eigen", "v3", 30) + R"(]},
                {"name": "g++", "DiscoveredLibsCollection": [)" + lib("STL", "C++11", 85) + "," +
                               lib("Boost", "NA", 70) + "," + lib("Boost", "NA", 90, "other") + R"(]},
                {"name": "c++", "DiscoveredLibsCollection": [)" + lib("STL", "C++TR1", 85) + "," +
                               lib("Eigen", "v2", 60) + R"(]}
            ]},
        "Found Tools": {
            "Build Automation System": {"gmake": {"name": "gmake", "Tool version": "from earlier", "exeName": "gmake"}},
            "Compiler": {"g++": {"DiscoveredLibs": []}, "gcc": {"DiscoveredLibs": []}, "c++": {}}}})");

    // For g++, the two groups give STL versions C++98/C++03 and C++11 and Boost usages 70, 70 and
    // 90, merged into Boost at 90 and STL at C++11. For c++, Eigen's version v3 comes from the
    // group with usage 30, while the usage 60 comes from the other group. Version and usage are
    // thus picked independently. Comments are not carried over, and the c++ entry, which had no
    // DiscoveredLibs member, gets one.
    ASSERT_EQ(0u, KsLibImplProbe::collectGroupsLibs(impl));

    const Json::Value& found = impl.workingJson()["Found Tools"];
    // Ordered by library; the newest version whichever group found it, as
    // sure of the use as the surest group.
    EXPECT_EQ(parse(R"([
        {"Library": "Boost", "Version": "NA", "Version confidence": 25, "Usage confidence": 90},
        {"Library": "STL", "Version": "C++11", "Version confidence": 25, "Usage confidence": 85}])"),
              found["Compiler"]["g++"]["DiscoveredLibs"]);
    EXPECT_EQ(parse(R"([
        {"Library": "Eigen", "Version": "v3", "Version confidence": 25, "Usage confidence": 60},
        {"Library": "STL", "Version": "C++11", "Version confidence": 25, "Usage confidence": 85}])"),
              found["Compiler"]["c++"]["DiscoveredLibs"]);
    EXPECT_EQ(Json::Value(Json::arrayValue), found["Compiler"]["gcc"]["DiscoveredLibs"]);
    // Build Automation System groups are copied too. make, absent before, gets an entry from its
    // group. gmake's group has no version, so the earlier 'from earlier' turns into N/A, while
    // exeName stays.
    EXPECT_EQ(parse(R"({"make": {"name": "make", "Tool version": "4.3"},
                        "gmake": {"name": "gmake", "Tool version": "N/A", "exeName": "gmake"}})"),
              found["Build Automation System"]);
}

TEST(LibraryDiscoverersOfTheCore, InitializeMakesTheFourOnceAndSaysSo)
{
    KsLibImpl impl;
    EXPECT_TRUE(KsLibImplProbe::libDiscoverersFactory(impl).discoverers().empty());
    testsupport::LogCapture capture("information");
    // Two rounds with a finalize between: each round ends with four discoverers, not eight, and
    // the log says they are being created.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(0u, impl.initialize(nullptr, kscoretest::smallTdd()));
        EXPECT_EQ(4u, KsLibImplProbe::libDiscoverersFactory(impl).discoverers().size()) << "round " << round;
        ASSERT_EQ(0u, impl.finalize());
    }
    EXPECT_TRUE(capture.contains("Creating library discoverers"));
}

// A run over a compiler whose unit includes the fixture's headers gives the
// compiler's found-tool entry the libraries behind them, ordered by name.
TEST(LibraryDiscoveryInARun, TheIncludedHeadersBecomeTheCompilersLibraries)
{
    // a.c reaches any.hpp through -I../inc, and config.hpp through any.hpp; both carry the Boost
    // licence line. <vector> lies in no fixture directory.
    testsupport::FixtureTree tree;
    tree.write("inc/boost/any.hpp", "// Boost Software License, Version 1.0.\n#include <boost/config.hpp>\n");
    tree.write("inc/boost/config.hpp", "// Boost Software License, Version 1.0.\n");
    tree.write("src/a.c", "#include <boost/any.hpp>\n#include <vector>\n");
    tree.write("src/plain.c", "int x;\n");

    KsLibImpl impl;
    ASSERT_EQ(0u, impl.initialize(nullptr, kscoretest::smallTdd()));
    impl.workingJson()["Project Info"]["Project File"] = "";
    ProcessMonitorReactor& reactor = *KsLibImplProbe::reactor(impl);
    (void)reactor.doOnProcessFound(1, kscoretest::grabbed("kscc", "/opt/bin/kscc", tree.path("src"),
                                                          "kscc -c -I../inc a.c"));
    (void)reactor.doOnProcessFound(1, kscoretest::grabbed("kscxx", "/opt/bin/kscxx", tree.path("src"),
                                                          "kscxx -c plain.c"));
    ASSERT_EQ(0u, impl.processResult());
    ASSERT_EQ(0u, impl.finalize());

    const Json::Value& compilers = impl.workingJson()["Found Tools"]["Compiler"];
    // Boost carries no version, hence NA at confidence 0. The STL entry goes with <vector>, the
    // only other header a.c includes.
    EXPECT_EQ(parse(R"([
        {"Library": "Boost", "Version": "NA", "Version confidence": 0, "Usage confidence": 90},
        {"Library": "STL", "Version": "C++98/C++03", "Version confidence": 25, "Usage confidence": 85}])"),
              compilers["KsCC"]["DiscoveredLibs"]);
    // The kscxx entry, taken as the second sorted key. plain.c includes nothing, so its list is
    // present but empty.
    const std::string other = compilers.getMemberNames()[1];
    EXPECT_EQ(Json::Value(Json::arrayValue), compilers[other]["DiscoveredLibs"]) << "a unit that includes nothing";
}

// One compiler run in two folders: its groups' findings make one entry.
TEST(LibraryDiscoveryInARun, ACompilerInTwoFoldersHasOneEntryPerLibrary)
{
    testsupport::FixtureTree tree;
    tree.write("old/a.c", "#include <vector>\n");
    // In the previous test <vector> alone gave C++98/C++03. With <array> and <map> from the new
    // folder added, the merged entry holds the newer C++11, once.
    tree.write("new/b.c", "#include <array>\n#include <map>\n");

    KsLibImpl impl;
    ASSERT_EQ(0u, impl.initialize(nullptr, kscoretest::smallTdd()));
    impl.workingJson()["Project Info"]["Project File"] = "";
    ProcessMonitorReactor& reactor = *KsLibImplProbe::reactor(impl);
    (void)reactor.doOnProcessFound(1, kscoretest::grabbed("kscc", "/opt/bin/kscc", tree.path("old"), "kscc -c a.c"));
    (void)reactor.doOnProcessFound(1, kscoretest::grabbed("kscc", "/opt/bin/kscc", tree.path("new"), "kscc -c b.c"));
    ASSERT_EQ(0u, impl.processResult());
    ASSERT_EQ(0u, impl.finalize());

    EXPECT_EQ(parse(R"([{"Library": "STL", "Version": "C++11", "Version confidence": 25, "Usage confidence": 85}])"),
              impl.workingJson()["Found Tools"]["Compiler"]["KsCC"]["DiscoveredLibs"]);
}

// Another user's build names a header only root may read: nothing in the
// report may come from it, while the headers the build could read still count.
TEST(LibraryDiscoveryInARun, AHeaderTheBuildCouldNotReadChangesNothing)
{
    // The build is run as nobody, so the test needs that account to exist.
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nullptr, nobody);
    testsupport::FixtureTree tree;
    tree.write("inc/boost/any.hpp", "// Boost Software License, Version 1.0.\n#include <boost/config.hpp>\n");
    tree.write("inc/boost/config.hpp", "// Boost Software License, Version 1.0.\n");
    tree.write("private/x/leak2.hpp", "// Boost Software License, Version 1.0.\n");
    tree.write("src/both.c", "#include <boost/any.hpp>\n#include <leak2.hpp>\n");
    tree.write("src/leak.c", "#include <leak2.hpp>\n");
    // The empty name stands for the tree's root. Every directory on the way to the readable
    // headers gets mode 0755.
    for (const char* directory : {"", "inc", "inc/boost", "private", "src"})
        ASSERT_EQ(0, ::chmod(tree.path(directory).c_str(), 0755)) << directory;
    ASSERT_EQ(0, ::chmod(tree.path("private/x").c_str(), 0700));
    for (const char* file : {"inc/boost/any.hpp", "inc/boost/config.hpp", "private/x/leak2.hpp", "src/both.c",
                             "src/leak.c"})
        ASSERT_EQ(0, ::chmod(tree.path(file).c_str(), 0644)) << file;

    KsLibImpl impl;
    ASSERT_EQ(0u, impl.initialize(nullptr, kscoretest::smallTdd()));
    impl.workingJson()["Project Info"]["Project File"] = "";
    for (const auto& compiler : {std::make_pair("kscc", "both.c"), std::make_pair("kscxx", "leak.c")}) {
        auto process = kscoretest::grabbed(compiler.first, std::string("/opt/bin/") + compiler.first, tree.path("src"),
                                           std::string(compiler.first) + " -c -I../inc -I../private/x " + compiler.second);
        // grabbed fills in our own credentials; replacing them makes the header reading act as
        // nobody.
        process.credentials = testsupport::nobodyCredentials();
        (void)KsLibImplProbe::reactor(impl)->doOnProcessFound(1, process);
    }
    ASSERT_EQ(0u, impl.processResult());
    ASSERT_EQ(0u, impl.finalize());

    const Json::Value& compilers = impl.workingJson()["Found Tools"]["Compiler"];
    EXPECT_EQ(parse(R"([{"Library": "Boost", "Version": "NA", "Version confidence": 0, "Usage confidence": 90}])"),
              compilers["KsCC"]["DiscoveredLibs"])
        << "the two readable headers, all in a boost folder; the third would have made it 70";
    // leak.c includes only the unreadable header, so the kscxx entry ends up empty.
    const std::string other = compilers.getMemberNames()[1];
    EXPECT_EQ(Json::Value(Json::arrayValue), compilers[other]["DiscoveredLibs"]) << "only the unreadable header";
}
