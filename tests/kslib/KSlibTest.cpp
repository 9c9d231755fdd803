// The library facade: log set-up, the input operations, the exception guard
// and the conditions under which a report is made.
#include "KSlib.h"

#include "ErrorCode.h"
#include "IKSLibEventsListener.h"
#include "KSlibTestSupport.h"
#include "LogFileChannel.h"
#include "SystemInfo.h"

#include "Descriptor.h"
#include "LogCapture.h"
#include "SmallFileSystem.h"
#include "SwappableFolder.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/NullChannel.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>

#include <fcntl.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvo::kestrin;

namespace {

// Reads the whole file at once. A file that cannot be opened yields an empty string, so callers'
// checks fail rather than throw.
std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Every test starts and ends without a library log: the root has no channel
// and "KSLib" does not exist yet, as in a fresh program.
class KSlibLogging : public ::testing::Test {
protected:
    // The reset comes first, so that loggers left behind by earlier tests in the same process
    // cannot leak into this one.
    void SetUp() override
    {
        reset();
        _directory.createDirectories();
    }
    void TearDown() override { reset(); }

    // Poco keeps loggers in a process-wide registry that outlives each test. Destroying both named
    // loggers and silencing the root means the next Logger::get creates them afresh from the
    // root's current channel and level.
    static void reset()
    {
        Poco::Logger::destroy("KSLib");
        Poco::Logger::destroy("KSLibTestModule");
        Poco::Logger::root().setChannel(nullptr);
        Poco::Logger::root().setLevel("none");
    }

    // The log lives in this test's own temporary folder, so a file left by one test never reaches
    // another.
    std::string logPath() const { return _directory.path() + "/KSCore.log"; }

    Poco::TemporaryFile _directory;
};

// The first record of every opened log. The start-line test expects it at Fatal priority, the
// highest one, so any level that opens a log lets it through.
const char* const kStartLine = "=================== KSCORE START ================";

} // namespace

// Level names match regardless of case ("DEBUG", "warning", "Information" each open the file).
// notice, fatal, an empty name and an unknown word open none, yet initializeLogging still answers
// 0 for them.
TEST_F(KSlibLogging, OnlyTheFiveLevelNamesOpenALog)
{
    const struct {
        const char* level;
        bool logged;
    } cases[] = {{"DEBUG", true}, {"warning", true}, {"Information", true}, {"notice", false},
                 {"fatal", false}, {"", false}, {"verbose", false}};
    for (const auto& c : cases) {
        // Each case needs fresh loggers and no file from the case before, otherwise the existence
        // check would see the earlier case's log.
        reset();
        if (Poco::File(logPath()).exists())
            Poco::File(logPath()).remove(false);
        KSlib library;
        EXPECT_EQ(0u, library.initializeLogging({c.level, logPath()})) << c.level;
        EXPECT_EQ(c.logged, Poco::File(logPath()).exists()) << c.level;
    }
}

TEST_F(KSlibLogging, ALogThatCannotBeOpenedFailsTheSetUpAndTheLibraryLogsNowhere)
{
    // The parent folder does not exist, so opening the file there fails.
    const std::string missing = _directory.path() + "/missing/KSCore.log";
    KSlib library;
    // The throw still leaves the root on a NullChannel, so later records from any logger are
    // dropped. The fatal call below must not throw.
    EXPECT_THROW((void)library.initializeLogging({"debug", missing}), Poco::FileNotFoundException);
    EXPECT_NE(nullptr, dynamic_cast<Poco::NullChannel*>(Poco::Logger::root().getChannel().get()));
    Poco::Logger::get("KSLibTestModule").fatal("goes nowhere");
    // At level none no file is wanted, so none is opened.
    EXPECT_EQ(0u, library.initializeLogging({"none", missing}));
}

