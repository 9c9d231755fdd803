/*
 * Drives KsLibImpl through its processing of grabbed processes: each test reports processes to the
 * reactor as a monitor would, then runs processResult, or single stages through KsLibImplProbe,
 * and inspects the JSON sections left in workingJson. The fixture initializes with the small
 * tool-definitions text and applies noProjectFile before anything is reported, and its TearDown
 * requires finalize to return 0. Some tests seed an intermediate collection directly and run one
 * stage, to pin that stage's rules on grouping, option merging, role sorting and failures. Results
 * are checked by member names, counts, environment-block ids in the EnvBlocksMap registry and the
 * implementation's logged milestones.
 */
#include "CommandLineExpander.h"
#include "EnvBlocksMap.h"
#include "KsCoreTestSupport.h"
#include "KsLibImpl.h"
#include "KsLibImplProbe.h"
#include "LogCapture.h"
#include "ProcessMonitorReactor.h"
#include "ResponseFileText.h"
#include "TempDirectory.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <gtest/gtest.h>

#include <set>

#include <unistd.h>

using namespace tarvo::kestrin;
using kscoretest::grabbed;
using kscoretest::memberNames;
using testsupport::KsLibImplProbe;

namespace {

// The six role names in alphabetical order, which is the key order of a JSON object, so the vector
// compares directly with memberNames of Found Tools, MatchedToolsCollection and
// GroupedMatchedToolsCollection.
const std::vector<std::string> kRoles = {"Build Automation System", "Compiler", "Continuous Integration",
                                         "Integrated Development Environment", "Linker", "Version Control System"};

// Keeps only the texts whose source is "KSLibImplementation", in capture order, so milestone and
// error sequences can be compared without messages from other sources.
std::vector<std::string> implLog(const testsupport::LogCapture& capture)
{
    std::vector<std::string> texts;
    for (const auto& message : capture.messages())
        if (message.getSource() == "KSLibImplementation")
            texts.push_back(message.getText());
    return texts;
}

// Environment-block ids are stored as decimal text; converting them lets tests check the distance
// between ids, and std::stoll throws if the text is not a number.
long long idOf(const Json::Value& value)
{
    return std::stoll(value.asString());
}

// Number at the end of a derived entry name "Definition N".
long long suffixOf(const std::string& derived, const std::string& definition)
{
    // A prefix mismatch records a failure but parsing still goes on; for example "KsCC 17" with
    // definition "KsCC" gives 17.
    EXPECT_EQ(definition + " ", derived.substr(0, definition.size() + 1));
    return std::stoll(derived.substr(definition.size() + 1));
}

class KsLibImplProcessing : public ::testing::Test {
protected:
    void SetUp() override
    {
        // ASSERT inside SetUp stops the test at once if initialization fails, so no test runs
        // against a half-initialized implementation.
        ASSERT_EQ(0u, impl.initialize(nullptr, kscoretest::smallTdd()));
        kscoretest::noProjectFile(impl.workingJson());
    }
    void TearDown() override { EXPECT_EQ(0u, impl.finalize()); }

    // The return value is dropped, and the order of report calls is the order in which processes
    // are serialized, which sets the order of their environment ids.
    void report(const ProcessInformation& info) { (void)KsLibImplProbe::reactor(impl)->doOnProcessFound(1, info); }

    KsLibImpl impl;
};

} // namespace

