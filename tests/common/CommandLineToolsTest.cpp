/*
 * Exercises the static text helpers of CommandLineTools: trimming and normalizing, taking text
 * between delimiters, regular-expression replace, search and extraction, finding and stripping
 * switches, picking source and other files by extension, and splitting options from other tokens.
 * The regular-expression tests also cover malformed patterns and invalid UTF-8, which return false
 * or leave the text as it was, and whose errors are checked through a log capture. A small fixture
 * writes text to one temporary file, which the file-reading tests read back as lines or as a
 * whole, in narrow and wide form.
 */
#include "CommandLineTools.h"
#include "LogCapture.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>

#include <gtest/gtest.h>
#include <pcre.h>

#include <chrono>
#include <fstream>
#include <utility>

using tarvo::kestrin::CommandLineTools;
using Strings = std::vector<std::string>;

namespace {

struct TextCase {
    const char* meaning;
    std::string text;
    std::string expected;
};

TEST(CommandLineTools, TrimNormalizeAndTextBetween)
{
    // A text made only of trimmed characters trims to the empty string.
    EXPECT_EQ("", CommandLineTools::trim("   ", " \t"));
    EXPECT_EQ("a b", CommandLineTools::trim("\t a b ", " \t"));
    // Each run of listed characters becomes one replacement and the runs at both ends are dropped,
    // so "  a   b\t c " gives "a_b_c".
    EXPECT_EQ("a_b_c", CommandLineTools::normalize("  a   b\t c ", " \t", "_"));
    EXPECT_EQ("", CommandLineTools::normalize(" \t ", " \t", "_"));

    // The result is the trimmed text after the opener up to the next closer, or up to the end when
    // no closer follows: in "a>b<c" the opener stands at index 3 and only "c" follows it.
    const std::vector<TextCase> between = {
        {"angle brackets, blanks around", "  <vector>  ", "vector"},
        {"quotes as opener and closer", "\"a.h\"", "a.h"},
        {"no opener", "vector>", ""},
        {"closer only at the start", ">a<", ""},
        {"closer before the opener takes the rest", "a>b<c", "c"},
    };
    // Texts that hold a quote use it as both opener and closer; all others use angle brackets.
    for (const auto& c : between) {
        const bool quotes = c.text.find('"') != std::string::npos;
        EXPECT_EQ(c.expected, CommandLineTools::getTextBetween(c.text, quotes ? "\"" : "<",
                                                               quotes ? "\"" : ">"))
            << c.meaning;
    }
    // A CR LF pair counts as a single break, and the break at the end leaves no trailing blank.
    EXPECT_EQ("a b c", CommandLineTools::removeLineBreaks("a\r\nb\nc\r"));
}

TEST(CommandLineTools, ReplaceAndContainWithMalformedPatterns)
{
    // Every match is replaced, not just the first one.
    EXPECT_EQ("x-x-", CommandLineTools::replaceByRegexp("ab-ab-", "a[b]", "x"));
    // A pattern that does not compile leaves the text as it was.
    EXPECT_EQ("ab(", CommandLineTools::replaceByRegexp("ab(", "(", "x"));
    EXPECT_TRUE(CommandLineTools::containsRegexpMatch("#include <x.h>", "#\\s*include"));
    // "x*" matches the empty string at the start of "abc", yet that empty match does not count as
    // one contained.
    EXPECT_FALSE(CommandLineTools::containsRegexpMatch("abc", "x*"));
    EXPECT_FALSE(CommandLineTools::containsRegexpMatch("abc", "[a"));
}

// Megabytes of matching lines, as a program may print for its version switch:
// one walk of the text ends in a moment (bench_version_extraction times it),
// where a walk begun again at each match would take hours: only that shows
// in the bound, never how busy the host is.
TEST(CommandLineTools, ExtractByRegexpWalksAHugeTextOnce)
{
    // Adds 12-byte lines until the text reaches 8 MiB, so its size is an exact multiple of 12 and
    // size / 12 is the line count.
    std::string text;
    while (text.size() < (8u << 20))
        text += "tool 12.2.0\n";
    Strings found;
    const auto start = std::chrono::steady_clock::now();
    // Each line gives one match, the whole "12.2.0", not the text of the inner group.
    ASSERT_TRUE(CommandLineTools::extractByRegexp(text, "\\d+(\\.\\d+)+", found, 0));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(300)) << "hangs";
    EXPECT_EQ(text.size() / 12, found.size());
    EXPECT_EQ("12.2.0", found.back());
}

