// The stages that read what a build named share one bound after ENTER: once
// it has passed they leave the rest, say so, and the run still ends with the
// tools it found, whatever another user does to the opener of their ids.
#include "CutNotices.h"
#include "FixtureTree.h"
#include "HeldFileSystems.h"
#include "HeldFolder.h"
#include "KsCoreTestSupport.h"
#include "KsLibImpl.h"
#include "KsLibImplProbe.h"
#include "LoadProofBounds.h"
#include "LogCapture.h"
#include "RegularFileReader.h"
#include "NobodyCredentials.h"
#include "OpenerProcess.h"
#include "ProcessMonitorReactor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <map>

#include <sys/stat.h>
#include <unistd.h>

using namespace tarvo::kestrin;
using testsupport::KsLibImplProbe;

namespace {

TEST(ReadingBound, StagesPastTheBoundLeaveTheRestAndTheRunEndsWithWhatWasFound)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act for another user";
    const ProcessCredentials nobody = testsupport::nobodyCredentials();
    if (!nobody.known)
        GTEST_SKIP() << "no user nobody on this host";
    testsupport::FixtureTree tree;
    tree.write("inc/x.h", "int x;\n");
    tree.write("src/a.c", "#include <x.h>\n");
    for (const char* directory : {"", "inc", "src"})
        ASSERT_EQ(0, ::chmod(tree.path(directory).c_str(), 0755)) << directory;

    // The user's opener, stopped: every read for that user would wait on it.
    OpenerProcess::endAll();
    const std::shared_ptr<OpenerProcess> opener = OpenerProcess::of(nobody);
    ASSERT_EQ(0, opener->mayEnter("/"));
    ASSERT_EQ(0, ::kill(opener->pid(), SIGSTOP));
    const std::chrono::milliseconds budget = opener->budgetLeft();

    testsupport::LogCapture capture("warning");
    KsLibImpl impl;
    ASSERT_EQ(0u, impl.initialize(nullptr, kscoretest::smallTdd()));
    impl.workingJson()["Project Info"]["Project File"] = "";
    for (const char* compiler : {"kscc", "kscxx"}) {
        auto process = kscoretest::grabbed(compiler, std::string("/opt/bin/") + compiler, tree.path("src"),
                                           std::string(compiler) + " -c -I../inc a.c");
        process.credentials = nobody;
        (void)KsLibImplProbe::reactor(impl)->doOnProcessFound(1, process);
    }
    // Passed already when the first reading stage begins.
    KsLibImplProbe::setReadingBound(impl, std::chrono::milliseconds(0));
    ASSERT_EQ(0u, impl.processResult());
    ASSERT_EQ(0u, impl.finalize());

    const std::vector<std::string> logged = capture.texts();
    for (const char* stage : {"Creating preprocessor includes", "Discovering libraries"}) {
        const std::string text =
            std::string("Reading for the build reached its bound of 0 ms: '") + stage + "' leaves 2 groups unread";
        EXPECT_EQ(1, std::count(logged.begin(), logged.end(), text)) << text;
    }
    const Json::Value& compilers = impl.workingJson()["Found Tools"]["Compiler"];
    EXPECT_EQ(2u, compilers.size()) << "the tools found before the bound are reported";
    EXPECT_EQ(budget, opener->budgetLeft()) << "the stopped opener was never waited on";
    OpenerProcess::endAll();
}

// Root's own header on a file system that stops answering after the build:
// the group that named it loses only what it would have read there, root's
// other group is read whole, the processing ends, and the place that held is
// never asked again, whoever names it.
TEST(ReadingBound, AHeaderThatHoldsItsReadCostsOnlyWhatItsGroupReadThere)
{
    ASSERT_TRUE(testsupport::countHeldFolderAsks());
    const int asksBefore = testsupport::heldFolderAsks()->load();
    testsupport::FixtureTree tree;
    tree.write("a/inc/x.h", "int x;\n");
    tree.write("held/h.h", "#include <x.h>\n");
    tree.write("a/src/a.c", "#include <x.h>\n#include <h.h>\n");
    tree.write("b/inc/y.h", "int y;\n");
    tree.write("b/src/b.c", "#include <y.h>\n#include <h.h>\n");

    // The subject is the opener's bound: as written.
    const testsupport::OwnBoundsAsWritten asWritten;
    OpenerProcess::endAll();
    HeldFileSystems::forgetForTests();
    CutNotices::clear();
    core::utils::setBeforeOpenForTests(testsupport::holdInHeldFolder);
    KsLibImpl impl;
    ASSERT_EQ(0u, impl.initialize(nullptr, kscoretest::smallTdd()));
    kscoretest::noProjectFile(impl.workingJson());
    for (const char* build : {"a", "b"}) {
        const std::string compiler = std::string(build) == "a" ? "kscc" : "kscxx";
        const std::string folder = tree.path(std::string(build) + "/src");
        auto process = kscoretest::grabbed(compiler, "/opt/bin/" + compiler, folder,
                                           compiler + " -c -I../inc -I" + tree.path("held") + " " + build + ".c");
        (void)KsLibImplProbe::reactor(impl)->doOnProcessFound(1, process);
    }
    ASSERT_EQ(0u, impl.processResult());
    core::utils::setBeforeOpenForTests(nullptr);

    std::map<std::string, std::vector<std::string>> headers;
    for (const Json::Value& group : KsLibImplProbe::getCompilersToolsGroupsCollectionNode(impl))
        headers[group["curDir"].asString()] = detail::jsonArrayToPlainVector(group["FullPathIncludesCollection"]);
    EXPECT_EQ(std::vector<std::string>{tree.path("a/inc/x.h")}, headers[tree.path("a/src")]);
    EXPECT_EQ(std::vector<std::string>{tree.path("b/inc/y.h")}, headers[tree.path("b/src")]);
    EXPECT_EQ(1, testsupport::heldFolderAsks()->load() - asksBefore) << "the folder that held was asked again";
    const std::vector<std::string> notices = impl.cutNotices();
    ASSERT_EQ(1u, notices.size()) << ::testing::PrintToString(notices);
    EXPECT_NE(std::string::npos, notices[0].find("the folder '" + tree.path("held") + "'")) << notices[0];
    ASSERT_EQ(0u, impl.finalize());
    OpenerProcess::endAll();
    HeldFileSystems::forgetForTests();
}

} // namespace