TEST_F(KsLibImplProcessing, ABuildBecomesFoundToolsGroupsAndUnmatchedGroups)
{
    // Only this process carries an environment; below, the registry must hand back this very
    // shared pointer for its id.
    auto ccEnvironment = std::make_shared<ProcessEnvironment>(ProcessEnvironment{{"CPATH", "/inc"}});
    report(grabbed("kscc", "/opt/bin/kscc", "/src/a", "kscc -c -DX=1 a.c", ccEnvironment));
    report(grabbed("ksmake", "/usr/bin/ksmake", "/src/a", "ksmake all"));
    report(grabbed("kscc", "/opt/bin/kscc", "/src/b", "kscc -c b.c"));
    report(grabbed("kscxx", "/opt/bin/kscxx", "/src/a", "kscxx -c x.c"));
    report(grabbed("ksmake", "/usr/bin/ksmake", "/src/b", "ksmake -C b"));
    report(grabbed("ksgmake", "/usr/bin/ksgmake", "/src", "ksgmake"));
    report(grabbed("unknownx", "/bin/unknownx", "/tmp", "unknownx 1"));
    report(grabbed("unknownx", "/bin/unknownx", "/tmp2", "unknownx 2"));

    // Created after the reports, so only the messages of processResult are captured.
    testsupport::LogCapture capture("information");
    ASSERT_EQ(0u, impl.processResult());

    const Json::Value& doc = impl.workingJson();
    // Intermediate collections such as GrabbedProcessesCollection and MatchedProcessesCollection
    // are gone once processing ends.
    EXPECT_EQ((std::vector<std::string>{"CDD", "CDDExt", "Found Tools", "GroupedMatchedToolsCollection",
                                        "Project Info", "Unmatched Tools"}),
              memberNames(doc))
        << "the consumed sections are removed";

    const Json::Value& found = doc["Found Tools"];
    EXPECT_EQ(kRoles, memberNames(found));

    // Compilers: one entry per executable name; kscc ran in two directories.
    const Json::Value& compilers = found["Compiler"];
    // KsCC for kscc plus one derived entry for kscxx, a further executable of the same definition.
    ASSERT_EQ(2u, compilers.size());
    const Json::Value& cc = compilers["KsCC"];
    EXPECT_EQ("/opt/bin/kscc", cc["exePath"].asString());
    EXPECT_EQ("kscc", cc["exeName"].asString());
    EXPECT_EQ("KsCC", cc["name"].asString());
    EXPECT_EQ("KsCC", cc["reportToolNameCaption"].asString());
    // Both kscc runs, from /src/a and /src/b, land in the one entry.
    ASSERT_EQ(2u, cc["envBlockID"].size());
    Json::Value onlyOption(Json::arrayValue);
    onlyOption.append("-c");
    // Duplicates are collapsed to one "-c", and -DX=1 does not appear among the options.
    EXPECT_EQ(onlyOption, cc["ToolsOptionsCollections"]) << "the options of both directories' command lines, once";
    for (const char* member : {"VersionAttributesCollection", "DiscoveredLibs"}) {
        EXPECT_TRUE(cc[member].isArray()) << member;
        EXPECT_TRUE(cc[member].empty()) << member;
    }

    // The derived name is "KsCC N", which sorts after "KsCC", so it is the second member.
    const std::string derivedCc = compilers.getMemberNames()[1];
    const long long ccSuffix = suffixOf(derivedCc, "KsCC");
    EXPECT_EQ("KsCC", compilers[derivedCc]["reportToolNameCaption"].asString());
    EXPECT_EQ(derivedCc, compilers[derivedCc]["name"].asString());
    // The extended definitions hold a copy of KsCC under the derived name, and the alias lookup
    // below resolves that name back to KsCC.
    EXPECT_EQ(doc["CDDExt"]["KsCC"], doc["CDDExt"][derivedCc]);
    EXPECT_EQ("KsCC", KsLibImplProbe::resolveTddEntryNameByAlias(impl, derivedCc));

    // The build tool ran in two directories: one group, one entry; the second
    // executable of the same definition takes the next number of the counter.
    const Json::Value& bas = found["Build Automation System"];
    ASSERT_EQ(2u, bas.size());
    EXPECT_EQ(2u, bas["KsMake"]["envBlockID"].size());
    // Build-tool entries carry no options member at all.
    EXPECT_FALSE(bas["KsMake"].isMember("ToolsOptionsCollections"));
    const std::string derivedMake = bas.getMemberNames()[1];
    // The numbering counter is shared across definitions: kscxx was reported before ksgmake, so
    // kscxx takes N and ksgmake takes N+1.
    EXPECT_EQ(ccSuffix + 1, suffixOf(derivedMake, "KsMake"));
    for (const char* role : {"Linker", "Version Control System", "Continuous Integration",
                             "Integrated Development Environment"})
        EXPECT_TRUE(found[role].isObject() && found[role].empty()) << role;

    const Json::Value& grouped = doc["GroupedMatchedToolsCollection"];
    // Three compiler groups: kscc in /src/a, kscc in /src/b and kscxx in /src/a.
    EXPECT_EQ(3u, grouped["Compiler"].size()) << "compilers are grouped per working directory";
    ASSERT_EQ(2u, grouped["Build Automation System"].size());
    // Groups come ordered by their keys, the executable path first.
    EXPECT_EQ(derivedMake, grouped["Build Automation System"][0]["name"].asString());
    const Json::Value& makeGroup = grouped["Build Automation System"][1];
    EXPECT_EQ("KsMake", makeGroup["name"].asString());
    EXPECT_EQ("Build Automation System", makeGroup["toolRole"].asString());
    // Unlike compilers, both ksmake runs share one group holding both directories and both command
    // lines.
    EXPECT_EQ(2u, makeGroup["curDir"].size());
    EXPECT_EQ(2u, makeGroup["CmdLinesCollection"].size());

    const Json::Value& unmatched = doc["Unmatched Tools"];
    // Both unknownx runs collapse into a single unmatched group.
    ASSERT_EQ(1u, unmatched.size());
    EXPECT_EQ("unknownx", unmatched[0]["exeName"].asString());
    EXPECT_EQ(2u, unmatched[0]["cmdLineExpanded"].size());
    EXPECT_EQ(2u, unmatched[0]["curDir"].size());

    // Environment identifiers count up in grabbed order and lead back to the
    // process's own environment.
    const long long first = idOf(cc["envBlockID"][0]);
    // Ids follow report order: kscc /src/a=first, ksmake=first+1, kscc /src/b=first+2,
    // kscxx=first+3, ksmake=first+4, ksgmake=first+5, unknownx=first+6 and first+7.
    EXPECT_EQ(first + 2, idOf(cc["envBlockID"][1]));
    std::set<long long> makeIds;
    for (const Json::Value& id : bas["KsMake"]["envBlockID"])
        makeIds.insert(idOf(id));
    EXPECT_EQ((std::set<long long>{first + 1, first + 4}), makeIds);
    core::EnvBlocksMap::BlockPtr block;
    ASSERT_TRUE(core::EnvBlocksMap::instance().get(cc["envBlockID"][0].asString(), block));
    EXPECT_EQ(ccEnvironment, block);
    // first+7 is the last unknownx run, which was reported without an environment.
    ASSERT_TRUE(core::EnvBlocksMap::instance().get(std::to_string(first + 7), block));
    EXPECT_TRUE(block->empty()) << "a process without environment gets an empty block";

    // Each stage logs its name and then "Done", except IDE discovering, which logs no "Done" of
    // its own.
    EXPECT_EQ((std::vector<std::string>{
                  "Creating Extended Tools Definition node",
                  "Serializing grabbed processes", "Done",
                  "Matching grabbed processes with tools definitions", "Done",
                  "Categorizing matched tools by their roles", "Done",
                  "Collapsing to groups", "Done",
                  "Collapsing group of unmatched tools", "Done",
                  "Creating final node", "Done",
                  "Discovering tools version", "Done",
                  "Examining command line", "Done",
                  "Extracting information from environment blocks (includes, defines)", "Done",
                  "Collecting groups information into final node", "Done",
                  "Creating preprocessor includes", "Done",
                  "Discovering libraries", "Done",
                  "Integrated development environment discovering",
                  "Source control systems discovering", "Done",
                  "Libraries info discovering", "Done",
                  "All done"}),
              implLog(capture));
    EXPECT_TRUE(impl.compilersDetected());
    // The path is relative, so it checks the test's current directory.
    EXPECT_FALSE(Poco::File("dumps").exists()) << "milestones write no dump";
}

