// The reading after ENTER is shared out by user: a user whose build names
// thousands of names of one large header, each quickly read, spends only
// their own share of the time and bytes, root's own headers are still read,
// and the cut is told as that user's notice.
#include "CutNotices.h"
#include "EnvBlocksMap.h"
#include "FixtureTree.h"
#include "KsCoreTestSupport.h"
#include "KsLibImpl.h"
#include "KsLibImplProbe.h"
#include "NobodyCredentials.h"
#include "OpenerProcess.h"
#include "ProcessMonitorReactor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <ostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace tarvo::kestrin;
using testsupport::KsLibImplProbe;

namespace {

const uid_t kGreedy = 70300;
// Names of one header, as many as a build may include.
const int kLinks = 8000;

enum class Excess { Time, Bytes };

struct ExcessCase {
    const char* name;
    Excess excess;
};

class ReadingShares : public ::testing::TestWithParam<ExcessCase> {};

// The full paths of the headers found for the group that worked in folder.
std::vector<std::string> headersOfGroupIn(KsLibImpl& impl, const std::string& folder)
{
    for (const Json::Value& group : KsLibImplProbe::getCompilersToolsGroupsCollectionNode(impl))
        if (group["curDir"].asString() == folder)
            return tarvo::kestrin::detail::jsonArrayToPlainVector(group["FullPathIncludesCollection"]);
    return {};
}

TEST_P(ReadingShares, OneUsersQuickReadsOfManyNamesCutOnlyTheirOwnAndAreTold)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act for other users";
    testsupport::FixtureTree tree;
    tree.write("root/inc/y.h", "int y;\n");
    tree.write("root/src/b.c", "#include <y.h>\n");
    tree.write("greedy/inc/h0.h", std::string(1024 * 1024, '\n') + "int x;\n");
    std::string includes;
    for (int i = 0; i < kLinks; ++i) {
        const std::string name = "h" + std::to_string(i) + ".h";
        if (i > 0) {
            ASSERT_EQ(0, ::link(tree.path("greedy/inc/h0.h").c_str(), tree.path("greedy/inc/" + name).c_str()));
        }
        includes += "#include <" + name + ">\n";
    }
    tree.write("greedy/src/a.c", includes);
    for (const char* directory : {"", "greedy", "greedy/inc", "greedy/src"})
        ASSERT_EQ(0, ::chmod(tree.path(directory).c_str(), 0755)) << directory;
    OpenerProcess::endAll();

    KsLibImpl impl;
    ASSERT_EQ(0u, impl.initialize(nullptr, kscoretest::smallTdd()));
    kscoretest::noProjectFile(impl.workingJson());
    const struct {
        const char* compiler;
        const char* folder;
        const char* unit;
        ProcessCredentials user;
    } kBuilds[] = {{"kscc", "greedy/src", "a.c", testsupport::userOfItsOwn(kGreedy)},
                   {"kscxx", "root/src", "b.c", ProcessCredentials::ofThisProcess()}};
    for (const auto& build : kBuilds) {
        auto process = kscoretest::grabbed(build.compiler, std::string("/opt/bin/") + build.compiler,
                                           tree.path(build.folder),
                                           std::string(build.compiler) + " -c -I../inc " + build.unit);
        process.credentials = build.user;
        (void)KsLibImplProbe::reactor(impl)->doOnProcessFound(1, process);
    }
    // Far less than the user's names take to read; root's part of it is
    // root's, however far the user's reads run past theirs.
    if (GetParam().excess == Excess::Time)
        KsLibImplProbe::setReadingBound(impl, std::chrono::milliseconds(4000));
    else
        KsLibImplProbe::setReadingBytes(impl, 512 * 1024);
    ASSERT_EQ(0u, impl.processResult());

    EXPECT_EQ(std::vector<std::string>{tree.path("root/inc/y.h")}, headersOfGroupIn(impl, tree.path("root/src")))
        << "root's headers are read";
    const std::vector<std::string> notices = impl.cutNotices();
    ASSERT_EQ(1u, notices.size()) << ::testing::PrintToString(notices);
    EXPECT_EQ(0u, notices[0].rfind("Data of uid 70300 was cut by its share of the reading after ENTER", 0))
        << notices[0];
    ASSERT_EQ(0u, impl.finalize());
    OpenerProcess::endAll();
}

INSTANTIATE_TEST_SUITE_P(Excesses, ReadingShares,
                         ::testing::Values(ExcessCase{"Time", Excess::Time}, ExcessCase{"Bytes", Excess::Bytes}),
                         [](const ::testing::TestParamInfo<ExcessCase>& info) { return info.param.name; });

} // namespace