TEST_F(KSlibLogging, StartLineComesFirstAndLaterLoggersWriteAtTheChosenLevel)
{
    KSlib library;
    // DEBUG lets debug records through but not trace, which is the lower priority.
    ASSERT_EQ(0u, library.initializeLogging({"DEBUG", logPath()}));
    Poco::Logger& module = Poco::Logger::get("KSLibTestModule");
    module.debug("a debug line");
    module.trace("a trace line");

    const std::string log = readFile(logPath());
    std::istringstream lines(log);
    std::string first;
    std::getline(lines, first);
    // "YYYY-MM-DD HH:MM:SS - " then priority, logger and text.
    ASSERT_GT(first.size(), 22u);
    // substr(19) skips the 19 characters of the date and time, so the remainder starts at " - ".
    // It must be the start line, at Fatal, from the KSLib logger.
    EXPECT_EQ(std::string(" - Fatal - KSLib: ") + kStartLine, first.substr(19)) << first;
    EXPECT_NE(std::string::npos, log.find(" - Debug - KSLibTestModule: a debug line\n"));
    EXPECT_EQ(std::string::npos, log.find("a trace line"));
}

TEST_F(KSlibLogging, AppendsToTheLogOfAnEarlierRun)
{
    // The earlier content must stay at offset 0: opening appends and never truncates.
    std::ofstream(logPath()) << "earlier run\n";
    KSlib library;
    ASSERT_EQ(0u, library.initializeLogging({"error", logPath()}));
    const std::string log = readFile(logPath());
    EXPECT_EQ(0u, log.find("earlier run\n"));
    EXPECT_NE(std::string::npos, log.find(kStartLine));
}

TEST_F(KSlibLogging, ALinkPlantedAtTheLogPathIsNotFollowed)
{
    const std::string victim = _directory.path() + "/victim";
    std::ofstream(victim) << "untouched\n";
    // A symbolic link at the log path, pointing at a file the test owns.
    ASSERT_EQ(0, ::symlink(victim.c_str(), logPath().c_str()));

    Poco::AutoPtr<Poco::Channel> channel = makeLogFileChannel(logPath(), false);
    // open refuses the link with OpenFileException instead of writing through it.
    EXPECT_THROW(channel->open(), Poco::OpenFileException);
    // A record is only dropped: the log is never a condition of the run.
    EXPECT_NO_THROW(channel->log(Poco::Message("KSLib", "planted", Poco::Message::PRIO_FATAL)));
    // Neither the refused open nor the dropped record changed the link's target.
    EXPECT_EQ("untouched\n", readFile(victim));
}

// The folder of the log swapped for another user's link to a folder only
// root may enter, before the log opens: refused with the reason, nothing
// lands there. A link of root's on the way is followed.
TEST_F(KSlibLogging, ALinkOfAnotherUserOnTheWayToTheLogIsNotFollowed)
{
    // usable() is false where root or the user nobody is missing; the test is then skipped, not
    // failed.
    testsupport::SwappableFolder folder;
    if (!folder.usable())
        GTEST_SKIP() << "another user's folder and link need root and the user nobody";
    // The swap happens before the channel is made, so the other user's link is already on the path
    // when open walks it.
    ASSERT_TRUE(folder.swap());
    Poco::AutoPtr<Poco::Channel> swapped = makeLogFileChannel(folder.project() + "/KSCore.log", false);
    try {
        swapped->open();
        ADD_FAILURE() << "the log was opened beyond the link";
    } catch (const Poco::OpenFileException& e) {
        // The refusal names the project folder, where the other user's link was met.
        EXPECT_NE(std::string::npos,
                  e.displayText().find("A symbolic link of another user's is on the way, which is never followed: " +
                                       folder.project()))
            << e.displayText();
    }
    EXPECT_NO_THROW(swapped->log(Poco::Message("KSLib", "swapped", Poco::Message::PRIO_FATAL)));
    // An empty answer means nothing reached the folder only root may enter.
    EXPECT_EQ("", folder.inRootOnly());

    // This link is made by the test process, which runs as root since usable() held, so it is
    // followed.
    const std::string roots = folder.moved() + ".alias";
    ASSERT_EQ(0, ::symlink(folder.moved().c_str(), roots.c_str()));
    Poco::AutoPtr<Poco::Channel> followed = makeLogFileChannel(roots + "/KSCore.log", true);
    // There is no explicit open: the first record makes the channel open the file through root's
    // link.
    followed->log(Poco::Message("KSLib", "through root's link", Poco::Message::PRIO_FATAL));
    EXPECT_NE(std::string::npos, readFile(folder.moved() + "/KSCore.log").find(": through root's link\n"));
}

