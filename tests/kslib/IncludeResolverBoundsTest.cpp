// What a build may name without bound (folders, and names in its sources)
// costs the include search a bounded amount of memory: it asks in batches,
// stops at its caps and says so once.
#include "ChildAnswer.h"
#include "CutNotices.h"
#include "LogCapture.h"
#include "NobodyCredentials.h"
#include "OwnMemoryFigures.h"
#include "TempDirectory.h"
#include "discovery/IncludeResolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace tarvo::kestrin;

namespace {

// The reporter's whole peak may grow by this much over its baseline,
// whatever other users run.
const long kMemoryGoalKb = 256 * 1024;

const int kFolders = 300;
const int kAbsentNames = 30000;

// 300 folders that exist, and a unit that names 30,000 headers none of them
// holds, readable by anyone so that another user's search gets as far.
struct ManyFoldersAndNames {
    testsupport::TempDirectory tree;
    std::vector<std::string> folders;

    ManyFoldersAndNames()
    {
        std::string unit;
        for (int n = 0; n < kAbsentNames; ++n)
            unit += "#include \"absent_header_number_" + std::to_string(n) + ".h\"\n";
        tree.write("w/main.c", unit);
        for (int f = 0; f < kFolders; ++f) {
            folders.push_back("../include/folder_" + std::to_string(f));
            tree.makeDirectory("include/folder_" + std::to_string(f));
        }
        ::chmod(tree.path().c_str(), 0755);
    }
};

// In a forked child, so that its peak is the search's alone: the peak's
// growth in kB, then each log text that names a cap, one per line.
std::string searchInChild(const ManyFoldersAndNames& build, const ProcessCredentials& reader, int groups)
{
    return testsupport::answerOfChild([&] {
        testsupport::LogCapture capture("warning");
        testsupport::resetPeakResident();
        const long before = testsupport::procSelfValue("status", "VmRSS:");
        IncludeScanCache run;
        for (int g = 0; g < groups; ++g) {
            std::set<std::string> found;
            std::set<std::string> written;
            IncludeResolver::resolve(build.folders, {"main.c"}, build.tree / "w", reader, found, written, &run);
        }
        std::ostringstream answer;
        answer << testsupport::procSelfValue("status", "VmHWM:") - before << '\n';
        for (const std::string& text : capture.texts())
            if (text.find("cap") != std::string::npos)
                answer << text << '\n';
        return answer.str();
    });
}

struct Answer {
    long peakGrowthKb = -1;
    std::vector<std::string> capLines;
};

Answer parse(const std::string& text)
{
    Answer answer;
    std::istringstream in(text);
    std::string line;
    if (std::getline(in, line))
        answer.peakGrowthKb = std::atol(line.c_str());
    while (std::getline(in, line))
        answer.capLines.push_back(line);
    return answer;
}

// groups searches of one run, each reaching the group's cap.
void expectBounded(const ManyFoldersAndNames& build, const ProcessCredentials& reader, int groups)
{
    const Answer answer = parse(searchInChild(build, reader, groups));
    ASSERT_GE(answer.peakGrowthKb, 0) << "the child answered";
    if (testsupport::kPeaksMeaningful) {
        EXPECT_LE(answer.peakGrowthKb, kMemoryGoalKb);
    }
    ASSERT_EQ(1u, answer.capLines.size()) << "said once a run";
    EXPECT_EQ("The include search stopped at its cap of 250000 folder and name pairs for a compiler group: 30000 "
              "names under 301 folders were left partly unasked, and no deeper level was searched",
              answer.capLines[0]);
}

} // namespace

TEST(IncludeSearchBounds, ManyFoldersTimesManyAbsentNamesStayWithinTheMemoryGoal)
{
    const ManyFoldersAndNames build;
    expectBounded(build, ProcessCredentials::ofThisProcess(), 2);
}

// Another user's search asks through an opener of their ids: its answers
// come back in batches as well.
TEST(IncludeSearchBounds, AnotherUsersSearchStaysWithinTheMemoryGoal)
{
    const ProcessCredentials nobody = testsupport::nobodyCredentials();
    if (::geteuid() != 0 || !nobody.known)
        GTEST_SKIP() << "only root opens for another user";
    const ManyFoldersAndNames build;
    expectBounded(build, nobody, 1);
}

TEST(IncludeSearchBounds, ANameLongerThanAnyPathIsNeitherWrittenNorSearched)
{
    testsupport::TempDirectory tree;
    const std::string longName(PATH_MAX, 'n');
    tree.write("w/main.c", "#include \"" + longName + "\"\n#include \"short.h\"\n");
    tree.write("w/short.h", "");
    std::set<std::string> found;
    std::set<std::string> written;
    ASSERT_TRUE(IncludeResolver::resolve({}, {"main.c"}, tree / "w", ProcessCredentials::ofThisProcess(), found,
                                         written));
    EXPECT_EQ(std::set<std::string>{"short.h"}, written);
    EXPECT_EQ(std::set<std::string>{tree / "w/short.h"}, found);
}

// A made-up user whose sources name far more folder and name pairs than the
// run may ask, searched first, beside another whose library header is still
// found: the first spends only its part of the run's pairs.
TEST(IncludeSearchBounds, AUsersSearchSpendsOnlyItsPartOfTheRunsPairs)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root opens for another user";
    const uid_t hogUser = 70351;
    const uid_t buildUser = 70352;
    const ManyFoldersAndNames hog;
    testsupport::TempDirectory build;
    build.write("w/main.cpp", "#include <boost/version.hpp>\n");
    build.write("include/boost/version.hpp", "#define BOOST_VERSION 108300\n");
    ::chmod(build.path().c_str(), 0755);

    CutNotices::clear();
    IncludeScanCache run;
    run.maxPairs = 20000;
    run.expectGroup(hogUser);
    run.expectGroup(hogUser);
    run.expectGroup(buildUser);
    for (int g = 0; g < 2; ++g) {
        std::set<std::string> found;
        std::set<std::string> written;
        IncludeResolver::resolve(hog.folders, {"main.c"}, hog.tree / "w", testsupport::userOfItsOwn(hogUser), found,
                                 written, &run);
    }
    EXPECT_LE(run.users[hogUser].pairsAsked, run.maxPairs / 2) << "an equal part while the other waits";
    std::vector<std::string> told;
    for (const CutNotice& notice : CutNotices::all())
        told.push_back(notice.whose + ": " + notice.cap);
    EXPECT_EQ(std::vector<std::string>{"uid 70351: its part of the run's 20000 folder and header pairs"}, told);
    CutNotices::clear();

    std::set<std::string> found;
    std::set<std::string> written;
    ASSERT_TRUE(IncludeResolver::resolve({"../include"}, {"main.cpp"}, build / "w",
                                         testsupport::userOfItsOwn(buildUser), found, written, &run));
    EXPECT_EQ(std::set<std::string>{build / "include/boost/version.hpp"}, found);
}
