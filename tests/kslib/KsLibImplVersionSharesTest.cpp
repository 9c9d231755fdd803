// The version stage's workers and time are shared out by user: one user's
// many compilers that hang on their version switch, named to sort first,
// cannot keep another user's compiler from being asked.
#include "LoadProofBounds.h"
#include "NobodyCredentials.h"
#include "VersionResolutionTestSupport.h"

#include <gtest/gtest.h>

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