TEST_F(KSlibLogging, OnlyAPlainFileOfOurOwnWithOneNameIsAppendedTo)
{
    const std::string path = logPath();
    const std::string elsewhere = _directory.path() + "/elsewhere";
    // Null where no such user exists. The second case then cannot be planted and is reported as
    // not tried.
    const passwd* nobody = ::getpwnam("nobody");
    const struct {
        const char* meaning;
        std::function<bool()> plant; // false: cannot be made here
    } cases[] = {
        // Without a reader, a blocking open would wait forever.
        {"a FIFO", [&] { return ::mkfifo(path.c_str(), 0666) == 0; }},
        {"another user's file",
         [&] {
             // The file is written before the check, so without root it exists, but the case is
             // still skipped.
             std::ofstream(path) << "theirs\n";
             // Only root can hand a file to another user, hence the check on the effective uid.
             return ::geteuid() == 0 && nobody && ::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid) == 0;
         }},
        {"a second name of a file",
         [&] {
             std::ofstream(elsewhere) << "theirs\n";
             // A hard link gives the file at elsewhere a second name at the log path, so its link
             // count becomes two.
             return ::link(elsewhere.c_str(), path.c_str()) == 0;
         }},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty folder and fresh loggers, so what one case planted cannot
        // affect the next.
        reset();
        _directory.remove(true);
        _directory.createDirectories();
        // A case that cannot be made on this host is printed and skipped, not counted as a
        // failure.
        if (!c.plant()) {
            std::cout << "not tried here: " << c.meaning << std::endl;
            continue;
        }
        KSlib library;
        try {
            (void)library.initializeLogging({"debug", path});
            ADD_FAILURE() << c.meaning << " was opened";
        } catch (const Poco::OpenFileException& e) {
            // The refusal must name the log path.
            EXPECT_NE(std::string::npos, e.displayText().find(path)) << e.displayText();
        }
        // After the refusal the root logs to a NullChannel, as it does with a path that cannot be
        // opened.
        EXPECT_NE(nullptr, dynamic_cast<Poco::NullChannel*>(Poco::Logger::root().getChannel().get())) << c.meaning;
        // isFile is false for the FIFO, whose read would wait for a writer. Only plain files are
        // read back to show their content was not touched.
        if (Poco::File(path).isFile()) {
            EXPECT_EQ("theirs\n", readFile(path)) << c.meaning;
        }
    }
}

TEST_F(KSlibLogging, ANewLogIsReadableByItsOwnerOnly)
{
    // With umask 0 the mode requested at creation reaches the file unchanged, so the 0600 checked
    // below is the library's own choice, not the process mask.
    const mode_t previous = ::umask(0);
    KSlib library;
    const KSResult result = library.initializeLogging({"error", logPath()});
    ::umask(previous);
    ASSERT_EQ(0u, result);
    struct stat status;
    ASSERT_EQ(0, ::stat(logPath().c_str(), &status));
    // Masking with 07777 drops the file-type bits, leaving the permission, setuid, setgid and
    // sticky bits.
    EXPECT_EQ(0600u, status.st_mode & 07777);
}

// Earlier versions made logs others could read; the response files of other
// users' builds are dumped into them.
TEST_F(KSlibLogging, AnEarlierLogThatOthersCouldReadIsMadePrivateBeforeItIsAppendedTo)
{
    std::ofstream(logPath()) << "earlier run\n";
    // 0644 lets group and others read the file before the library opens it.
    ASSERT_EQ(0, ::chmod(logPath().c_str(), 0644));
    KSlib library;
    ASSERT_EQ(0u, library.initializeLogging({"debug", logPath()}));
    Poco::Logger::get("KSLibTestModule").debug("a response file's words");
    struct stat status;
    ASSERT_EQ(0, ::stat(logPath().c_str(), &status));
    // The mode is narrowed to 0600, and the new record is still appended to the earlier content.
    EXPECT_EQ(0600u, status.st_mode & 07777);
    EXPECT_NE(std::string::npos, readFile(logPath()).find("a response file's words"));
}

