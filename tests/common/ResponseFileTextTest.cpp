/*
 * Checks responseFileArguments, which splits response file text into arguments, against the gcc
 * driver's own split where gcc is installed. It also checks that joinedCommandLine survives that
 * split argument for argument, and that PrefixedCommandLineExpander resolves nested response files
 * as the driver does. The driver's view comes from driverArguments, which runs gcc -### in a
 * temporary directory and parses its COLLECT_GCC_OPTIONS line. Without gcc, only the expected
 * lists are compared.
 */
#include "CommandLineExpander.h"
#include "ResponseFileText.h"

#include "TempDirectory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace tarvo::kestrin;

namespace {

using Texts = std::vector<std::string>;

// The driver's own reading of a response file: the options it passes on, as
// `gcc -###` lists them in COLLECT_GCC_OPTIONS (shell words), up to the -E
// that follows the file on its command line. Empty when no gcc answers.
Texts driverArguments(const std::string& directory, const std::string& file)
{
    // "-E -" with stdin from /dev/null gives the driver an input to plan for, and -### prints to
    // stderr, hence 2>&1. The cd makes nested @ names resolve from that directory.
    const std::string command = "cd '" + directory + "' && gcc -### @" + file + " -E - </dev/null 2>&1";
    // pclose as the deleter closes the pipe and waits for gcc on every return path.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe)
        return {};
    std::string output;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;)
        output.append(buffer, got);

    const std::string key = "COLLECT_GCC_OPTIONS=";
    const std::string::size_type start = output.find(key);
    if (start == std::string::npos)
        return {};
    Texts words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    // Parses shell words. Single quotes keep everything up to the next one, and a backslash takes
    // the next character literally. A blank or line feed ends a word, and the line feed also ends
    // the line.
    for (std::string::size_type i = start + key.size(); i < output.size(); ++i) {
        const char c = output[i];
        if (quoted) {
            if (c == '\'')
                quoted = false;
            else
                word.push_back(c);
        } else if (c == '\'') {
            // Setting inWord here makes '' an empty argument instead of nothing.
            quoted = inWord = true;
        } else if (c == '\\' && i + 1 < output.size()) {
            word.push_back(output[++i]);
            inWord = true;
        } else if (c == ' ' || c == '\n') {
            if (inWord) {
                // Stops at the -E given after the file, dropping it and whatever the driver lists
                // after it.
                if (word == "-E")
                    return words;
                words.push_back(word);
            }
            word.clear();
            inWord = false;
            if (c == '\n')
                break;
        } else {
            word.push_back(c);
            inWord = true;
        }
    }
    // No -E appeared before the line ended, so the result is an empty list, which fails the
    // comparison.
    return {};
}

bool driverAnswers()
{
    // The static caches the probe, so gcc --version runs once per test process.
    static const bool answers = ::system("gcc --version >/dev/null 2>&1") == 0;
    return answers;
}

} // namespace

// Each case is written with -D before a separate value, as the driver lists
// every other option as it was given.
TEST(ResponseFileText, SplitAsTheDriverSplits)
{
    struct Case {
        const char* meaning;
        std::string text;
        Texts arguments;
    };
    const std::vector<Case> cases = {
        {"quoted options", "'-O2' \"-Wall\"\n", {"-O2", "-Wall"}},
        {"blanks inside double quotes", "-D \"NAME=a b\"", {"-D", "NAME=a b"}},
        {"double quotes inside single ones", "-D 'Q=\"x\"'", {"-D", "Q=\"x\""}},
        {"an escaped blank", "-D A=a\\ b", {"-D", "A=a b"}},
        {"an escaped quote inside double quotes", "-D \"V=\\\"1.0\\\"\"", {"-D", "V=\"1.0\""}},
        {"a backslash inside single quotes", "-D 'a\\'b'", {"-D", "a'b"}},
        {"quotes inside a word", "-D a'b c'd\"\"e", {"-D", "ab cde"}},
        {"every blank separates", "  -D\ta\v-D b\f-D c\r\n-D d  \n", {"-D", "a", "-D", "b", "-D", "c", "-D", "d"}},
        {"an escaped line feed", "-D a\\\nb", {"-D", "a\nb"}},
        {"an empty quoted argument", "-D ''", {"-D", ""}},
        {"an unterminated quote", "-D 'abc", {"-D", "abc"}},
        {"a backslash at the end", "-D x\\", {"-D", "x"}},
        {"an escaped blank at the end", "-D x\\ ", {"-D", "x "}},
    };
    testsupport::TempDirectory dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.meaning);
        // The split under test is always checked; the driver's split only when gcc runs.
        EXPECT_EQ(c.arguments, responseFileArguments(c.text));
        if (!driverAnswers())
            continue;
        dir.write("case.rsp", c.text);
        EXPECT_EQ(c.arguments, driverArguments(dir.path(), "case.rsp"));
    }
    EXPECT_TRUE(responseFileArguments(" \n\t").empty());
}