TEST_F(KsLibImplProcessing, ASecondRunContinuesTheCountersAndKeepsDerivedEntriesWhole)
{
    report(grabbed("kscc", "/opt/bin/kscc", "/w", "kscc a.c"));
    report(grabbed("kscpp", "/opt/bin/kscpp", "/w", "kscpp a.c"));
    ASSERT_EQ(0u, impl.processResult());
    // Copied by value, because the second processResult rewrites the same node.
    const Json::Value firstRun = impl.workingJson()["Found Tools"]["Compiler"];
    ASSERT_EQ(0u, impl.processResult());
    const Json::Value& secondRun = impl.workingJson()["Found Tools"]["Compiler"];

    // The second run serializes both processes again, so each id is two above the first run's.
    EXPECT_EQ(idOf(firstRun["KsCC"]["envBlockID"][0]) + 2, idOf(secondRun["KsCC"]["envBlockID"][0]));
    const std::string firstDerived = firstRun.getMemberNames()[1];
    // The run's own derived entry is taken as the last member name; the check below confirms that
    // it carries the KsCC caption and its definition copy.
    const std::string secondDerived = secondRun.getMemberNames().back();
    EXPECT_EQ(suffixOf(firstDerived, "KsCC") + 1, suffixOf(secondDerived, "KsCC"));
    EXPECT_EQ("KsCC", secondRun[secondDerived]["reportToolNameCaption"].asString());
    EXPECT_EQ(impl.workingJson()["CDDExt"]["KsCC"], impl.workingJson()["CDDExt"][secondDerived])
        << "the definition copy of the run's own derived entry exists";
}

