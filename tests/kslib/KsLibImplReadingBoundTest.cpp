// The stages that read what a build named share one bound after ENTER: once
// it has passed they leave the rest, say so, and the run still ends with the
// tools it found, whatever another user does to the opener of their ids.
#include "FixtureTree.h"
#include "KsCoreTestSupport.h"
#include "KsLibImpl.h"
#include "KsLibImplProbe.h"
#include "LogCapture.h"
#include "NobodyCredentials.h"
#include "OpenerProcess.h"
#include "ProcessMonitorReactor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>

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

} // namespace
