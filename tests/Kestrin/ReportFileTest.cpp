#include "ReportFile.h"
#include "TempDirectory.h"

#include <Poco/File.h>
#include <Poco/Logger.h>

#include <gtest/gtest.h>

#include <Poco/DirectoryIterator.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarvo::kestrin::reportfile;
using testsupport::TempDirectory;

namespace {

std::vector<std::string> namesIn(const std::string& directory)
{
    std::vector<std::string> names;
    for (Poco::DirectoryIterator it(directory), end; it != end; ++it)
        names.push_back(it.name());
    std::sort(names.begin(), names.end());
    return names;
}

std::string joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        text += name + " ";
    return text;
}

// Runs check in a child with a mount namespace of its own, in which
// directory is a file system of 64 KiB; the child's answer is what check
// returns, empty when all was as expected. "unsupported" when the host lets
// no such file system be made.
std::string onASmallFileSystem(const std::string& directory, const std::function<std::string()>& check)
{
    int channel[2];
    if (::pipe(channel) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        std::string answer = "unsupported";
        if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            ::mount("tmpfs", directory.c_str(), "tmpfs", 0, "size=64k") == 0)
            answer = check();
        const ssize_t ignored = ::write(channel[1], answer.data(), answer.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string answer;
    char buffer[512];
    ssize_t count;
    while ((count = ::read(channel[0], buffer, sizeof buffer)) > 0 || (count < 0 && errno == EINTR))
        if (count > 0)
            answer.append(buffer, static_cast<std::size_t>(count));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return answer;
}

} // namespace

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

    EXPECT_EQ(WriteOutcome::kSaved, writeReport(dir / "new.txt", "text\n", WriteMode::kCreateNew, logger).outcome);
    EXPECT_EQ("text\n", TempDirectory::read(dir / "new.txt"));

    // A file that is not meant to be replaced is never touched.
    dir.write("old.txt", "old content");
    EXPECT_EQ(WriteOutcome::kOpenFailed, writeReport(dir / "old.txt", "new", WriteMode::kCreateNew, logger).outcome);
    EXPECT_EQ("old content", TempDirectory::read(dir / "old.txt"));

    EXPECT_EQ(WriteOutcome::kSaved, writeReport(dir / "old.txt", "new", WriteMode::kReplace, logger).outcome);
    EXPECT_EQ("new", TempDirectory::read(dir / "old.txt"));

    EXPECT_EQ(WriteOutcome::kOpenFailed, writeReport(dir / "missing/r.txt", "x", WriteMode::kCreateNew, logger).outcome);
    EXPECT_EQ(WriteOutcome::kSaved, writeReport("/dev/null", "x", WriteMode::kExistingSpecial, logger).outcome);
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
        EXPECT_EQ(WriteOutcome::kOpenFailed, writeReport(dir / "report.txt", "report", mode, logger).outcome);
        EXPECT_EQ(WriteOutcome::kOpenFailed, writeReport(dir / "dangling.txt", "report", mode, logger).outcome);
        EXPECT_EQ(WriteOutcome::kOpenFailed, writeReport(dir / "device.txt", "report", mode, logger).outcome);
    }
    EXPECT_EQ(WriteOutcome::kOpenFailed, writeReport(dir / "hard.txt", "report", WriteMode::kReplace, logger).outcome);
    EXPECT_EQ("victim's", TempDirectory::read(dir / "victim"));
    EXPECT_FALSE(Poco::File(dir / "gone").exists());
}

TEST(ReportFileWriting, AFullDeviceIsAFailure)
{
    Poco::Logger& logger = Poco::Logger::get("ReportFileTest");
    EXPECT_EQ(WriteOutcome::kWriteFailed,
              writeReport("/dev/full", std::string(100000, 'r'), WriteMode::kExistingSpecial, logger).outcome);
    EXPECT_EQ(WriteOutcome::kWriteFailed, writeReport("/dev/full", "short", WriteMode::kExistingSpecial, logger).outcome);
}

TEST(ReportFileWriting, ReportsAreReadableByTheirOwnerOnlyAndLeaveNoTemporaryFile)
{
    Poco::Logger& logger = Poco::Logger::get("ReportFileTest");
    TempDirectory dir;
    dir.write("old.txt", "old content");
    ASSERT_EQ(0, ::chmod((dir / "old.txt").c_str(), 0644));

    const mode_t previous = ::umask(0);
    const WriteOutcome created = writeReport(dir / "new.txt", "new", WriteMode::kCreateNew, logger).outcome;
    const WriteOutcome replaced = writeReport(dir / "old.txt", "new", WriteMode::kReplace, logger).outcome;
    ::umask(previous);
    ASSERT_EQ(WriteOutcome::kSaved, created);
    ASSERT_EQ(WriteOutcome::kSaved, replaced);
    for (const char* name : {"new.txt", "old.txt"}) {
        struct stat status;
        ASSERT_EQ(0, ::stat((dir / name).c_str(), &status));
        EXPECT_EQ(0600u, status.st_mode & 07777) << name;
    }
    EXPECT_EQ("new.txt old.txt ", joined(namesIn(dir.path())));
}

// A report too big for what is left on the disk: the earlier report stays as
// it was, byte for byte, a new one leaves nothing, and the reason is named.
TEST(ReportFileWriting, AFullFileSystemKeepsTheEarlierReportAndLeavesNothingBehind)
{
    Poco::Logger& logger = Poco::Logger::get("ReportFileTest");
    TempDirectory dir;
    const std::string earlier = "earlier report\n" + std::string(3000, 'e') + "\nChecksum: 0123\n";
    const std::string bigger(100000, 'n');
    const std::string answer = onASmallFileSystem(dir.path(), [&] {
        std::string faults;
        if (writeReport(dir / "report.txt", earlier, WriteMode::kCreateNew, logger).outcome != WriteOutcome::kSaved)
            return std::string("the earlier report could not be written");

        const WriteResult replaced = writeReport(dir / "report.txt", bigger, WriteMode::kReplace, logger);
        if (replaced.outcome != WriteOutcome::kWriteFailed)
            faults += "replacing did not fail; ";
        if (replaced.reason != std::strerror(ENOSPC))
            faults += "reason '" + replaced.reason + "'; ";
        if (TempDirectory::read(dir / "report.txt") != earlier)
            faults += "the earlier report changed; ";

        const WriteResult created = writeReport(dir / "new.txt", bigger, WriteMode::kCreateNew, logger);
        if (created.outcome != WriteOutcome::kWriteFailed || created.reason != std::strerror(ENOSPC))
            faults += "a new report did not fail with the reason: '" + created.reason + "'; ";
        if (joined(namesIn(dir.path())) != "report.txt ")
            faults += "left behind: " + joined(namesIn(dir.path()));
        return faults;
    });
    if (answer == "unsupported")
        GTEST_SKIP() << "no file system of its own may be mounted here";
    EXPECT_EQ("", answer);
    EXPECT_EQ("", joined(namesIn(dir.path()))) << "the small file system is the child's own";
}