// With no process reported, every role still exists as an empty node and no compiler is detected.
TEST_F(KsLibImplProcessing, NothingGrabbedGivesEmptyRolesAndAnEmptyCompilerNode)
{
    ASSERT_EQ(0u, impl.processResult());
    const Json::Value& doc = impl.workingJson();
    for (const auto& role : kRoles) {
        EXPECT_TRUE(doc["GroupedMatchedToolsCollection"][role].isArray()) << role;
        EXPECT_TRUE(doc["GroupedMatchedToolsCollection"][role].empty()) << role;
        EXPECT_TRUE(doc["Found Tools"][role].isObject()) << role;
        EXPECT_TRUE(doc["Found Tools"][role].empty()) << role;
    }
    EXPECT_TRUE(doc["Unmatched Tools"].isArray() && doc["Unmatched Tools"].empty());
    EXPECT_FALSE(impl.compilersDetected());
}

TEST_F(KsLibImplProcessing, StagesTwoToFourSortEntriesByRoleAndKeepUnmatchedOnesUnchanged)
{
    report(grabbed("kscc", "/opt/bin/kscc", "/w", "kscc a.c"));
    // The same executable and directory, but run under another user's ids and groups.
    auto foreign = grabbed("kscc", "/opt/bin/kscc", "/w", "kscc b.c");
    foreign.credentials.realUid = 4242;
    foreign.credentials.groups = {7, 8};
    report(foreign);
    auto unknown = grabbed("ksvcs", "/bin/ksvcs", "/w", "ksvcs status");
    // Default-constructed credentials, which report known as false.
    unknown.credentials = ProcessCredentials();
    report(unknown);
    report(grabbed("other", "/bin/other", "/w", "other"));

    KsLibImplProbe::createTDDExtendedCollection(impl);
    // Serialization must follow createTDDExtendedCollection, as in the order processResult logs.
    ASSERT_EQ(0u, KsLibImplProbe::serializeGrabbedProcesses(impl));
    const Json::Value grabbedEntries = impl.workingJson()["GrabbedProcessesCollection"];
    ASSERT_EQ(4u, grabbedEntries.size());
    // Credentials are not stored in the entry; they sit in the registry under the entry's
    // envBlockID.
    EXPECT_EQ((std::vector<std::string>{"cmdLineExpanded", "curDir", "envBlockID", "exeName", "exePath"}),
              memberNames(grabbedEntries[0]));
    // The ids each process ran with stay beside its environment, for what is
    // run or read for it after it ended.
    const auto& registry = core::EnvBlocksMap::instance();
    const ProcessCredentials own = registry.credentials(grabbedEntries[0]["envBlockID"].asString());
    EXPECT_TRUE(own.known);
    // A process reported without changed credentials carries this test process's real uid.
    EXPECT_EQ(::getuid(), own.realUid);
    const ProcessCredentials other = registry.credentials(grabbedEntries[1]["envBlockID"].asString());
    EXPECT_EQ(4242u, other.realUid);
    EXPECT_EQ((std::vector<gid_t>{7, 8}), other.groups);
    EXPECT_FALSE(registry.credentials(grabbedEntries[2]["envBlockID"].asString()).known);
    // An id the registry never issued also gives credentials that are not known.
    EXPECT_FALSE(registry.credentials("no such block").known);

    KsLibImplProbe::matchGrabbedProcessesWithToolsDefinitions(impl);
    const Json::Value& matched = impl.workingJson()["MatchedProcessesCollection"];
    // Both kscc runs and ksvcs are matched; only "other" remains unmatched.
    ASSERT_EQ(3u, matched.size());
    // Another user's run of the same executable is an entry of its own,
    // under the same caption.
    EXPECT_EQ(0u, matched[1]["name"].asString().rfind("KsCC ", 0)) << matched[1];
    EXPECT_EQ("KsCC", KsLibImplProbe::resolveTddEntryNameByAlias(impl, matched[1]["name"].asString()));
    EXPECT_EQ("Version Control System", matched[2]["toolRole"].asString());
    ASSERT_EQ(1u, impl.workingJson()["UnmatchedProcessesCollection"].size());
    // An unmatched entry passes through matching unchanged from its grabbed form.
    EXPECT_EQ(grabbedEntries[3], impl.workingJson()["UnmatchedProcessesCollection"][0]);

    // A matched entry whose role names no role is dropped.
    impl.workingJson()["MatchedProcessesCollection"][2]["toolRole"] = "Unknown";
    KsLibImplProbe::categorizeMatchedProcessesByRoles(impl);
    const Json::Value& byRole = impl.workingJson()["MatchedToolsCollection"];
    // Every role key is created even when empty, and the entry with role "Unknown" is in none of
    // them.
    EXPECT_EQ(kRoles, memberNames(byRole));
    EXPECT_EQ(2u, byRole["Compiler"].size());
    EXPECT_TRUE(byRole["Version Control System"].empty());
}