// On a full file system records are dropped, never thrown at the caller; the
// loss is said once on standard error with the reason, and the log marks the
// gap once it takes records again.
TEST_F(KSlibLogging, AFullFileSystemDropsRecordsSaysSoOnceAndMarksTheGap)
{
    const std::string directory = _directory.path();
    // The lambda runs on a small file system at directory, and its string is the test's answer. An
    // empty string means no fault, and "unsupported" means the file system could not be mounted.
    const std::string answer = testsupport::onASmallFileSystem(directory, [&] {
        const std::string log = directory + "/KSCore.log";
        const std::string filler = directory + "/filler";
        // An anonymous memory file replaces standard error, so the channel's warning can later be
        // read back with pread from offset 0.
        const int said = ::memfd_create("stderr", MFD_CLOEXEC);
        if (said < 0 || ::dup2(said, STDERR_FILENO) < 0)
            return std::string("no stand-in for standard error");
        // The channel is made before the filler takes the remaining space.
        Poco::AutoPtr<Poco::Channel> channel = makeLogFileChannel(log, true);
        Descriptor fill(::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        const std::string block(4096, 'f');
        // Writes 4096-byte blocks until write returns 0 or -1, which on this small file system
        // means it is full.
        while (::write(fill.get(), block.data(), block.size()) > 0) {
        }
        std::string faults;
        try {
            // Fifty records of over 500 bytes each. Any exception they raise is collected as a
            // fault, because a full disk must only drop records.
            for (int i = 0; i < 50; ++i)
                channel->log(Poco::Message("KSLib", "lost " + std::string(500, 'x'), Poco::Message::PRIO_DEBUG));
        } catch (const std::exception& e) {
            faults += std::string("a record threw: ") + e.what() + "; ";
        }
        // Closing and unlinking the filler frees its space, so the next record can be written.
        fill.reset();
        ::unlink(filler.c_str());
        channel->log(Poco::Message("KSLib", "kept", Poco::Message::PRIO_DEBUG));

        std::string stderrText(4096, '\0');
        // A negative pread result is clamped to 0 by max, giving an empty text instead of a huge
        // size.
        stderrText.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::pread(said, &stderrText[0], 4096, 0))));
        // Exactly one warning line is expected, however many of the 50 records were lost.
        const std::string expected = "WARNING: Log " + log + " cannot be written (" + std::strerror(ENOSPC) +
                                     "); its records are dropped while this lasts\n";
        if (stderrText != expected)
            faults += "standard error: '" + stderrText + "'; ";
        const std::string text = readFile(log);
        // The gap marker must carry the strerror text of ENOSPC.
        if (text.find("records could not be written here: " + std::string(std::strerror(ENOSPC)) + "\n") ==
            std::string::npos)
            faults += "no gap marked; ";
        // The log must end with the record written after space returned. Otherwise its last 40
        // characters are shown.
        if (text.substr(text.size() < 5 ? 0 : text.size() - 5) != "kept\n")
            faults += "log ends: '" + text.substr(text.size() < 40 ? 0 : text.size() - 40) + "'; ";
        return faults;
    });
    if (answer == "unsupported")
        GTEST_SKIP() << "no file system of its own may be mounted here";
    EXPECT_EQ("", answer);
}

