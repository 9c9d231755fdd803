#include "CliEngine.h"
#include "ConsoleIO.h"
#include "ConsoleTestSupport.h"
#include "LogCapture.h"
#include "TempDirectory.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Logger.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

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

TEST_F(ReportSavingDialogue, FailedWriteSaysWhyAndAsksForAnotherPath)
{
    const std::string output = save("/dev/full\nreport.txt\n");
    EXPECT_EQ(std::string(kPathQuestion) + kFailed + "No space left on device\n" + kPathQuestion +
                  saved(_dir / "report.txt"),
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