TEST_F(KsLibImplProcessing, AnEntryThatCannotBeMatchedIsLoggedAndLeftOut)
{
    testsupport::LogCapture capture("error");
    Json::Value& entries = impl.workingJson()["GrabbedProcessesCollection"];
    // The first entry has an object where id text is expected, and the second names an id the
    // registry never issued.
    Json::Reader().parse(R"([{"exeName": "kscc", "exePath": "/x", "curDir": "/", "cmdLineExpanded": "kscc",
                              "envBlockID": {"not": "text"}},
                             {"exeName": "kscc", "exePath": "/x", "curDir": "/", "cmdLineExpanded": "kscc",
                              "envBlockID": "no such block"}])",
                         entries);
    KsLibImplProbe::createTDDExtendedCollection(impl);
    KsLibImplProbe::matchGrabbedProcessesWithToolsDefinitions(impl);
    // The unknown id still matches, while the malformed entry is dropped without being counted as
    // unmatched.
    EXPECT_EQ(1u, impl.workingJson()["MatchedProcessesCollection"].size())
        << "an unknown block identifier still matches, with an empty environment";
    EXPECT_TRUE(impl.workingJson()["UnmatchedProcessesCollection"].empty());
    ASSERT_EQ(1u, implLog(capture).size());
    // Exactly one error is logged, for the malformed entry.
    EXPECT_EQ(0u, implLog(capture)[0].rfind("Failed to match grabbed process entry: ", 0));
}

TEST_F(KsLibImplProcessing, AMatchedEntryWithoutRoleBreaksTheInternalAssertion)
{
    // A matched entry without toolRole.
    Json::Reader().parse(R"([{"exeName": "kscc", "name": "KsCC"}])",
                         impl.workingJson()["MatchedProcessesCollection"]);
    try {
        KsLibImplProbe::categorizeMatchedProcessesByRoles(impl);
        FAIL() << "no assertion";
    } catch (const Poco::AssertionViolationException& e) {
        // The exception message contains the text of the asserted expression, which pins which
        // check failed.
        EXPECT_NE(std::string::npos, e.message().find("(*mti).isMember(constants::CddToolDefRole)"));
    }
}

// gcc's link-time optimiser runs the driver again, through its wrapper and
// at times through make, with switches and files of its own: all of it is
// the link's. Processes are known by pid and start time.
TEST_F(KsLibImplProcessing, WhatTheLinkTimeOptimiserRunsIsLeftToItsLink)
{
    // The start time is derived from the pid, for example pid 12 gives 120, so a child's
    // parentStartTime can match its parent's startTime.
    const auto known = [](ProcessInformation record) {
        record.lineage.startTime = static_cast<std::uint64_t>(record.pid) * 10;
        record.lineage.realUid = record.credentials.realUid;
        return record;
    };
    const auto child = [&known](ProcessInformation record, const ProcessInformation& parent) {
        record.ppid = parent.pid;
        // The child gets its own start time from its own pid, then the parent's start time as
        // parentStartTime, tying it to that exact parent.
        record.lineage = known(record).lineage;
        record.lineage.parentStartTime = parent.lineage.startTime;
        return record;
    };
    const auto switches = [](ProcessInformation record) {
        record.optimiserSwitch = true;
        return record;
    };
    // The chain is link, then its lto-wrapper, then a ksmake run by that wrapper.
    const ProcessInformation link = known(grabbed("kscc", "/opt/bin/kscc", "/w", "kscc -flto -O2 a.o b.o"));
    const ProcessInformation wrapper =
        child(grabbed("lto-wrapper", "/usr/lib/lto-wrapper", "/w", "lto-wrapper @/tmp/w.args"), link);
    const ProcessInformation make = child(grabbed("ksmake", "/usr/bin/ksmake", "/w", "ksmake -f /tmp/w.mk"), wrapper);
    const ProcessInformation shell = known(grabbed("sh", "/bin/sh", "/b", "sh -c kscc"));
    for (const ProcessInformation& record :
         {shell,
          // The build's own links of a globbed file that is named as the
          // switch, run by a shell reported or, as the skipped are, not.
          child(switches(grabbed("kscc", "/opt/bin/kscc", "/b", "kscc -g -fwpa=kq9.o a.o")), shell),
          child(switches(grabbed("kscc", "/opt/bin/kscc", "/c", "kscc -fwpa=kq9.o b.o")),
                known(grabbed("sh", "/bin/sh", "/c", "sh -c kscc"))),
          link, wrapper,
          child(grabbed("kscc", "/opt/bin/kscc", "/w", "kscc @/tmp/w.wpa"), wrapper),
          child(grabbed("kscc", "/opt/bin/kscc", "/w", ""), wrapper),
          child(grabbed("ksmake", "/usr/bin/ksmake", "/w", "ksmake --version"), wrapper), make,
          child(grabbed("kscc", "/opt/bin/kscc", "/w", "kscc -xlto -c -fltrans -o /tmp/p.o -DPART"), make),
          // A partition whose parents were not seen, and a make of the build
          // whose line says the same.
          switches(grabbed("kscxx", "/opt/bin/kscxx", "/w", "kscxx -xlto -fltrans -o /tmp/q.o")),
          switches(grabbed("ksmake", "/usr/bin/ksmake", "/b", "ksmake -fltrans")),
          // The switch's text inside a whole argument: a source's folder.
          grabbed("kscxx", "/opt/bin/kscxx", "/b", "kscxx -c -DBUILD x -fltrans y/s.c")})
        report(record);
    // Only the records in the list are reported; the /c shell serves as a parent and is never
    // reported.
    ASSERT_EQ(0u, impl.processResult());

    const Json::Value& found = impl.workingJson()["Found Tools"];
    // kscxx is a further executable of the one definition, its entry named
    // by a number that earlier runs in this process have moved on.
    const std::vector<std::string> compilers = memberNames(found["Compiler"]);
    ASSERT_EQ(2u, compilers.size());
    ASSERT_EQ("KsCC", compilers[0]);
    ASSERT_EQ(0u, compilers[1].rfind("KsCC ", 0)) << compilers[1];
    const Json::Value& cc = found["Compiler"]["KsCC"];
    // The link and the build's own runs named as the switch.
    EXPECT_EQ(3u, cc["envBlockID"].size());
    Json::Value linkOptions(Json::arrayValue);
    for (const char* option : {"-O2", "-flto", "-fwpa=kq9.o", "-g"})
        linkOptions.append(option);
    // Options from these three lines only, merged and listed in byte order.
    EXPECT_EQ(linkOptions, cc["ToolsOptionsCollections"]);
    // One kscxx run counts under the derived entry.
    EXPECT_EQ(1u, found["Compiler"][compilers[1]]["envBlockID"].size());
    // The build's make only.
    ASSERT_EQ((std::vector<std::string>{"KsMake"}), memberNames(found["Build Automation System"]));
    EXPECT_EQ(1u, found["Build Automation System"]["KsMake"]["envBlockID"].size());
    // lto-wrapper and the reported shell are the only unmatched groups; what the wrapper started
    // appears nowhere.
    ASSERT_EQ(2u, impl.workingJson()["Unmatched Tools"].size());
    EXPECT_EQ("lto-wrapper", impl.workingJson()["Unmatched Tools"][0]["exeName"].asString());
    EXPECT_EQ("sh", impl.workingJson()["Unmatched Tools"][1]["exeName"].asString());
}

