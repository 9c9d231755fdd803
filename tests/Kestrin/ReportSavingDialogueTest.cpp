#include "ChildAnswer.h"
#include "CliEngine.h"
#include "ConsoleIO.h"
#include "ConsoleTestSupport.h"
#include "LogCapture.h"
#include "ReportFile.h"
#include "SwappableFolder.h"
#include "TempDirectory.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Logger.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <regex>
#include <memory>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarvo::kestrin;
using testsupport::ConsoleScript;
using testsupport::TempDirectory;

namespace {

const char* const kReport = "report body\nChecksum: 0123\n";
const char* const kPathQuestion = "Please specify path to file where report should be saved\n(blank for default): \n>>> ";
const char* const kOverwrite = "File already exists, overwrite? (y/n): ";
const char* const kCreate = "The path to file doesn't exist. Do you want to create it? (y/n): ";
const char* const kFailed = "File operation failed, report was not saved.\n";
const char* const kRetry = "Failed to save file. Would you like to try again? (y/n): ";

class ReportSavingDialogue : public ::testing::Test {
protected:
    ReportSavingDialogue()
    {
        _engine.setContext(std::make_shared<AppContext>(nullptr, nullptr, _dir.path()));
        _engine.setLogger(Poco::Logger::get("KS.UI"));
    }

    // Runs the dialogue on the scripted answers and returns what it wrote.
    std::string save(const std::string& answers)
    {
        ConsoleScript script(answers);
        _engine.saveReport(kReport);
        EXPECT_EQ("", script.rest()) << "answers left unread";
        return script.output();
    }

    std::vector<std::string> filesIn(const std::string& directory)
    {
        std::vector<std::string> names;
        for (Poco::DirectoryIterator it(directory), end; it != end; ++it)
            names.push_back(it.name());
        return names;
    }

    static std::string saved(const std::string& path)
    {
        return std::string("\nReport successfully saved to: ") + path + "\n";
    }

    TempDirectory _dir;
    CliEngine _engine;
};

} // namespace

TEST_F(ReportSavingDialogue, EmptyAnswerSavesTheDefaultReportInTheWorkingDirectory)
{
    const std::string output = save("\n");
    const std::vector<std::string> files = filesIn(_dir.path());
    ASSERT_EQ(1u, files.size());
    EXPECT_EQ(0u, files[0].find("KS_Report_"));
    EXPECT_EQ(kReport, TempDirectory::read(_dir / files[0]));
    EXPECT_EQ(std::string(kPathQuestion) + saved(_dir / files[0]), output);
}

TEST_F(ReportSavingDialogue, BareNameGoesIntoTheWorkingDirectory)
{
    testsupport::LogCapture capture("information");
    EXPECT_EQ(std::string(kPathQuestion) + saved(_dir / "report.txt"), save("report.txt\n"));
    EXPECT_EQ(kReport, TempDirectory::read(_dir / "report.txt"));
    // The record names the console engine's source path, not the build's.
    const auto messages = capture.messages();
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ("Report saved to file: " + (_dir / "report.txt"), messages[0].getText());
    EXPECT_STREQ("foundation/Kestrin/src/CliEngine", messages[0].getSourceFile());
}

TEST_F(ReportSavingDialogue, ExistingFileIsReplacedOnlyAfterYes)
{
    _dir.write("report.txt", "earlier");
    const std::string output = save("report.txt\nn\nreport.txt\ny\n");
    const std::string question = _dir / "report.txt" + "\n" + kOverwrite;
    EXPECT_EQ(std::string(kPathQuestion) + question + kPathQuestion + question + saved(_dir / "report.txt"), output);
    EXPECT_EQ(kReport, TempDirectory::read(_dir / "report.txt"));
}