TEST(CommandLineTools, ExtractByRegexp)
{
    // Collects the error messages logged during this test, so the log of the malformed pattern can
    // be checked at the end.
    testsupport::LogCapture capture("error");
    // Matches are appended after what the vector already holds.
    Strings found{"kept"};
    EXPECT_TRUE(CommandLineTools::extractByRegexp("v 4.8.5, v 12.2.0", "\\d+(\\.\\d+)+", found, 0));
    EXPECT_EQ((Strings{"kept", "4.8.5", "12.2.0"}), found);

    // Matches are trimmed of blanks and tabs; empty matches are passed over.
    found.clear();
    // At "a" only the empty alternative matches and is passed over; the run " \t " is trimmed to
    // "" only after that check, so it stays as an empty element.
    EXPECT_TRUE(CommandLineTools::extractByRegexp("a \t b", "[ \t]+|b?", found, 0));
    EXPECT_EQ((Strings{"", "b"}), found);

    // A text the expression refused earlier on is not mistaken for the match.
    found.clear();
    EXPECT_TRUE(CommandLineTools::extractByRegexp("xfoo foo", "\\bfoo", found, 0));
    EXPECT_EQ((Strings{"foo"}), found);

    // Each search starts its subject behind the last match: an anchor or a
    // look-behind sees the text begin there.
    found.clear();
    // "-Ia" matches at index 0; the next subject starts at "-Ib", so the look-behind sees a start
    // there; in " x-Ic" an 'x' stands before "-Ic", so nothing more matches.
    EXPECT_TRUE(CommandLineTools::extractByRegexp("-Ia-Ib x-Ic", "(?<!\\S)-I[a-z]", found, 0));
    EXPECT_EQ((Strings{"-Ia", "-Ib"}), found);
    found.clear();
    // "ab" matches at 0, the subject "ab ab" matches again, and " ab" fails the anchor.
    EXPECT_TRUE(CommandLineTools::extractByRegexp("abab ab", "^ab", found, 0));
    EXPECT_EQ((Strings{"ab", "ab"}), found);
    // Behind a match in UTF-8 text the next search starts on a character.
    found.clear();
    // Each of the three characters, the two-byte ones included, is matched whole.
    EXPECT_TRUE(CommandLineTools::extractByRegexp("\xC3\xA9t\xC3\xA9", "\\w", found, PCRE_UTF8 | PCRE_UCP));
    EXPECT_EQ((Strings{"\xC3\xA9", "t", "\xC3\xA9"}), found);
    // Text that is not UTF-8 is refused as a whole, as before.
    found.clear();
    EXPECT_FALSE(CommandLineTools::extractByRegexp("a\xFF", "a", found, PCRE_UTF8));

    found.clear();
    EXPECT_FALSE(CommandLineTools::extractByRegexp("abc", "(", found, 0));
    EXPECT_TRUE(found.empty());
    // Of the two error texts logged in this test, the second comes from the malformed pattern of
    // the last call.
    ASSERT_EQ(2u, capture.texts().size());
    EXPECT_EQ(0u, capture.texts()[1].find(
                      "Exception occured while tried to extract values by regexp; description: "
                      "'Regular expression exception occured: "));
}

struct SwitchCase {
    const char* meaning;
    std::string text;
    std::string switchName;
    Strings arguments;
};

TEST(CommandLineTools, ExtractSwitchArguments)
{
    // Only one blank may stand between a switch and its argument, so "-I  x" gives an empty
    // argument; a closing quote is dropped but an opening one after '=' stays ("C=\"x"); a switch
    // counts only at the start of a token.
    const std::vector<SwitchCase> cases = {
        {"attached, after a blank, quote left after the name", "gcc -DA -D B -DC=\"x\" main.c", "-D",
         {"A", "B", "C=\"x"}},
        {"quoted whole, quoted argument, attached",
         "\"-I/opt/a\" -I \"/opt/b c\" -I/opt/d", "-I", {"/opt/a", "/opt/b c", "/opt/d"}},
        {"quoted argument directly after the switch", "-I\"/x y\" z", "-I", {"/x y"}},
        {"blank inside the quotes stays in front", "\"-D X\"", "-D", {" X"}},
        {"a switch as the argument", "-I -DX", "-I", {"-DX"}},
        {"nothing after the switch", "cc -I", "-I", {""}},
        {"two blanks after the switch", "-I  x", "-I", {""}},
        {"not inside a longer token", "gcc -c src/my-Data.c", "-D", {}},
        {"not inside a quoted value", "-DMSG=\"-DX\" a-D\"y\"", "-D", {"MSG=\"-DX"}},
        {"tab and line feed start a token", "a\t-DX\n-DY", "-D", {"X", "Y"}},
        {"switch that breaks the expression", "-I( x", "-I(", {}},
    };
    // Catches the error logged for the switch that breaks the expression.
    testsupport::LogCapture capture("error");
    for (const auto& c : cases) {
        Strings arguments;
        const bool ok = CommandLineTools::extractSwitchArguments(c.text, c.switchName, arguments);
        // The "-I(" switch makes the pattern malformed: the call then fails and returns no
        // arguments; every other case succeeds.
        EXPECT_EQ(c.switchName != "-I(", ok) << c.meaning;
        EXPECT_EQ(c.arguments, arguments) << c.meaning;
    }
}

