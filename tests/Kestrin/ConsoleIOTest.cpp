/*
 * Checks the console dialogue's readers and pager. Each reader test builds a ConsoleScript, which
 * swaps standard input and output for string streams while it lives. The test then calls the
 * readers and compares what was written (prompts, error text) and what is left unread. The reader
 * tests fix the prompting rules, the rule that a decision consumes exactly the lines it needs, and
 * the ConsoleInputEnded signal at end of input. The pager test fixes how text is split, wrapped
 * and cleaned for a given column count.
 */
#include "ConsoleIO.h"
#include "ConsoleTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using testsupport::ConsoleScript;

TEST(ConsoleIOReaders, ReadlineGivesEachLineAsTypedIncludingEmptyOnes)
{
    // The prompt is written once per call, so prompts "? ", "? " and "" give "? ? ". Spaces around
    // the third line are kept as typed.
    ConsoleScript script("first\n\n  blanks \n");
    EXPECT_EQ("first", ConsoleIO::in::readline("? "));
    EXPECT_EQ("", ConsoleIO::in::readline("? "));
    EXPECT_EQ("  blanks ", ConsoleIO::in::readline(""));
    EXPECT_EQ("? ? ", script.output());
}

TEST(ConsoleIOReaders, ReadlineNonEmptyRepeatsThePromptAfterEmptyLines)
{
    // The prompt appears once before each line read: three times for two empty lines and the
    // answer.
    ConsoleScript script("\n\nanswer\n");
    EXPECT_EQ("answer", ConsoleIO::in::readlineNonEmpty("Name: ", ""));
    EXPECT_EQ("Name: Name: Name: ", script.output());
}

TEST(ConsoleIOReaders, ReadlineNonEmptyWritesTheErrorTextAfterAnEmptyLine)
{
    // An empty line gets the error text and a line break, then the prompt again before "x" is
    // read.
    ConsoleScript script("\nx\n");
    ConsoleIO::in::readlineNonEmpty("> ", "empty!");
    EXPECT_EQ("> empty!\n> ", script.output());
}

TEST(ConsoleIOReaders, ReadYesNoJudgesTheFirstCharacterOnly)
{
    // An empty rest() shows the reader stops right after the line that decided it. "maybe" is not
    // an answer, so another line is read. " y" is undecided because its first character is a
    // space, so "Y" decides.
    const struct {
        const char* input;
        bool expected;
    } cases[] = {
        {"y\n", true}, {"Y\n", true}, {"yes, please\n", true}, {"n\n", false},
        {"No way\n", false}, {"maybe\nn\n", false}, {" y\nY\n", true},
    };
    for (const auto& c : cases) {
        ConsoleScript script(c.input);
        EXPECT_EQ(c.expected, ConsoleIO::in::readYesNo("(y/n): ", "")) << c.input;
        EXPECT_EQ("", script.rest()) << c.input;
    }
}

TEST(ConsoleIOReaders, ReadYesNoAfterAnEmptyAnswerKeepsTheNextLine)
{
    // The empty answer repeats the prompt, and the line after the deciding "y" is left for the
    // next reader.
    ConsoleScript script("\ny\nnext line\n");
    EXPECT_TRUE(ConsoleIO::in::readYesNo("(y/n): ", ""));
    EXPECT_EQ("(y/n): (y/n): ", script.output());
    EXPECT_EQ("next line", ConsoleIO::in::readline(""));
}

// Each block has its own script, so the redirect is undone between readers. Only empty lines, or
// only an undecided line, still end in ConsoleInputEnded rather than an answer.
TEST(ConsoleIOReaders, EndedInputStopsEveryReader)
{
    {
        ConsoleScript script("");
        EXPECT_THROW(ConsoleIO::in::readline("> "), ConsoleInputEnded);
    }
    {
        ConsoleScript script("\n\n");
        EXPECT_THROW(ConsoleIO::in::readlineNonEmpty("> ", ""), ConsoleInputEnded);
    }
    {
        ConsoleScript script("maybe\n");
        EXPECT_THROW(ConsoleIO::in::readYesNo("> ", ""), ConsoleInputEnded);
    }
    {
        ConsoleScript script("");
        EXPECT_THROW(ConsoleIO::pressEnterToContinue("Press ENTER"), ConsoleInputEnded);
    }
}

TEST(ConsoleIOReaders, ALastLineWithoutLineBreakStillCounts)
{
    // A final line without a break is returned; only the read after it finds the input ended.
    ConsoleScript script("last");
    EXPECT_EQ("last", ConsoleIO::in::readline(""));
    EXPECT_THROW(ConsoleIO::in::readline(""), ConsoleInputEnded);
}

TEST(ConsoleIOReaders, PressEnterToContinueTakesOneLine)
{
    // Only the first line is consumed, its text is not echoed, and the prompt is written exactly
    // as given.
    ConsoleScript script("ignored text\nkept\n");
    ConsoleIO::pressEnterToContinue("Press ENTER ");
    EXPECT_EQ("Press ENTER ", script.output());
    EXPECT_EQ("kept\n", script.rest());
}

TEST(ConsoleIOPager, LinesAreSplitWrappedAndCleaned)
{
    typedef std::vector<std::string> Lines;
    // At 80 columns a wrapped line holds at most 79 characters. So 79 'a' fit, 80 'b' become 79
    // plus 1, and 158 'c' become two lines of 79. A trailing "\n" leaves an empty last line, and 0
    // or 1 columns turn wrapping off.
    const std::string line79(79, 'a');
    const std::string line80(80, 'b');
    const std::string line158(158, 'c');
    const struct {
        const char* name;
        std::string text;
        unsigned int columns;
        Lines expected;
    } cases[] = {
        {"fits the width", line79, 80, {line79}},
        {"one over the width", line80, 80, {std::string(79, 'b'), "b"}},
        {"twice the width", line158, 80, {std::string(79, 'c'), std::string(79, 'c')}},
        {"bar on its own line", "a|b", 80, {"a", "|", "b"}},
        {"carriage returns dropped", "x\r\ny\r", 80, {"x", "y"}},
        {"empty lines kept", "x\n\ny\n", 80, {"x", "", "y", ""}},
        {"no width, no wrapping", line158, 0, {line158}},
        {"width of one column, no wrapping", "abc", 1, {"abc"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, ConsoleIO::out::pageLines(c.text, c.columns)) << c.name;
}