// A process whose read was given up shows its name and nothing else: it is
// listed as seen, never a tool's entry of its own nor a launcher's compiler,
// and the tool of its name keeps one entry with the options of its lines.
TEST(KsLibImplReadCut, AProcessWhoseReadWasGivenUpMakesNoEntryOfItsOwn)
{
    const ProcessInformation whole = grabbed("kscc", "/opt/bin/kscc", "/w", "kscc -c -O2 a.c");
    // Drops the directory and environment and marks the record readCut; with idsRead false the
    // credentials are reset as well.
    const auto cut = [](ProcessInformation record, bool idsRead) {
        record.workingDir.clear();
        record.environment.reset();
        record.readCut = true;
        if (!idsRead)
            record.credentials = ProcessCredentials();
        return record;
    };
    // Clears both command-line forms, leaving the process with only its name.
    const auto unread = [](ProcessInformation record) {
        record.cmdLine.clear();
        record.rawCmdLine.clear();
        return record;
    };
    struct Case {
        const char* meaning;
        std::vector<ProcessInformation> records;
        std::vector<std::string> compilers;
        std::vector<std::string> unmatched;
    };
    // Each case lists its records in report order, then the compiler entries and unmatched
    // executable names it expects.
    const std::vector<Case> cases = {
        {"beside the tool's run, its ids read", {whole, cut(unread(whole), true)}, {"KsCC"}, {"kscc"}},
        {"beside the tool's run, its ids unread", {cut(unread(whole), false), whole}, {"KsCC"}, {"kscc"}},
        {"alone", {cut(unread(whole), false)}, {}, {"kscc"}},
        // Whatever line it carries was not read from it.
        {"a launcher's, with a line",
         {whole, cut(grabbed("ccache", "/usr/bin/ccache", "/w", "ccache kscc -c -DOTHER b.c"), true)},
         {"KsCC"},
         {"ccache"}},
    };
    Json::Value wholeOptions(Json::arrayValue);
    // Options of the whole run only, in byte order, where "-O2" sorts before "-c".
    for (const char* option : {"-O2", "-c"})
        wholeOptions.append(option);
    for (const Case& c : cases) {
        // A fresh implementation for each case, so counters and sections from one case do not
        // spill into the next.
        KsLibImpl impl;
        ASSERT_EQ(0u, impl.initialize(nullptr, kscoretest::smallTdd()));
        kscoretest::noProjectFile(impl.workingJson());
        for (const ProcessInformation& record : c.records)
            (void)KsLibImplProbe::reactor(impl)->doOnProcessFound(1, record);
        ASSERT_EQ(0u, impl.processResult()) << c.meaning;

        const Json::Value& compilers = impl.workingJson()["Found Tools"]["Compiler"];
        EXPECT_EQ(c.compilers, memberNames(compilers)) << c.meaning;
        if (compilers.isMember("KsCC")) {
            // The launcher's line with -DOTHER adds nothing, and only the whole run contributes an
            // environment id.
            EXPECT_EQ(wholeOptions, compilers["KsCC"]["ToolsOptionsCollections"]) << c.meaning;
            EXPECT_EQ(1u, compilers["KsCC"]["envBlockID"].size()) << c.meaning;
        }
        std::vector<std::string> unmatched;
        for (const Json::Value& group : impl.workingJson()["Unmatched Tools"]) {
            unmatched.push_back(group["exeName"].asString());
            // The readCut flag is not exposed in the report.
            EXPECT_FALSE(group.isMember("readCut")) << c.meaning;
        }
        EXPECT_EQ(c.unmatched, unmatched) << c.meaning;
        // Compilers count as detected exactly when a compiler entry exists.
        EXPECT_EQ(!c.compilers.empty(), impl.compilersDetected()) << c.meaning;
        EXPECT_EQ(0u, impl.finalize());
    }
}