TEST_F(ReportSavingDialogue, DirectoryGetsTheDefaultNameAndAsksBeforeReplacing)
{
    Poco::File(_dir / "out").createDirectories();
    save(_dir / "out" + "\n");
    const std::vector<std::string> first = filesIn(_dir / "out");
    ASSERT_EQ(1u, first.size());

    // The same minute gives the same name: a second save asks first, unless
    // the minute turned in between.
    ConsoleScript script(_dir / "out" + "\nn\n");
    try {
        _engine.saveReport("second");
    } catch (ConsoleInputEnded&) {
    }
    const bool sameMinute = script.output().find(kOverwrite) != std::string::npos;
    EXPECT_EQ(sameMinute ? 1u : 2u, filesIn(_dir / "out").size());
    EXPECT_EQ(kReport, TempDirectory::read(_dir / "out" + "/" + first[0]));
}

TEST_F(ReportSavingDialogue, APlantedLinkIsRefusedAndNamed)
{
    _dir.write("victim", "victim's");
    ASSERT_EQ(0, ::symlink((_dir / "victim").c_str(), (_dir / "report.txt").c_str()));
    EXPECT_EQ(std::string(kPathQuestion) + "The path is a symbolic link, which is not followed: " + (_dir / "report.txt") +
                  "\n" + kPathQuestion + saved(_dir / "r.txt"),
              save("report.txt\nr.txt\n"));
    EXPECT_EQ("victim's", TempDirectory::read(_dir / "victim"));
}

TEST_F(ReportSavingDialogue, MissingDirectoryIsCreatedOnlyAfterYes)
{
    const std::string path = _dir / "a/b/report.txt";
    const std::string output = save(path + "\nn\n" + path + "\ny\n");
    EXPECT_EQ(std::string(kPathQuestion) + kCreate + kPathQuestion + kCreate + saved(path), output);
    EXPECT_EQ(kReport, TempDirectory::read(path));
}

TEST_F(ReportSavingDialogue, MissingDirectoryNamedWithATrailingSeparatorGetsTheDefaultName)
{
    const std::string directory = _dir / "newdir/sub";
    const std::string output = save(directory + "/\ny\n");
    const std::vector<std::string> files = filesIn(directory);
    ASSERT_EQ(1u, files.size());
    EXPECT_EQ(0u, files[0].find("KS_Report_"));
    EXPECT_EQ(kReport, TempDirectory::read(directory + "/" + files[0]));
    EXPECT_EQ(std::string(kPathQuestion) + kCreate + saved(directory + "/" + files[0]), output);
}

TEST_F(ReportSavingDialogue, FailedWriteSaysWhyAndAsksForAnotherPath)
{
    const std::string output = save("/dev/full\ny\nreport.txt\n");
    EXPECT_EQ(std::string(kPathQuestion) + "/dev/full\n" + kOverwrite + kFailed + "No space left on device\n" +
                  kPathQuestion + saved(_dir / "report.txt"),
              output);
}

TEST_F(ReportSavingDialogue, DirectoryThatCannotBeCreatedLeadsToTheRetryQuestion)
{
    _dir.write("file", "x");
    const std::string path = _dir / "file/sub/report.txt";
    EXPECT_EQ(std::string(kPathQuestion) + kCreate + kRetry, save(path + "\ny\nn\n"));
    EXPECT_EQ(std::string(kPathQuestion) + kCreate + kRetry + kPathQuestion + saved(_dir / "r.txt"),
              save(path + "\ny\ny\nr.txt\n"));
}

TEST_F(ReportSavingDialogue, EndedInputStopsTheDialogue)
{
    ConsoleScript script("report.txt\n");
    _dir.write("report.txt", "earlier");
    EXPECT_THROW(_engine.saveReport(kReport), ConsoleInputEnded);
    EXPECT_EQ("earlier", TempDirectory::read(_dir / "report.txt"));
}