TEST_F(KSlibLogging, ControlCharactersCannotForgeRecordsOrReachTheTerminal)
{
    KSlib library;
    ASSERT_EQ(0u, library.initializeLogging({"debug", logPath()}));
    Poco::Logger& module = Poco::Logger::get("KSLibTestModule");
    // The newline inside the message must become a space, so no line of the log begins with the
    // forged date. The other control characters must not reach the file as they are.
    module.debug("program /tmp/a\n2001-01-01 00:00:00 - Fatal - KSLib: forged\r\x1b[2J\x07 ends");
    // What a terminal takes for ESC [ as well: U+009B, and the byte 0x9B alone.
    module.debug("program /tmp/c1\xc2\x9b" "2J/raw\x9b" "2J/caf\xc3\xa9");
    module.debug("closes with an empty line\n\n");

    const std::string log = readFile(logPath());
    EXPECT_NE(std::string::npos,
              log.find(" - Debug - KSLibTestModule: program /tmp/a 2001-01-01 00:00:00 - Fatal - KSLib: forged?[2J? ends\n"))
        << log;
    // No line of the log starts with the forged date.
    EXPECT_EQ(std::string::npos, log.find("\n2001-")) << log;
    // Each of the two forms expected as "?" shows as a single '?', while the final multi-byte
    // sequence passes unchanged.
    EXPECT_NE(std::string::npos, log.find(": program /tmp/c1?2J/raw?2J/caf\xc3\xa9\n")) << log;
    EXPECT_EQ(std::string::npos, log.find('\x9b')) << log;
    // Trailing newlines are kept as they are: the message's two plus the record's own end make
    // three.
    EXPECT_NE(std::string::npos, log.find(" - Debug - KSLibTestModule: closes with an empty line\n\n\n")) << log;
}

namespace {

// The company name holds characters that are special in markup. The virtualMachine answer is
// empty; the plain report prints it as N/A and the JSON as "".
Questionnaire answers()
{
    Questionnaire q;
    q.companyName = "Acme <&> Sons";
    q.companyLocation = "Springfield";
    q.country = "Elbonia";
    q.contactName = "J. Doe";
    q.contactEmail = "j.doe@acme.example";
    q.virtualMachine = "";
    return q;
}

// A text that fails to parse leaves document null, so the callers' lookups give empty values and
// their checks fail instead of crashing.
Json::Value jsonReport(KSlib& library)
{
    std::string text;
    EXPECT_EQ(0u, library.makeReport(kJsonReport, text, false));
    Json::Value document;
    Json::Reader().parse(text, document);
    return document;
}

} // namespace

TEST(KSlib, StoresTheInputsAndReportsOnlyAfterACompletedProcessingRun)
{
    KSlib library;
    // No listener is given. The tool definitions name a compiler, ks-none, that is not expected to
    // run on the host.
    ASSERT_EQ(0u, library.initialize(nullptr, kslibtest::toolDefinitions("ks-none")));

    std::string text = "untouched";
    // Answers 3 before any processing run has completed; text keeps its value, as checked further
    // down.
    EXPECT_EQ(3u, library.makeReport(kPlainTextReport, text, false));

    Questionnaire refused = answers();
    refused.country.clear();
    // A questionnaire that fails validation is refused; the valid one that follows is accepted.
    EXPECT_FALSE(library.setQuestionnaire(refused));
    EXPECT_TRUE(library.setQuestionnaire(answers()));
    // The temporary folder exists but is not a file, so it is refused, while an empty path is
    // accepted.
    EXPECT_FALSE(library.setProjectFile({Poco::Path::temp()}));
    EXPECT_TRUE(library.setProjectFile({""}));
    EXPECT_EQ(0u, library.resolveSystemInformation());

    // Nothing processed yet: whatever compilersDetected leaves behind, no report.
    EXPECT_FALSE(library.compilersDetected());
    EXPECT_EQ(3u, library.makeReport(kPlainTextReport, text, false));
    EXPECT_EQ("untouched", text);

    // Processing succeeds even with nothing monitored, and compilersDetected stays false
    // afterwards.
    ASSERT_TRUE(isSuccess(library.processResults()));
    EXPECT_FALSE(library.compilersDetected());
    ASSERT_EQ(0u, library.makeReport(kPlainTextReport, text, false));

    const core::SystemInfo system;
    // The report's host ID must match the hostid command. Its errors are discarded, so a missing
    // command gives empty text.
    const std::string hostId = kslibtest::commandOutput("hostid 2>/dev/null");
    for (const std::string& line :
         {std::string("\n\tCompany Name: Acme <&> Sons\n"), std::string("\n\tVirtual Machine: N/A\n"),
          "\n\tOS architecture: " + system.getArchitecture() + "\n", "\tOS type: " + system.getType() + "\n",
          "\tOS version: " + system.getVersion() + "\n", std::string("Compiler:\n~~~~~~~~~~~~~~~~~~~~~\n\n\tNothing found\n"),
          "\tHost ID: " + hostId})
        EXPECT_NE(std::string::npos, text.find(line)) << line << "\nin:\n" << text;
    Poco::TemporaryFile scratch;
    // scratch gives checksumVerifies a path of its own on disk.
    EXPECT_TRUE(kslibtest::checksumVerifies(text, scratch.path()));

    const Json::Value document = jsonReport(library);
    // The empty project path appears as "" in the JSON.
    EXPECT_EQ("", document["Project Info"]["Project File"].asString());
    EXPECT_EQ("", document["Questionnaire"]["Virtual Machine"].asString());
    // The JSON questionnaire holds exactly seven keys, the empty Virtual Machine among them.
    EXPECT_EQ(7u, document["Questionnaire"].size());
    EXPECT_EQ(system.getType(), document["SystemInfo"]["OsType"].asString());

    EXPECT_EQ(0u, library.finalize());
}