// A build in a tree whose folders have blanks in their names gives the
// report of the same tree without them: each argument, as the process list
// joins it and the expander reads it, stays whole through every stage.
TEST(KsLibImplArguments, ATreeWithBlanksGivesTheReportOfTheSameTreeWithout)
{
    const testsupport::TempDirectory base;
    // Builds the same tree under the given folder name, runs three compiles and returns the KsCC
    // entry found.
    const auto compilerOf = [&base](const std::string& folder) {
        const std::string root = base / folder;
        const std::string licence = "// Distributed under the Boost Software License, Version 1.0.\n";
        base.write(folder + "/src/a.cpp", "#include <vector>\n#include <boost/config.hpp>\n");
        base.write(folder + "/src/b.cpp", "#include <boost/any.hpp>\n");
        base.write(folder + "/src/c.cpp", "#include <boost/core.hpp>\n");
        base.write(folder + "/third party/boost/config.hpp", licence);
        base.write(folder + "/inc/boost/any.hpp", licence);
        base.write(folder + "/rsp inc/boost/core.hpp", licence);
        // The response file adds -Wall and a quoted -I whose path contains a blank.
        base.write(folder + "/rsp dir/opts.rsp", "-Wall \"-I" + root + "/rsp inc\"\n");
        base.makeDirectory(folder + "/lib");
        const std::vector<std::vector<std::string>> runs = {
            {"kscc", "-c", root + "/src/a.cpp", "-I", root + "/third party", "-g"},
            {"kscc", "-c", root + "/src/b.cpp", "-I" + root + "/inc", "-L", root + "/lib", "-O1"},
            {"kscc", "-c", root + "/src/c.cpp", "-L" + root + "/lib", "@rsp dir/opts.rsp"},
        };

        Json::Value document = kscoretest::smallTddDocument();
        // Replaces the first tool's skip list, so -c, -o and -L are left out of the collected
        // options.
        document["tools"][0]["switchesSkipList"] = Json::Value(Json::arrayValue);
        for (const char* skipped : {"-c", "-o", "-L"})
            document["tools"][0]["switchesSkipList"].append(skipped);
        KsLibImpl impl;
        EXPECT_EQ(0u, impl.initialize(nullptr, kscoretest::toText(document)));
        kscoretest::noProjectFile(impl.workingJson());
        const PrefixedCommandLineExpander expander(std::vector<std::string>{"@"});
        for (const auto& arguments : runs) {
            std::string line;
            // Expansion starts from the joined arguments with root as the working directory, so
            // "@rsp dir/opts.rsp" is read relative to root and keeps its blank.
            EXPECT_TRUE(expander.expand(joinedCommandLine(arguments), root, ProcessCredentials::ofThisProcess(), line));
            (void)KsLibImplProbe::reactor(impl)->doOnProcessFound(1, grabbed("kscc", "/opt/bin/kscc", root, line));
        }
        EXPECT_EQ(0u, impl.processResult());
        // Copied by value so the result outlives finalize and the destruction of impl when the
        // lambda returns.
        const Json::Value compiler = impl.workingJson()["Found Tools"]["Compiler"]["KsCC"];
        EXPECT_EQ(0u, impl.finalize());
        return compiler;
    };
    const Json::Value control = compilerOf("MyProject");
    const Json::Value blanks = compilerOf("My Project");
    ASSERT_EQ(2u, control["DiscoveredLibs"].size()) << control.toStyledString();
    // The libraries of both trees compare equal, so nothing in them depends on the folder name.
    EXPECT_EQ(control["DiscoveredLibs"], blanks["DiscoveredLibs"]) << blanks.toStyledString();
    Json::Value options(Json::arrayValue);
    for (const char* option : {"-O1", "-Wall", "-g"})
        options.append(option);
    EXPECT_EQ(options, control["ToolsOptionsCollections"]);
    EXPECT_EQ(options, blanks["ToolsOptionsCollections"]);
}

