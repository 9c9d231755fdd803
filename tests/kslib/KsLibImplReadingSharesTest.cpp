// The reading after ENTER is shared out by user: a user whose build names
// thousands of names of one large header, each quickly read, spends only
// their own share of the time and bytes, root's own headers are still read,
// and the cut is told as that user's notice.
#include "CutNotices.h"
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
#include <memory>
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
    // Far less than the user's names take to read, yet a share long enough
    // that the user's last read before it ends leaves root's stages time.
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