// The switch goes with what follows it, attached, after one blank or quoted,
// wherever it stands.
TEST(CommandLineTools, StripSwitchOccurrences)
{
    // "-c" in "-fno-common" takes "ommon" attached to it; a switch after a blank takes the next
    // token, so "-c -O2" disappears whole.
    const struct {
        const char* meaning;
        std::string text;
        std::string switchName;
        std::string expected;
    } cases[] = {
        {"takes the next token", "gcc -c -O2 main.c", "-c", "gcc  main.c"},
        {"also inside a longer token", "gcc -fno-common a.c", "-c", "gcc -fno a.c"},
        {"attached, quoted after a blank, quoted attached", "a -DX b -D \"Y Z\" c -D\"W\" d", "-D", "a  b  c  d"},
        {"quoted whole: the opening quote stays", "a \"-DX=1\" -O2", "-D", "a \" -O2"},
        {"at the end, nothing after it", "gcc -c", "-c", "gcc "},
        {"a switch that breaks the expression leaves the text", "a -c( b", "-c(", "a -c( b"},
    };
    // stripSwitchOccurrences returns the text with every matched switch and its argument removed,
    // leaving the blanks around them.
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, CommandLineTools::stripSwitchOccurrences(c.text, c.switchName)) << c.meaning;
}

TEST(CommandLineTools, SingleSwitchesAndFilesByExtension)
{
    // The switch and one blank are removed, and a blank is added at both ends of the result.
    EXPECT_EQ(" gcc a.c ", CommandLineTools::stripSingleSwitch("gcc -c a.c", "-c"));
    // Each pass adds its own blank at both ends.
    EXPECT_EQ("  gcc a.c  ", CommandLineTools::stripSingleSwitches("gcc -c -g a.c", {"-c", "-g"}));

    Strings files;
    // The extension must match exactly: "c.obj" is not taken for "o", and paths stay as written.
    EXPECT_TRUE(CommandLineTools::extractFilesByExtension("ld a.o lib/b.o c.obj -o x", "o", files));
    EXPECT_EQ((Strings{"a.o", "lib/b.o"}), files);
    EXPECT_EQ("ld c.obj -o x ", CommandLineTools::stripFilesByExtension("ld a.o lib/b.o c.obj -o x", "o"));
    // Only the source file "a.c" and its blank go; a blank is left at the end.
    EXPECT_EQ("cc -c -o a.o ", CommandLineTools::stripSourceFiles("cc -c a.c -o a.o"));
}

struct SourceCase {
    const char* meaning;
    std::string text;
    Strings files;
};

TEST(CommandLineTools, ExtractSourceFiles)
{
    // A name counts only when a source extension ends it, so "main.cpp.o" and "deps/main.c.d" are
    // not taken; quotes and apostrophes are removed, and a name that is not UTF-8 comes back byte
    // for byte.
    const std::vector<SourceCase> cases = {
        {"bare and in apostrophes", "cc -c main.c 'my file.cpp' -o main.o", {"main.c", "my file.cpp"}},
        {"every extension form", "a.cc b.cp c.cpp d.cxx e.c++ f.c", {"a.cc", "b.cp", "c.cpp", "d.cxx", "e.c++", "f.c"}},
        {"quoted path with a hyphen", "\"/src/my-lib/a-b.c\" x", {"/src/my-lib/a-b.c"}},
        {"relative and drive paths", "../src/a.c C:\\src\\b.cpp", {"../src/a.c", "C:\\src\\b.cpp"}},
        {"extension must end the name", "x.cfg -o app.cgi -MF deps/main.c.d kernel.cu main.cpp.o", {}},
        {"object and dependency files of a CMake line",
         "-MT CMakeFiles/a.dir/m.cpp.o -MF CMakeFiles/a.dir/m.cpp.o.d -c /p/m.cpp", {"/p/m.cpp"}},
        {"non-ASCII name", "cc ŝablono.c", {"ŝablono.c"}},
        {"one name not UTF-8 among others", "cc -c caf\xe9.c main.c \"my dir/x.cpp\" \"ŝ.c\" -o a.o",
         {"caf\xe9.c", "main.c", "my dir/x.cpp", "\xc5\x9d.c"}},
        {"nothing", "", {}},
    };
    for (const auto& c : cases) {
        Strings files;
        // Every case, the empty text included, succeeds.
        EXPECT_TRUE(CommandLineTools::extractSourceFiles(c.text, files)) << c.meaning;
        EXPECT_EQ(c.files, files) << c.meaning;
    }

    // Elements already present are trimmed as well.
    Strings files{"\"old.c\" "};
    // The old element loses its quotes and its trailing blank.
    EXPECT_TRUE(CommandLineTools::extractSourceFiles("new.c", files));
    EXPECT_EQ((Strings{"old.c", "new.c"}), files);
}