namespace {

// FIFOs that the user `nobody` makes at paths and keeps open for reading, as
// someone lying in wait for a report would; received() is all they got.
class FifosOfNobody {
public:
    explicit FifosOfNobody(const std::vector<std::string>& paths)
    {
        const passwd* nobody = ::getpwnam("nobody");
        if (::geteuid() != 0 || !nobody || ::pipe(_ready) != 0 || ::pipe(_done) != 0)
            return;
        _child = ::fork();
        if (_child == 0) {
            ::close(_ready[0]);
            ::close(_done[1]);
            std::vector<int> readers;
            if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody->pw_gid, nobody->pw_gid, nobody->pw_gid) != 0 ||
                ::setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid) != 0)
                ::_exit(1);
            for (const std::string& path : paths) {
                if (::mkfifo(path.c_str(), 0666) != 0)
                    ::_exit(1);
                readers.push_back(::open(path.c_str(), O_RDONLY | O_NONBLOCK));
            }
            if (::write(_ready[1], "r", 1) != 1)
                ::_exit(1);
            char ignored;
            while (::read(_done[0], &ignored, 1) > 0) {
            }
            std::string got;
            for (int reader : readers) {
                char buffer[4096];
                ssize_t count;
                while ((count = ::read(reader, buffer, sizeof buffer)) > 0)
                    got.append(buffer, static_cast<std::size_t>(count));
            }
            (void)!::write(_ready[1], got.data(), got.size());
            ::_exit(0);
        }
        ::close(_ready[1]);
        ::close(_done[0]);
        char mark;
        _planted = ::read(_ready[0], &mark, 1) == 1;
    }

    ~FifosOfNobody() { (void)received(); }

    bool planted() const { return _planted; }

    std::string received()
    {
        if (_child <= 0)
            return "";
        ::close(_done[1]);
        std::string got;
        char buffer[4096];
        ssize_t count;
        while ((count = ::read(_ready[0], buffer, sizeof buffer)) > 0)
            got.append(buffer, static_cast<std::size_t>(count));
        ::close(_ready[0]);
        ::waitpid(_child, nullptr, 0);
        _child = 0;
        return got;
    }

private:
    int _ready[2] = {-1, -1};
    int _done[2] = {-1, -1};
    pid_t _child = 0;
    bool _planted = false;
};

std::string reportNameAt(std::time_t when)
{
    std::tm utc = {};
    ::gmtime_r(&when, &utc);
    char name[64];
    std::strftime(name, sizeof name, "KS_Report_%Y-%m-%d_%H-%M.txt", &utc);
    return name;
}

} // namespace

// In a folder all may write to, another user made FIFOs at the default names
// of this minute and the next and reads them: the default passes over them,
// and they receive nothing.
TEST_F(ReportSavingDialogue, FifosPlantedAtTheDefaultNameReceiveNothing)
{
    ASSERT_EQ(0, ::chmod(_dir.path().c_str(), 01777));
    const std::time_t now = std::time(nullptr);
    FifosOfNobody fifos({_dir / reportNameAt(now), _dir / reportNameAt(now + 60)});
    if (!fifos.planted())
        GTEST_SKIP() << "another user's FIFOs need root and the user nobody";

    const std::string output = save("\n");
    EXPECT_EQ("", fifos.received());
    std::string report;
    for (const std::string& name : filesIn(_dir.path()))
        if (Poco::File(_dir / name).isFile())
            report = name;
    ASSERT_NE("", report);
    EXPECT_TRUE(std::regex_match(report, std::regex("KS_Report_[0-9-]+_[0-9]{2}-[0-9]{2}_2\\.txt"))) << report;
    EXPECT_EQ(kReport, TempDirectory::read(_dir / report));
    EXPECT_EQ(std::string(kPathQuestion) + saved(_dir / report), output);
}

// Typed by the user, another user's FIFO is refused, with the reason.
TEST_F(ReportSavingDialogue, AnotherUsersFifoIsRefusedWithTheReason)
{
    ASSERT_EQ(0, ::chmod(_dir.path().c_str(), 01777));
    FifosOfNobody fifos({_dir / "theirs"});
    if (!fifos.planted())
        GTEST_SKIP() << "another user's FIFOs need root and the user nobody";
    EXPECT_EQ(std::string(kPathQuestion) + kFailed + "It is another user's FIFO, socket or device, which is never written\n" +
                  kPathQuestion + saved(_dir / "r.txt"),
              save("theirs\nr.txt\n"));
    EXPECT_EQ("", fifos.received());
}