// Answers typed in a Latin-1 terminal reach the report as the letters they
// were, in UTF-8 whatever the host's locale; the joiners of a Persian name
// stay between its letters.
TEST(KSlib, AnswersTypedInLatin1OrWithJoinersKeepTheirLetters)
{
    KSlib library;
    ASSERT_EQ(0u, library.initialize(nullptr, kslibtest::toolDefinitions("ks-none")));
    Questionnaire typed = answers();
    // The names are given as single-byte text; the report must hold them as the UTF-8 sequences in
    // the checks below.
    typed.companyName = "M\xfcller & S\xf6hne GmbH";
    typed.contactName = "J\xfcrgen \xc4rger";
    // Already UTF-8, so it must pass through byte for byte, joiner included.
    const std::string persian = "\xd9\x85\xdb\x8c\xe2\x80\x8c\xd8\xb1\xd9\x88\xd9\x85";
    typed.companyLocation = persian;
    ASSERT_TRUE(library.setQuestionnaire(typed));
    // The result is not checked here; the empty path is accepted in the tests above.
    library.setProjectFile({""});
    ASSERT_EQ(0u, library.resolveSystemInformation());
    ASSERT_TRUE(isSuccess(library.processResults()));

    std::string text;
    ASSERT_EQ(0u, library.makeReport(kPlainTextReport, text, false));
    for (const std::string& line : {std::string("\tCompany Name: M\xc3\xbcller & S\xc3\xb6hne GmbH\n"),
                                    std::string("\tContact Name: J\xc3\xbcrgen \xc3\x84rger\n"), persian + "\n"})
        EXPECT_NE(std::string::npos, text.find(line)) << line << "\nin:\n" << text;
    const Json::Value document = jsonReport(library);
    EXPECT_EQ("M\xc3\xbcller & S\xc3\xb6hne GmbH", document["Questionnaire"]["Company Name"].asString());
    EXPECT_EQ(persian, document["Questionnaire"]["Company Location"].asString());
    EXPECT_EQ(0u, library.finalize());
}