TEST(CommandLineTools, TrimAllExceptOptions)
{
    Strings options{"kept"};
    // "--std=c99" begins with both prefixes and is listed once for each; with a null pointer the
    // other tokens are not collected.
    CommandLineTools::trimAllExceptOptions("-O2 main.c --std=c99", {"-", "--"}, options, nullptr);
    EXPECT_EQ((Strings{"kept", "-O2", "--std=c99", "--std=c99"}), options);

    options.clear();
    Strings others;
    // Tokens are split at blanks and tabs and at commas; a token that begins with a quote is kept
    // whole, quotes included, among the others.
    CommandLineTools::trimAllExceptOptions("gcc\t-Wl,-rpath,/lib \"-I a b\" x", {"-"}, options, &others);
    EXPECT_EQ((Strings{"-Wl", "-rpath"}), options);
    EXPECT_EQ((Strings{"gcc", "/lib", "\"-I a b\"", "x"}), others);
}

// Each write rewrites the one temporary file in binary mode, so the bytes are stored as given;
// Poco removes the file when the fixture is destroyed.
class CommandLineToolsFiles : public ::testing::Test {
protected:
    std::string write(const std::string& content)
    {
        std::ofstream out(_file.path(), std::ios::binary);
        out << content;
        return _file.path();
    }

    Poco::TemporaryFile _file;
};

TEST_F(CommandLineToolsFiles, ReadFileHead)
{
    // Asking for 3 lines returns only "a" and the empty line; the joining form then drops the
    // empty line.
    const std::string path = write("a\n\nb");
    Strings lines;
    EXPECT_TRUE(CommandLineTools::readFileHead(path, lines, 3));
    EXPECT_EQ((Strings{"a", ""}), lines);
    EXPECT_EQ("a", CommandLineTools::readFileHead(path, 3, ";"));

    write("one\ntwo\n\nthree\nfour\n");
    // Empty lines count toward the limit: the first 4 lines are one, two, the empty line and
    // three, and the empty one is dropped from the joined text.
    EXPECT_EQ("one;two;three", CommandLineTools::readFileHead(path, 4, ";"));
    lines.clear();
    // Asking for zero lines succeeds and reads nothing.
    EXPECT_TRUE(CommandLineTools::readFileHead(path, lines, 0));
    EXPECT_TRUE(lines.empty());

    std::vector<std::wstring> wide;
    EXPECT_TRUE(CommandLineTools::readFileHeadWide(path, wide, 2));
    EXPECT_EQ((std::vector<std::wstring>{L"one", L"two"}), wide);
    EXPECT_EQ(L"one, two", CommandLineTools::readFileHeadWide(path, 2, L", "));

    EXPECT_FALSE(CommandLineTools::readFileHead(path + ".missing", lines, 1));
    EXPECT_EQ("", CommandLineTools::readFileHead(path + ".missing", 1, ";"));
}

TEST_F(CommandLineToolsFiles, ReadFileIntoString)
{
    std::string big(3000, 'x');
    big += "\nend";
    const std::string path = write(big);
    std::string text = "old";
    // The whole content, past its line break, replaces the earlier value of text.
    EXPECT_TRUE(CommandLineTools::readFileIntoString(path, text));
    EXPECT_EQ(big, text);

    std::wstring wide;
    write("abc\n");
    EXPECT_TRUE(CommandLineTools::readFileIntoStringWide(path, wide));
    EXPECT_EQ(L"abc\n", wide);

    text = "old";
    // A failed read leaves the target as it was.
    EXPECT_FALSE(CommandLineTools::readFileIntoString(path + ".missing", text));
    EXPECT_EQ("old", text);
    EXPECT_FALSE(CommandLineTools::readFileIntoStringWide(path + ".missing", wide));

    // A directory opens but cannot be read.
    Poco::File(path).remove();
    Poco::File(path).createDirectory();
    // A directory read as a file makes the call fail.
    EXPECT_FALSE(CommandLineTools::readFileIntoString(path, text));
    Poco::File(path).remove();
}

} // namespace