// After the build the user swapped their folder for a link of theirs to a
// folder only root may enter: the save fails with the reason and asks again,
// and nothing lands behind the link.
TEST_F(ReportSavingDialogue, AFolderSwappedForAnotherUsersLinkIsRefusedWithTheReason)
{
    testsupport::SwappableFolder folder;
    if (!folder.usable())
        GTEST_SKIP() << "another user's folder and link need root and the user nobody";
    ASSERT_TRUE(folder.swap());
    EXPECT_EQ(std::string(kPathQuestion) + kFailed +
                  "A symbolic link of another user's is on the way, which is never followed: " + folder.project() +
                  "\n" + kPathQuestion + saved(_dir / "r.txt"),
              save(folder.project() + "/report.txt\nr.txt\n"));
    EXPECT_EQ("", folder.inRootOnly());
}

namespace {

const testsupport::SwappableFolder* movedAtSync = nullptr;

void moveAtSync()
{
    if (movedAtSync)
        (void)movedAtSync->swap();
    movedAtSync = nullptr;
}

} // namespace

// Swapped while the report is written, the folder reached keeps the report,
// and the message names where that folder now is.
TEST_F(ReportSavingDialogue, TheMessageNamesWhereTheFolderWentDuringTheSave)
{
    testsupport::SwappableFolder folder;
    if (!folder.usable())
        GTEST_SKIP() << "another user's folder and link need root and the user nobody";
    movedAtSync = &folder;
    reportfile::seams::setBeforeSyncHook(moveAtSync);
    const std::string output = save(folder.project() + "/report.txt\n");
    reportfile::seams::setBeforeSyncHook(nullptr);
    EXPECT_EQ(std::string(kPathQuestion) + saved(folder.moved() + "/report.txt"), output);
    EXPECT_EQ(kReport, TempDirectory::read(folder.moved() + "/report.txt"));
    EXPECT_EQ("", folder.inRootOnly());
}

namespace {

const std::string* renamedAtSyncTo = nullptr;
const std::string* renamedAtSyncFrom = nullptr;

void renameAtSync()
{
    if (renamedAtSyncFrom && renamedAtSyncTo)
        (void)::rename(renamedAtSyncFrom->c_str(), renamedAtSyncTo->c_str());
    renamedAtSyncFrom = renamedAtSyncTo = nullptr;
}

} // namespace

// A folder renamed during the save to a name of escape sequences (a window
// title, a forged line) is named with them shown as the log shows them, not
// acted on by the terminal.
TEST_F(ReportSavingDialogue, TheFoldersNameIsPrintedWithoutItsControlCharacters)
{
    _dir.makeDirectory("project");
    const std::string from = _dir / "project";
    const std::string to = _dir / "p\x1b]0;owned\x07\x9b" "2J\r\nReport successfully saved to: elsewhere";
    renamedAtSyncFrom = &from;
    renamedAtSyncTo = &to;
    reportfile::seams::setBeforeSyncHook(renameAtSync);
    const std::string output = save(from + "/report.txt\n");
    reportfile::seams::setBeforeSyncHook(nullptr);
    EXPECT_EQ(std::string(kPathQuestion) +
                  saved(_dir / "p?]0;owned??2J??Report successfully saved to: elsewhere/report.txt"),
              output);
    EXPECT_EQ(kReport, TempDirectory::read(to + "/report.txt"));
}

namespace {

// The variables that choose the console's locale, set for a scope.
class LocaleVariables {
public:
    LocaleVariables() : _saved{saved("LC_ALL"), saved("LOCPATH")} {}
    ~LocaleVariables()
    {
        restore("LC_ALL", _saved[0]);
        restore("LOCPATH", _saved[1]);
    }

private:
    static std::pair<bool, std::string> saved(const char* name)
    {
        const char* value = std::getenv(name);
        return {value != nullptr, value ? value : ""};
    }
    static void restore(const char* name, const std::pair<bool, std::string>& value)
    {
        if (value.first)
            ::setenv(name, value.second.c_str(), 1);
        else
            ::unsetenv(name);
    }
    std::pair<bool, std::string> _saved[2];
};

} // namespace

