#include "LogCapture.h"
#include "ReportFile.h"
#include "TempDirectory.h"

#include <Poco/File.h>
#include <Poco/Logger.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <vector>

#include <unistd.h>

using namespace tarvo::kestrin::reportfile;
using testsupport::TempDirectory;

TEST(ReportFileRules, DefaultReportCarriesTheUtcMinute)
{
    EXPECT_TRUE(std::regex_match(defaultReportPath("/some/dir"),
                                 std::regex("/some/dir/KS_Report_\\d{4}-\\d{2}-\\d{2}_\\d{2}-\\d{2}\\.txt")));
    EXPECT_TRUE(std::regex_match(defaultReportPath("/some/dir/"), std::regex("/some/dir/KS_Report_[0-9_-]+\\.txt")));
}

TEST(ReportFileRules, OnlyBareNamesGoIntoTheWorkingDirectory)
{
    const struct {
        const char* answer;
        const char* workDir;
        const char* expected;
    } cases[] = {
        {"report.txt", "/work", "/work/report.txt"},
        {"report.txt", "/work/", "/work/report.txt"},
        {"report", "/work", "/work/report"},
        {"sub/report.txt", "/work", "sub/report.txt"},
        {"/abs/report.txt", "/work", "/abs/report.txt"},
        {"../report.txt", "/work", "../report.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, placeBareName(c.answer, c.workDir)) << c.answer;
}

TEST(ReportFileRules, PathChecks)
{
    TempDirectory dir;
    dir.write("file", "x");
    EXPECT_FALSE(isValidPath(""));
    EXPECT_TRUE(isValidPath(dir / "missing/report.txt"));

    EXPECT_TRUE(checkIfPathExists(dir / "report.txt"));
    EXPECT_FALSE(checkIfPathExists(dir / "missing/report.txt"));

    EXPECT_EQ(PathKind::kMissing, examine(dir / "report.txt"));
    EXPECT_EQ(PathKind::kRegularFile, examine(dir / "file"));
    EXPECT_EQ(PathKind::kDirectory, examine(dir.path()));
    EXPECT_EQ(PathKind::kOther, examine("/dev/null"));
}

TEST(ReportFileRules, CreatePathMakesTheWholeChainButNotTheFile)
{
    TempDirectory dir;
    createPath(dir / "a/b/c/report.txt");
    EXPECT_TRUE(Poco::File(dir / "a/b/c").isDirectory());
    EXPECT_FALSE(Poco::File(dir / "a/b/c/report.txt").exists());

    dir.write("file", "x");
    EXPECT_THROW(createPath(dir / "file/sub/report.txt"), Poco::Exception);
}

TEST(ReportFileWriting, WritesByMode)
{
    Poco::Logger& logger = Poco::Logger::get("ReportFileTest");
    TempDirectory dir;

    EXPECT_EQ(WriteOutcome::kSaved, writeReport(dir / "new.txt", "text\n", WriteMode::kCreateNew, logger));
    EXPECT_EQ("text\n", TempDirectory::read(dir / "new.txt"));

    // A file that is not meant to be replaced is never touched.
    dir.write("old.txt", "old content");
    EXPECT_EQ(WriteOutcome::kOpenFailed, writeReport(dir / "old.txt", "new", WriteMode::kCreateNew, logger));
    EXPECT_EQ("old content", TempDirectory::read(dir / "old.txt"));

    EXPECT_EQ(WriteOutcome::kSaved, writeReport(dir / "old.txt", "new", WriteMode::kReplace, logger));
    EXPECT_EQ("new", TempDirectory::read(dir / "old.txt"));

    EXPECT_EQ(WriteOutcome::kOpenFailed, writeReport(dir / "missing/r.txt", "x", WriteMode::kCreateNew, logger));
    EXPECT_EQ(WriteOutcome::kSaved, writeReport("/dev/null", "x", WriteMode::kExistingSpecial, logger));
}

TEST(ReportFileWriting, TheOpenRecordCarriesTheOpensOwnError)
{
    Poco::Logger& logger = Poco::Logger::get("ReportFileTest");
    TempDirectory dir;
    testsupport::LogCapture capture("debug");
    const std::string prefix = "Attempt to open file for writing; last error ";

    // An error left over from an earlier call must not show after an open
    // that succeeded.
    errno = EAGAIN;
    ASSERT_EQ(WriteOutcome::kSaved, writeReport(dir / "new.txt", "x", WriteMode::kCreateNew, logger));
    EXPECT_EQ(std::vector<std::string>{prefix + "0: " + std::strerror(0)}, capture.texts());

    capture.clear();
    ASSERT_EQ(WriteOutcome::kOpenFailed, writeReport(dir / "missing/r.txt", "x", WriteMode::kCreateNew, logger));
    EXPECT_EQ(std::vector<std::string>{prefix + std::to_string(ENOENT) + ": " + std::strerror(ENOENT)},
              capture.texts());
}

TEST(ReportFileWriting, APlantedLinkIsNeverWrittenThrough)
{
    Poco::Logger& logger = Poco::Logger::get("ReportFileTest");
    TempDirectory dir;
    dir.write("victim", "victim's");
    ASSERT_EQ(0, ::symlink((dir / "victim").c_str(), (dir / "report.txt").c_str()));
    ASSERT_EQ(0, ::symlink((dir / "gone").c_str(), (dir / "dangling.txt").c_str()));
    ASSERT_EQ(0, ::symlink("/dev/null", (dir / "device.txt").c_str()));
    ASSERT_EQ(0, ::link((dir / "victim").c_str(), (dir / "hard.txt").c_str()));

    EXPECT_EQ(PathKind::kSymbolicLink, examine(dir / "report.txt"));
    EXPECT_EQ(PathKind::kSymbolicLink, examine(dir / "dangling.txt"));
    for (WriteMode mode : {WriteMode::kCreateNew, WriteMode::kReplace, WriteMode::kExistingSpecial}) {
        EXPECT_EQ(WriteOutcome::kOpenFailed, writeReport(dir / "report.txt", "report", mode, logger));
        EXPECT_EQ(WriteOutcome::kOpenFailed, writeReport(dir / "dangling.txt", "report", mode, logger));
        EXPECT_EQ(WriteOutcome::kOpenFailed, writeReport(dir / "device.txt", "report", mode, logger));
    }
    EXPECT_EQ(WriteOutcome::kOpenFailed, writeReport(dir / "hard.txt", "report", WriteMode::kReplace, logger));
    EXPECT_EQ("victim's", TempDirectory::read(dir / "victim"));
    EXPECT_FALSE(Poco::File(dir / "gone").exists());
}

TEST(ReportFileWriting, AFullDeviceIsAFailure)
{
    Poco::Logger& logger = Poco::Logger::get("ReportFileTest");
    EXPECT_EQ(WriteOutcome::kWriteFailed,
              writeReport("/dev/full", std::string(100000, 'r'), WriteMode::kExistingSpecial, logger));
    EXPECT_EQ(WriteOutcome::kWriteFailed, writeReport("/dev/full", "short", WriteMode::kExistingSpecial, logger));
}