TEST_F(KsLibImplProcessing, OptionsOfOneEntryAreCollectedOnceInTextOrder)
{
    // Two groups of the same name, each with its own ToolOptionsCollection, and a third group with
    // none.
    Json::Reader().parse(R"({"Compiler": [
          {"name": "KsCC", "exePath": "/a", "exeName": "kscc", "envBlockID": ["1"],
           "ToolOptionsCollection": ["-O2", "-g"]},
          {"name": "KsCC", "exePath": "/a", "exeName": "kscc", "envBlockID": ["2"],
           "ToolOptionsCollection": ["-Wall", "-O2"]},
          {"name": "Other", "exePath": "/b", "exeName": "kscpp", "envBlockID": ["3"]}]})",
                         impl.workingJson()["GroupedMatchedToolsCollection"]);
    ASSERT_EQ(0u, KsLibImplProbe::createActualBuildToolsCollectionStage(impl));
    ASSERT_EQ(0u, KsLibImplProbe::collectGroupedInfo(impl));
    const Json::Value& compilers = impl.workingJson()["Found Tools"]["Compiler"];
    Json::Value expected(Json::arrayValue);
    for (const char* option : {"-O2", "-Wall", "-g"})
        expected.append(option);
    // "-O2","-g" and "-Wall","-O2" merge into one copy of each option in byte order.
    EXPECT_EQ(expected, compilers["KsCC"]["ToolsOptionsCollections"]);
    // Both groups' environment ids are kept, in group order.
    EXPECT_EQ((std::vector<std::string>{"1", "2"}),
              KsLibImplProbe::jsonArrayToPlainVector(compilers["KsCC"]["envBlockID"]));
    // A group without options still gets an empty options member.
    EXPECT_TRUE(compilers["Other"]["ToolsOptionsCollections"].empty());
}

TEST_F(KsLibImplProcessing, AFailedGroupingLeavesTheLaterRolesEmpty)
{
    testsupport::LogCapture capture("error");
    // Only the compiler entry is complete; the linker entries and the make entry lack members the
    // compiler entry carries.
    Json::Reader().parse(R"({
          "Compiler": [{"exeName": "kscc", "exePath": "/a", "toolRole": "Compiler", "name": "KsCC",
                        "curDir": "/", "cmdLineExpanded": "kscc", "envBlockID": "1"}],
          "Linker": [{"exeName": "ksld", "exePath": "/b", "toolRole": "Linker", "name": "KsLD"},
                     {"exeName": "ksld", "exePath": "/b", "toolRole": "Linker", "name": "KsLD", "extra": 1}],
          "Build Automation System": [{"exeName": "ksmake", "exePath": "/c", "toolRole": "Build Automation System",
                                       "name": "KsMake", "curDir": "/"}]})",
                         impl.workingJson()["MatchedToolsCollection"]);
    // The stage returns nonzero and the test expects the value 3.
    EXPECT_EQ(3u, KsLibImplProbe::makeMatchedToolsGroups(impl));
    const Json::Value& grouped = impl.workingJson()["GroupedMatchedToolsCollection"];
    EXPECT_EQ(kRoles, memberNames(grouped));
    EXPECT_EQ(1u, grouped["Compiler"].size());
    for (const auto& role : kRoles) {
        if (role != "Compiler") {
            // Every role but Compiler ends up as an empty array, including roles that were given
            // entries.
            EXPECT_TRUE(grouped[role].isArray() && grouped[role].empty()) << role;
        }
    }
    ASSERT_FALSE(implLog(capture).empty());
    // The first logged error starts with the exception prefix.
    EXPECT_EQ(0u, implLog(capture)[0].rfind("EXCEPTION in function ", 0));
}