// Whatever another user put in a name a build globbed, the flat command line
// gives back each argument whole and as it was.
TEST(ResponseFileText, TheFlatCommandLineGivesBackEachArgument)
{
    const struct {
        const char* meaning;
        Texts arguments;
        std::string line;
    } cases[] = {
        {"plain words", {"gcc", "-O2", "a.c"}, "gcc -O2 a.c "},
        {"blanks and tabs", {"-I/srv/My Project/inc", "x\ty"}, "\"-I/srv/My Project/inc\" \"x\ty\" "},
        {"a line feed", {"a\nb"}, "\"a\nb\" "},
        {"double quotes", {"-DMSG=\"a b\"", "x\"-fltrans\""}, "\"-DMSG=\\\"a b\\\"\" \"x\\\"-fltrans\\\"\" "},
        {"a lone double quote", {"\"", "-c"}, "\"\\\"\" -c "},
        {"a trailing backslash", {"dir\\", "-c"}, "\"dir\\\\\" -c "},
        {"single quotes", {"it's", "'-fwpa'"}, "\"it's\" \"'-fwpa'\" "},
        {"an empty argument", {"", "x"}, "\"\" x "},
        {"a response file's name with quotes", {"@\"o p\".rsp"}, "\"@\\\"o p\\\".rsp\" "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.line, joinedCommandLine(c.arguments)) << c.meaning;
        // Splitting the joined line must give back exactly the original arguments.
        EXPECT_EQ(c.arguments, responseFileArguments(c.line)) << c.meaning;
    }
}

// A nested name is taken from the directory the driver runs in, not from
// the folder of the file that names it.
TEST(ResponseFileText, NestedFilesAgreeWithTheDriver)
{
    testsupport::TempDirectory dir;
    // inner.rsp exists both at the top and beside outer.rsp. The expected TOP shows that the top
    // one is taken, and the quoted '@sub/last.rsp' is still expanded in place.
    dir.write("inner.rsp", "-D TOP");
    dir.write("sub/inner.rsp", "-D BESIDE_OUTER");
    dir.write("sub/outer.rsp", "-D OUTER @inner.rsp '@sub/last.rsp' -D AFTER\n");
    dir.write("sub/last.rsp", "\"-O2\" -D 'LAST=1'");
    const Texts expected = {"-D", "OUTER", "-D", "TOP", "-O2", "-D", "LAST=1", "-D", "AFTER"};

    // Both "@" and "--via" count as response file prefixes for this expander.
    const PrefixedCommandLineExpander expander(std::vector<std::string>{"@", "--via"});
    std::string output;
    ASSERT_TRUE(expander.expand("gcc @sub/outer.rsp", dir.path(), ProcessCredentials::ofThisProcess(), output));
    Texts ours;
    for (const std::string& argument : responseFileArguments(output))
        ours.push_back(argument);
    ASSERT_FALSE(ours.empty());
    // Drops the leading "gcc", which the driver does not list among its options.
    ours.erase(ours.begin());
    EXPECT_EQ(expected, ours);
    if (driverAnswers()) {
        EXPECT_EQ(expected, driverArguments(dir.path(), "sub/outer.rsp"));
    }
}
