// The version stage's workers and time are shared out by user: one user's
// many compilers that hang on their version switch, named to sort first,
// cannot keep another user's compiler from being asked; and a worker held
// for good costs only the probe it holds.
#include "HeldCalls.h"
#include "LoadProofBounds.h"
#include "LogCapture.h"
#include "NobodyCredentials.h"
#include "VersionResolutionTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <future>

#include <sys/stat.h>
#include <unistd.h>

using namespace tarvo::kestrin;
using namespace versiontest;

TEST_F(VersionResolution, AUsersHangingCompilersLeaveRootsOwnProbeItsTurn)
{
    const testsupport::OwnBoundsAsWritten boundsAsWritten;
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act for another user";
    // More than the stage's workers can end within its bound, a second each.
    const int kHanging = 70;
    const ProcessCredentials flooder = testsupport::userOfItsOwn(70302);
    ASSERT_EQ(0, ::chmod(directory.path().c_str(), 0755));
    std::vector<Json::Value> tools;
    for (int i = 1; i <= kHanging; ++i)
        tools.push_back(definition("cc-" + std::to_string(i), "Compiler", "outputParsePropertyPolicy",
                                   parseOut("--version")));
    tools.push_back(definition("g++", "Compiler", "outputParsePropertyPolicy", parseOut("--version")));
    initialize(tools);
    for (int i = 1; i <= kHanging; ++i) {
        const std::string name = "cc-" + std::to_string(i);
        run(name, script(name, "trap '' TERM; exec sleep 600"), nullptr, "/", flooder);
    }
    run("g++", script("g++", "echo 9.9"));

    // The stages up to the versions' only: the later ones have nothing to
    // show here and would ask source control for every tool.
    ASSERT_EQ(0u, KsLibImplProbe::stagesUpToToolsCollection(impl));
    ASSERT_EQ(0u, KsLibImplProbe::resolveToolsVersionsStage(impl));
    EXPECT_EQ(texts({"9.9"}), versions("g++")[0]) << versions("g++");
    const std::vector<std::string> notices = impl.cutNotices();
    ASSERT_EQ(1u, notices.size()) << ::testing::PrintToString(notices);
    EXPECT_EQ(0u, notices[0].rfind("Data of uid 70302 was cut by its share of the version stage's 15 s: ", 0))
        << notices[0];
}

// Root's own compiler lies on a file system that stops answering once the
// opener has looked at it: the check of the file holds its worker for good.
// The stage ends at its bound all the same, the other compiler has its
// version, and the held one is told as cut short.
TEST_F(VersionResolution, AProbeWhoseCheckNeverReturnsCostsOnlyItsOwnTool)
{
    const testsupport::OwnBoundsAsWritten boundsAsWritten;
    if (::geteuid() != 0)
        GTEST_SKIP() << "root's own build is judged by root only";
    ASSERT_EQ(0, ::chmod(directory.path().c_str(), 0755));
    initialize({definition("kshelddisk", "Compiler", "outputParsePropertyPolicy", parseOut("--version")),
                definition("g++", "Compiler", "outputParsePropertyPolicy", parseOut("--version"))});
    const std::string held = script("kshelddisk", "echo 1.0");
    run("kshelddisk", held);
    run("g++", script("g++", "echo 9.9"));
    char resolved[PATH_MAX];
    ASSERT_NE(nullptr, ::realpath(held.c_str(), resolved));
    const std::string heldFile = resolved;
    testsupport::HeldCalls stopped([heldFile](const std::string& path) { return path == heldFile; });

    testsupport::LogCapture capture("warning");
    ASSERT_EQ(0u, KsLibImplProbe::stagesUpToToolsCollection(impl));
    auto stage = std::async(std::launch::async, [this] { return KsLibImplProbe::resolveToolsVersionsStage(impl); });
    ASSERT_EQ(std::future_status::ready, stage.wait_for(std::chrono::seconds(120))) << "the stage waits on its worker";
    EXPECT_EQ(0u, stage.get());

    EXPECT_EQ(1u, stopped.entered());
    EXPECT_EQ(texts({"9.9"}), versions("g++")[0]) << versions("g++");
    EXPECT_EQ(Json::Value(Json::arrayValue), versions("kshelddisk"));
    const auto lines = capture.texts();
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(),
                                     "Version probe of 'kshelddisk' at '" + held +
                                         "' cut short: the version stage's 15 s had passed"))
        << ::testing::PrintToString(lines);
}