TEST(KSlib, GuardTurnsAnExceptionIntoFiveAndLogsTheOperation)
{
    KSlib library;
    ASSERT_EQ(0u, library.initialize(nullptr, kslibtest::toolDefinitions("ks-none")));
    library.setQuestionnaire(answers());
    library.setProjectFile({""});
    ASSERT_EQ(0u, library.resolveSystemInformation());
    ASSERT_TRUE(isSuccess(library.processResults()));

    // Captures records at error level and above, so the guard's record can be looked for.
    testsupport::LogCapture capture("error");
    std::string text = "untouched";
    // 3 is not a valid ReportFormat. makeReport throws inside, and the guard answers 5 and leaves
    // text untouched.
    EXPECT_EQ(5u, library.makeReport(static_cast<ReportFormat>(3), text, false));
    EXPECT_EQ("untouched", text);
    // The log gives the operation's full signature, so any change to makeReport's parameters or
    // namespace changes this expected text.
    EXPECT_TRUE(capture.contains("EXCEPTION in function tarvo::kestrin::KSResult "
                                 "tarvo::kestrin::KSlib::makeReport(tarvo::kestrin::ReportFormat, std::string&, bool). "
                                 "Details: Unsupported report format"));
    EXPECT_EQ(0u, library.finalize());
}

TEST(KSlib, ResetStopsALiveMonitorAndStartsAFreshRun)
{
    // The interface itself is instantiated here and used as the listener.
    IKSLibEventsListener listener;
    KSlib library;
    ASSERT_EQ(0u, library.initialize(&listener, kslibtest::toolDefinitions("ks-none")));
    library.setProjectFile({""});
    ASSERT_EQ(0u, library.resolveSystemInformation());
    ASSERT_TRUE(isSuccess(library.processResults()));
    ASSERT_EQ(0u, library.startBuildProcessMonitor());
    ASSERT_TRUE(library.isMonitorActive());

    // reset answers 0 and stops the running monitor.
    EXPECT_EQ(0u, library.reset());
    EXPECT_FALSE(library.isMonitorActive());
    // The processing run belonged to the previous initialisation.
    std::string text = "untouched";
    EXPECT_EQ(3u, library.makeReport(kPlainTextReport, text, false));
    EXPECT_EQ("untouched", text);
    // A fresh initialisation allows one more monitoring run.
    EXPECT_EQ(0u, library.startBuildProcessMonitor());
    EXPECT_EQ(0u, library.stopBuildProcessMonitor());
    EXPECT_EQ(0u, library.finalize());
}

TEST(KSlib, OperationsOnAnUninitialisedLibraryFailWithoutCrashing)
{
    KSlib library;
    // Definitions that are not JSON fail initialization, so every call below runs on an
    // uninitialised library.
    EXPECT_TRUE(isFailure(library.initialize(nullptr, "not json")));
    EXPECT_FALSE(library.isMonitorActive());
    EXPECT_TRUE(isFailure(library.skipCurrentProcList()));
    EXPECT_TRUE(isFailure(library.startBuildProcessMonitor()));
    EXPECT_TRUE(isFailure(library.stopBuildProcessMonitor()));
    // processResults answers 9 here, not the generic failure of the calls above.
    EXPECT_EQ(9u, library.processResults());
    // finalize on an uninitialised library still answers 0, while reset answers 3.
    EXPECT_EQ(0u, library.finalize());
    EXPECT_EQ(3u, library.reset());
    // getResultDescription is static, so no instance is needed; 39 maps to the same text as
    // kNotFound.
    EXPECT_STREQ(core::error::codeDescription(core::error::kNotFound), KSlib::getResultDescription(39));
}

TEST(KSlib, ProcessingOutsideAnInitialisedRunAnswersNineAndLeavesNoReport)
{
    KSlib library;
    // Inputs given before initialize still do not allow processing: the answer is 9.
    library.setProjectFile({""});
    ASSERT_EQ(0u, library.resolveSystemInformation());
    EXPECT_EQ(9u, library.processResults());
    std::string text = "untouched";
    EXPECT_EQ(3u, library.makeReport(kPlainTextReport, text, false));

    // An initialize and finalize pair does not make processing possible afterwards, because
    // finalize ended that run.
    ASSERT_EQ(0u, library.initialize(nullptr, kslibtest::toolDefinitions("ks-none")));
    ASSERT_EQ(0u, library.finalize());
    EXPECT_EQ(9u, library.processResults());
    EXPECT_EQ(3u, library.makeReport(kPlainTextReport, text, false));
    EXPECT_EQ("untouched", text);
}
