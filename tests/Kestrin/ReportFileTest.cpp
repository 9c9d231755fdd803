#include "Descriptor.h"
#include "LogCapture.h"
#include "ReportFile.h"
#include "SmallFileSystem.h"
#include "SwappableFolder.h"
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

#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <csignal>
#include <sys/file.h>
#include <sys/sysmacros.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarvo::kestrin::reportfile;
using testsupport::TempDirectory;
using tarvo::kestrin::Descriptor;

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

TEST(ReportFileWriting, TheOpenRecordCarriesTheOpensOwnError)
{
    Poco::Logger& logger = Poco::Logger::get("ReportFileTest");
    TempDirectory dir;
    testsupport::LogCapture capture("debug");
    const std::string prefix = "Attempt to open file for writing; last error ";

    // An error left over from an earlier call must not show after an open
    // that succeeded.
    errno = EAGAIN;
    ASSERT_EQ(WriteOutcome::kSaved, writeReport(dir / "new.txt", "x", WriteMode::kCreateNew, logger).outcome);
    EXPECT_EQ(std::vector<std::string>{prefix + "0: " + std::strerror(0)}, capture.texts());

    capture.clear();
    ASSERT_EQ(WriteOutcome::kOpenFailed, writeReport(dir / "missing/r.txt", "x", WriteMode::kCreateNew, logger).outcome);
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
    const std::string answer = testsupport::onASmallFileSystem(dir.path(), [&] {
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

namespace {

// Answers every question alike and counts them.
class ScriptedDialogue : public SaveDialogue {
public:
    explicit ScriptedDialogue(bool yes) : _yes(yes) {}
    bool confirmOverwrite(const std::string&) override
    {
        ++questions;
        return _yes;
    }
    bool prepareNewFile(const std::string&) override { return true; }
    int questions = 0;

private:
    bool _yes;
};

// What a reader that kept the FIFO at path open got, without waiting.
std::string drained(int reader)
{
    std::string text;
    char buffer[4096];
    ssize_t count;
    while ((count = ::read(reader, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(count));
    return text;
}

bool chownToNobody(const std::string& path)
{
    const passwd* nobody = ::getpwnam("nobody");
    return ::geteuid() == 0 && nobody && ::lchown(path.c_str(), nobody->pw_uid, nobody->pw_gid) == 0;
}

} // namespace

// Anything that exists is written only after a yes, and what another user
// may have planted, never: their FIFO, socket or device anywhere, anything of
// theirs in a folder all may write to (as /tmp), as the kernel's protected
// FIFOs and regular files would have it whatever the host's settings.
TEST(ReportFileSaving, WhatExistsIsWrittenOnlyAfterYesAndWhatAnotherUserPlantedNever)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's files need root to be made";
    Poco::Logger& logger = Poco::Logger::get("ReportFileTest");
    const std::string report = "report\nChecksum: 0123\n";
    enum class Entry { kFifo, kDevice, kFile };
    const struct {
        const char* meaning;
        Entry entry;
        bool sharedFolder; // sticky and writable by all
        bool nobodys;
        bool yes;
        int questions;
        SaveOutcome outcome;
    } cases[] = {
        {"our FIFO, no", Entry::kFifo, false, false, false, 1, SaveOutcome::kRefused},
        {"our FIFO, yes", Entry::kFifo, false, false, true, 1, SaveOutcome::kSaved},
        {"our device, no", Entry::kDevice, false, false, false, 1, SaveOutcome::kRefused},
        {"our device, yes", Entry::kDevice, false, false, true, 1, SaveOutcome::kSaved},
        {"another user's FIFO", Entry::kFifo, false, true, true, 0, SaveOutcome::kPlacedByOthers},
        {"another user's device", Entry::kDevice, false, true, true, 0, SaveOutcome::kPlacedByOthers},
        {"another user's FIFO in a shared folder", Entry::kFifo, true, true, true, 0, SaveOutcome::kPlacedByOthers},
        {"another user's file in a shared folder", Entry::kFile, true, true, true, 0, SaveOutcome::kPlacedByOthers},
        {"another user's file in a folder of ours", Entry::kFile, false, true, true, 1, SaveOutcome::kSaved},
        {"our file in a shared folder", Entry::kFile, true, false, true, 1, SaveOutcome::kSaved},
    };
    for (const auto& c : cases) {
        TempDirectory dir;
        ASSERT_EQ(0, ::chmod(dir.path().c_str(), c.sharedFolder ? 01777 : 0700));
        std::string path = dir / "report.txt";
        Descriptor reader;
        if (c.entry == Entry::kFifo) {
            ASSERT_EQ(0, ::mkfifo(path.c_str(), 0622));
            reader.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
            ASSERT_TRUE(reader.valid());
        } else if (c.entry == Entry::kDevice) {
            // /dev/null's numbers: harmless whatever is written.
            ASSERT_EQ(0, ::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3))) << std::strerror(errno);
        } else {
            dir.write("report.txt", "theirs");
        }
        if (c.nobodys) {
            ASSERT_TRUE(chownToNobody(path)) << c.meaning;
        }

        ScriptedDialogue dialogue(c.yes);
        const SaveResult result = saveReport(path, report, dialogue, logger);
        EXPECT_EQ(c.outcome, result.outcome) << c.meaning;
        EXPECT_EQ(c.questions, dialogue.questions) << c.meaning;
        EXPECT_EQ(dir / "report.txt", path) << c.meaning;
        if (c.outcome == SaveOutcome::kPlacedByOthers) {
            EXPECT_FALSE(result.reason.empty()) << c.meaning;
        }

        const bool written = c.outcome == SaveOutcome::kSaved;
        struct stat status;
        ASSERT_EQ(0, ::lstat(path.c_str(), &status)) << c.meaning;
        if (c.entry == Entry::kFifo) {
            EXPECT_EQ(written ? report : "", drained(reader.get())) << c.meaning;
            EXPECT_TRUE(S_ISFIFO(status.st_mode)) << c.meaning;
        } else if (c.entry == Entry::kDevice) {
            EXPECT_TRUE(S_ISCHR(status.st_mode)) << c.meaning;
        } else {
            EXPECT_EQ(written ? report : "theirs", TempDirectory::read(path)) << c.meaning;
        }
    }
}

// A device that became a regular file after the question is not truncated.
TEST(ReportFileSaving, ASpecialFileSwappedForAFileIsLeftWhole)
{
    Poco::Logger& logger = Poco::Logger::get("ReportFileTest");
    TempDirectory dir;
    dir.write("report.txt", "earlier");
    EXPECT_EQ(WriteOutcome::kOpenFailed, writeReport(dir / "report.txt", "x", WriteMode::kExistingSpecial, logger).outcome);
    EXPECT_EQ("earlier", TempDirectory::read(dir / "report.txt"));
}

namespace {

void killedAtSync()
{
    ::kill(::getpid(), SIGKILL);
}

// Saves in a child that is killed once the report is written, before it is
// synced; true when the child died so.
bool saveKilledAtSync(const std::string& path, bool unnamedAllowed)
{
    const pid_t child = ::fork();
    if (child == 0) {
        seams::allowUnnamedTemporary(unnamedAllowed);
        seams::setBeforeSyncHook(killedAtSync);
        (void)writeReport(path, std::string(200000, 'r'), WriteMode::kCreateNew, Poco::Logger::get("ReportFileTest"));
        ::_exit(0);
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

} // namespace

// A save killed midway leaves nothing: an unnamed file vanishes with its
// process, and where the file system has none the next save removes the
// hidden one; one that a live save holds, or another user's, stays.
TEST(ReportFileSaving, ASaveKilledMidwayLeavesNoFileAfterTheNextSave)
{
    Poco::Logger& logger = Poco::Logger::get("ReportFileTest");
    TempDirectory dir;
    ASSERT_TRUE(saveKilledAtSync(dir / "a.txt", true));
    EXPECT_EQ("", joined(namesIn(dir.path()))) << "an unnamed file left a name";

    ASSERT_TRUE(saveKilledAtSync(dir / "b.txt", false));
    const std::vector<std::string> left = namesIn(dir.path());
    ASSERT_EQ(1u, left.size());
    EXPECT_EQ(0u, left[0].find(".KS_Report.")) << left[0];

    dir.write(".KS_Report.Held01", "a live save's");
    const Descriptor held(::open((dir / ".KS_Report.Held01").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(0, ::flock(held.get(), LOCK_EX));
    dir.write(".KS_Report.Their1", "another user's");
    const bool theirs = chownToNobody(dir / ".KS_Report.Their1");
    dir.write(".KS_Report.mine", "not a temporary's name");

    for (bool unnamedAllowed : {true, false}) {
        seams::allowUnnamedTemporary(unnamedAllowed);
        const std::string name = unnamedAllowed ? "c.txt" : "d.txt";
        const WriteOutcome saved = writeReport(dir / name, "report", WriteMode::kCreateNew, logger).outcome;
        seams::allowUnnamedTemporary(true);
        EXPECT_EQ(WriteOutcome::kSaved, saved);
    }
    EXPECT_EQ(std::string(".KS_Report.Held01 ") + (theirs ? ".KS_Report.Their1 " : "") + ".KS_Report.mine c.txt d.txt ",
              joined(namesIn(dir.path())));
}

namespace {

const testsupport::SwappableFolder* swappedAtSync = nullptr;

void swapAtSync()
{
    if (swappedAtSync)
        (void)swappedAtSync->swap();
    swappedAtSync = nullptr;
}

} // namespace

// After the build the user swaps their folder for a link of theirs to a
// folder only root may enter: before the save that refuses it with the
// reason; during the save the report still lands in the folder reached, and
// the path names where that folder went. Nothing lands beyond the link.
TEST(ReportFileSaving, AFolderSwappedForAnotherUsersLinkSendsNothingBeyondIt)
{
    Poco::Logger& logger = Poco::Logger::get("ReportFileTest");
    {
        testsupport::SwappableFolder folder;
        if (!folder.usable())
            GTEST_SKIP() << "another user's folder and link need root and the user nobody";
        ASSERT_TRUE(folder.swap());
        std::string path = folder.project() + "/report.txt";
        ScriptedDialogue dialogue(true);
        const SaveResult result = saveReport(path, "report", dialogue, logger);
        EXPECT_EQ(SaveOutcome::kPlacedByOthers, result.outcome);
        EXPECT_EQ("A symbolic link of another user's is on the way, which is never followed: " + folder.project(),
                  result.reason);
        EXPECT_EQ("", folder.inRootOnly());
    }
    for (const bool unnamed : {true, false}) {
        testsupport::SwappableFolder folder;
        std::string path = folder.project() + "/report.txt";
        ScriptedDialogue dialogue(true);
        swappedAtSync = &folder;
        seams::setBeforeSyncHook(swapAtSync);
        seams::allowUnnamedTemporary(unnamed);
        const SaveResult result = saveReport(path, "report", dialogue, logger);
        seams::setBeforeSyncHook(nullptr);
        seams::allowUnnamedTemporary(true);
        EXPECT_EQ(SaveOutcome::kSaved, result.outcome) << result.reason;
        EXPECT_EQ("", folder.inRootOnly()) << "unnamed temporary: " << unnamed;
        EXPECT_EQ(folder.moved() + "/report.txt", path);
        EXPECT_EQ("report", TempDirectory::read(folder.moved() + "/report.txt"));
    }
}

// A link only root or we could have made is followed, and the path then
// names the folder it led to.
TEST(ReportFileSaving, ALinkOfOursOnTheWayIsFollowed)
{
    Poco::Logger& logger = Poco::Logger::get("ReportFileTest");
    testsupport::SwappableFolder folder;
    const std::string alias = folder.project() + ".alias";
    ASSERT_EQ(0, ::symlink(folder.project().c_str(), alias.c_str()));
    std::string path = alias + "/report.txt";
    ScriptedDialogue dialogue(true);
    EXPECT_EQ(SaveOutcome::kSaved, saveReport(path, "report", dialogue, logger).outcome);
    EXPECT_EQ(folder.project() + "/report.txt", path);
    EXPECT_EQ("report", TempDirectory::read(folder.project() + "/report.txt"));
}