namespace {

// Past the bound, what is left unread is told as its user's cut: here the
// reporter's own project file.
TEST(ReadingSharesAtTheBound, AProjectFileLeftUnreadIsToldAsTheReportersCut)
{
    testsupport::FixtureTree tree;
    const std::string project = tree.write(".project", "<projectDescription/>\n");
    KsLibImpl impl;
    ASSERT_EQ(0u, impl.initialize(nullptr, kscoretest::smallTdd()));
    impl.workingJson()["Project Info"]["Project File"] = project;
    KsLibImplProbe::setReadingBound(impl, std::chrono::milliseconds(0));
    ASSERT_EQ(0u, impl.processResult());
    EXPECT_EQ(std::vector<std::string>{"Data of " + CutNotices::whose(::geteuid()) +
                                       " was cut by its share of the reading after ENTER (0 s and 1 GiB in all): "
                                       "the IDE's project file was not read."},
              impl.cutNotices());
    ASSERT_EQ(0u, impl.finalize());
}

} // namespace

namespace {

// Turns timed by the test's clock: each group's reads cost what the case
// says, so that what a user overran is known and no load can move it.
struct TurnsCase {
    const char* name;
    // Per stage, each group's cost in seconds; a group's name begins with
    // 'r' for the reporter's own user, 'o' for another user.
    std::vector<std::map<std::string, int>> costs;
    std::vector<std::string> read; // "stage:group", in the order read
    bool otherTold;
};

void PrintTo(const TurnsCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReadingTurns : public ::testing::TestWithParam<TurnsCase> {};

TEST_P(ReadingTurns, WhatAUserOverrunsComesOutOfThatUsersOwnTurns)
{
    const TurnsCase& c = GetParam();
    const uid_t reporter = ::geteuid();
    const uid_t other = 70310;
    CutNotices::clear();
    KsLibImpl impl;
    ASSERT_EQ(0u, impl.initialize(nullptr, kscoretest::smallTdd()));
    Json::Value& groups = KsLibImplProbe::getCompilersToolsGroupsCollectionNode(impl);
    groups = Json::Value(Json::arrayValue);
    for (const auto& cost : c.costs.front()) {
        const std::string block = "reading-turns-" + cost.first;
        core::EnvBlocksMap::instance().insertCredentials(
            block, cost.first[0] == 'r' ? ProcessCredentials::ofThisProcess() : testsupport::userOfItsOwn(other));
        Json::Value group(Json::objectValue);
        group[constants::kEntryName] = cost.first;
        group[constants::kEnvBlockId].append(block);
        groups.append(group);
    }
    std::chrono::steady_clock::time_point now;
    KsLibImplProbe::setReadingClock(impl, [&now] { return now; });
    KsLibImplProbe::setReadingBound(impl, std::chrono::seconds(10));

    std::vector<std::string> read;
    for (std::size_t stage = 0; stage < c.costs.size(); ++stage) {
        const std::set<uid_t> later = stage + 1 < c.costs.size() ? std::set<uid_t>{reporter, other}
                                                                  : std::set<uid_t>{};
        const std::string name = std::to_string(stage + 1);
        KsLibImplProbe::readGroupsInTurn(impl, name.c_str(), later, [&](Json::Value& group) {
            const std::string entry = group[constants::kEntryName].asString();
            read.push_back(name + ":" + entry);
            now += std::chrono::seconds(c.costs[stage].at(entry));
        });
    }

    EXPECT_EQ(c.read, read);
    const std::vector<std::string> notices = impl.cutNotices();
    ASSERT_EQ(c.otherTold ? 1u : 0u, notices.size()) << ::testing::PrintToString(notices);
    if (c.otherTold) {
        EXPECT_EQ(0u, notices[0].rfind("Data of uid 70310 was cut by its share of the reading after ENTER", 0))
            << notices[0];
    }
    ASSERT_EQ(0u, impl.finalize());
    CutNotices::clear();
}

// A bound of 10 s, so a part of 5 s each while both users read.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadingTurns,
    ::testing::Values(
        TurnsCase{"AnOverrunLeavesTheOtherUsersLaterGroupItsPart",
                  {{{"r1", 1}, {"r2", 1}, {"o1", 20}, {"o2", 1}}},
                  {"1:r1", "1:o1", "1:r2"},
                  true},
        TurnsCase{"AnOverrunInOneStageIsPaidInThatUsersTurnsOfTheNext",
                  {{{"r1", 1}, {"o1", 20}}, {{"r1", 1}, {"o1", 1}}},
                  {"1:r1", "1:o1", "2:r1"},
                  true},
        TurnsCase{"AUserWhoWantsLittleLeavesTheRestToTheOther",
                  {{{"r1", 1}, {"o1", 3}, {"o2", 3}, {"o3", 3}}},
                  {"1:r1", "1:o1", "1:o2", "1:o3"},
                  false}),
    [](const ::testing::TestParamInfo<TurnsCase>& info) { return info.param.name; });

} // namespace