// The console prints the saved file's name in its terminal's character set:
// a name typed in a Latin-1 terminal is shown with the bytes typed, even
// where they would read as UTF-8; a character the set lacks as '?'. The
// report keeps its bytes.
TEST_F(ReportSavingDialogue, TheSavedNameIsPrintedInTheTerminalsCharacterSet)
{
    const LocaleVariables restored;
    TempDirectory locales;
    const std::string make = "timeout 60 localedef -c -i en_US -f ISO-8859-1 '" + (locales / "en_US.ISO-8859-1") +
                             "' >/dev/null 2>&1";
    const bool latin1Made = std::system(make.c_str()) == 0;
    struct Case {
        const char* meaning;
        const char* locale;
        std::string typed;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"a Latin-1 locale", "en_US.ISO-8859-1", "caf\xe9.txt", "caf\xe9.txt"},
        {"a Latin-1 locale the host lacks", "xx_XX.ISO-8859-1", "na\xefve.txt", "na\xefve.txt"},
        {"a character Latin-1 lacks", "xx_XX.ISO-8859-1", "\xe2\x82\xac.txt", "?.txt"},
        {"Latin-1 letters whose bytes read as UTF-8", "xx_XX.ISO-8859-1", "\xc3\xa9t\xc3\xa9.txt",
         "\xc3\xa9t\xc3\xa9.txt"},
        {"a UTF-8 locale", "C.UTF-8", "r\xe9sum\xe9.txt", "r\xc3\xa9sum\xc3\xa9.txt"},
        {"the C locale", "C", "\xfc" "ber.txt", "?ber.txt"},
    };
    // In a child: what the C library allocates for LOCPATH it keeps for the
    // life of the process.
    const std::string failed = testsupport::answerOfChild([&] {
        ::setenv("LOCPATH", locales.path().c_str(), 1);
        std::string failures;
        for (const Case& c : cases) {
            if (!latin1Made && std::string(c.locale) == "en_US.ISO-8859-1")
                continue;
            ::setenv("LC_ALL", c.locale, 1);
            const std::string printed = save(c.typed + "\n");
            if (printed != std::string(kPathQuestion) + saved(_dir / c.shown))
                failures += std::string(c.meaning) + ": printed " + printed + "\n";
            if (TempDirectory::read(_dir / c.typed) != kReport)
                failures += std::string(c.meaning) + ": the report was not saved under the name typed\n";
        }
        return failures;
    });
    EXPECT_EQ("", failed);
    if (!latin1Made)
        GTEST_SKIP() << "no Latin-1 locale could be made with localedef: only the rows without one were checked";
}

// An administrator's link in a user's home, to a folder only root may enter:
// the user moves their folder away and root's link into its place. The link
// is root's, but its folder is the user's: the save is refused with the
// reason, and nothing lands behind the link.
TEST_F(ReportSavingDialogue, RootsLinkMovedIntoAUsersFolderIsNotFollowed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a made-up user's folder needs root";
    const uid_t user = 70503;
    const std::string home = _dir / "home";
    const std::string rootOnly = _dir / "rootonly";
    _dir.makeDirectory("home/work");
    _dir.makeDirectory("rootonly");
    ASSERT_EQ(0, ::chmod(_dir.path().c_str(), 0755));
    ASSERT_EQ(0, ::chmod(rootOnly.c_str(), 0700));
    ASSERT_EQ(0, ::chown(home.c_str(), user, user));
    ASSERT_EQ(0, ::chown((home + "/work").c_str(), user, user));
    ASSERT_EQ(0, ::symlink(rootOnly.c_str(), (home + "/admin").c_str()));
    ASSERT_EQ("moved", testsupport::answerOfChild([&] {
                  if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0)
                      return std::string("no ids");
                  if (::rename((home + "/work").c_str(), (home + "/work.moved").c_str()) != 0 ||
                      ::rename((home + "/admin").c_str(), (home + "/work").c_str()) != 0)
                      return std::string("not moved");
                  return std::string("moved");
              }));
    EXPECT_EQ(std::string(kPathQuestion) + kFailed +
                  "A symbolic link in a folder another user may write to is on the way, which is never followed: " +
                  home + "/work\n" + kPathQuestion + saved(_dir / "r.txt"),
              save(home + "/work/report.txt\nr.txt\n"));
    EXPECT_TRUE(filesIn(rootOnly).empty());
}
