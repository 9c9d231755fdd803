/*
 * Tests the error-code lookups and the exception logging built on Poco. Numbers are cast straight
 * into ErrorCode so that values with no enumerator can be probed, and the name, sentence, group
 * and success answers are compared with exact strings. The logging tests install a LogCapture at a
 * chosen level and call the loggers on one named Poco logger. They then read the captured records
 * in call order, so each expected count and index depends on the calls made before it.
 */
#include "ErrorCode.h"
#include "ExceptionLogger.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>

using namespace tarvo::kestrin::core::error;

namespace {

// Accepts any 32-bit number, including gaps between enumerators and the top of the range, so the
// fallback paths of the lookups can be reached.
ErrorCode code(std::uint32_t value)
{
    return static_cast<ErrorCode>(value);
}

TEST(ErrorCode, ValuesWithoutNameOrSentenceGiveTheFallbackTexts)
{
    // The name lookup falls back for gaps as well as for values past the last enumerator, up to
    // 4294967295, the largest uint32_t.
    for (std::uint32_t value : {4u, 5u, 14u, 42u, 255u, 258u, 511u, 526u, 4294967295u})
        EXPECT_EQ("<unknown code>", errorName(code(value))) << value;
    // Sentences are missing across the whole run from 22 to 40, even where a name exists: 25 has a
    // name (checked below) but no sentence.
    for (std::uint32_t value = 22; value <= 40; ++value)
        EXPECT_STREQ("<not available/unknown code>", codeDescription(code(value))) << value;
    for (std::uint32_t value : {256u, 512u, 520u, 521u, 524u, 525u, 526u})
        EXPECT_STREQ("<not available/unknown code>", codeDescription(code(value))) << value;
}

TEST(ErrorCode, NamesAndSentencesAreSpelledAsDefined)
{
    EXPECT_EQ("kFailue", errorName(kFailue));
    EXPECT_EQ("kProcessListImplCrateFailed", errorName(code(25)));
    EXPECT_EQ("kProcFsMappingNotAvailable", errorName(code(257)));
    // The expected sentence ends in a blank, so the comparison is exact down to that trailing
    // space.
    EXPECT_STREQ("Invalid CDD - Missing policy options. ", codeDescription(code(21)));
    EXPECT_STREQ("Failed to expand command line with contents of compiler \"response\" file.",
                 codeDescription(kExpandCmdLineError));
    EXPECT_STREQ("The operation completed successfully.", codeDescription(kSuccess));
}

TEST(ErrorCode, GroupsFollowTheRanges)
{
    // The test pins the group borders: 255 is the last Generic value, 256 to 511 are Linux, and
    // everything from 512 up to the uint32_t maximum is Windows.
    EXPECT_EQ("Generic", errorGroup(code(255)));
    EXPECT_EQ("Linux", errorGroup(code(256)));
    EXPECT_EQ("Linux", errorGroup(code(511)));
    EXPECT_EQ("Windows", errorGroup(code(512)));
    EXPECT_EQ("Windows", errorGroup(code(526)));
    EXPECT_EQ("Windows", errorGroup(code(4294967295u)));
}

TEST(ErrorCode, OnlyZeroAndWarningSucceed)
{
    EXPECT_TRUE(succeeded(code(0)));
    // Besides 0, the value 2 also counts as success; 1, 3, the unnamed 4 and 5, and 526 do not.
    EXPECT_TRUE(succeeded(code(2)));
    for (std::uint32_t value : {1u, 3u, 4u, 5u, 526u})
        EXPECT_FALSE(succeeded(code(value))) << value;
}

TEST(ErrorCode, LastErrorStrReadsTheNumberFirst)
{
    // errno is set just before the call so that lastErrorStr reads ENOENT. The expected text is
    // that number, a colon and a blank, and then errorStr's text for it.
    errno = ENOENT;
    EXPECT_EQ(std::to_string(ENOENT) + ": " + errorStr(ENOENT), lastErrorStr());
}

TEST(ExceptionLogger, LogsOneErrorRecordPerCall)
{
    // Capturing at error level lets PRIO_ERROR records through.
    testsupport::LogCapture capture("error");
    Poco::Logger& logger = Poco::Logger::get("ExceptionLoggerTest");
    // An empty what() still produces the "Details: " form with nothing after it, which is
    // different from the no-details text of the overload without an exception.
    std::runtime_error failure("");
    tarvo::kestrin::logExceptionInfo(failure, logger, "void f()");
    tarvo::kestrin::logExceptionInfo(logger, "void g()");
    const auto messages = capture.messages();
    ASSERT_EQ(2u, messages.size());
    EXPECT_EQ("EXCEPTION in function void f(). Details: ", messages[0].getText());
    EXPECT_EQ("EXCEPTION in function void g(). No details available", messages[1].getText());
    EXPECT_EQ(Poco::Message::PRIO_ERROR, messages[0].getPriority());
    EXPECT_STREQ("foundation/common/ExceptionLogger", messages[0].getSourceFile());
}

TEST(ExceptionLogger, LevelBelowErrorLogsNothing)
{
    // At critical level the error records are filtered out, so neither overload leaves a record.
    testsupport::LogCapture capture("critical");
    Poco::Logger& logger = Poco::Logger::get("ExceptionLoggerTest");
    std::runtime_error failure("boom");
    tarvo::kestrin::logExceptionInfo(failure, logger, "void f()");
    tarvo::kestrin::logExceptionInfo(logger, "void f()");
    EXPECT_TRUE(capture.messages().empty());
}

TEST(ExceptionGuard, AnswersForWhateverTheOperationThrowsAndLogsItWithTheGuardsSignature)
{
    using tarvo::kestrin::guarded;
    using tarvo::kestrin::logCaught;
    testsupport::LogCapture capture("error");
    Poco::Logger& logger = Poco::Logger::get("ExceptionLoggerTest");
    // The reaction logs with the signature "int h()" and answers 5. guarded returns the
    // operation's own value when nothing is thrown, and that call logs nothing.
    const auto reaction = logCaught(logger, "int h()", 5);

    EXPECT_EQ(7, guarded(reaction, [] { return 7; }));
    EXPECT_EQ(5, guarded(reaction, []() -> int { throw std::runtime_error("boom"); }));
    // A thrown int still yields 5 but logs the no-details text. The two captured records therefore
    // come from the two throwing calls alone.
    EXPECT_EQ(5, guarded(reaction, []() -> int { throw 42; }));
    const auto messages = capture.messages();
    ASSERT_EQ(2u, messages.size());
    EXPECT_EQ("EXCEPTION in function int h(). Details: boom", messages[0].getText());
    EXPECT_EQ("EXCEPTION in function int h(). No details available", messages[1].getText());
}

} // namespace
