/*
 * Checks how command lines with response-file references are recognised and expanded. The
 * findRspTokens method splits a line and lists the tokens that name files. The expand method reads
 * each named file from the working directory, using the given process credentials, and splices its
 * arguments in place of the reference. The ResponseFiles fixture gives every test an empty
 * temporary directory and clears RepeatedLogLines. LogCapture collects log lines at a chosen level
 * so warnings, their counts and the debug dumps can be compared as text. The cases cover
 * encodings, the cache, size and nesting limits, permissions and regular-expression failures.
 */
#include "CommandLineExpander.h"
#include "CommandLineParser.h"
#include "CutNotices.h"
#include "RegularExpressionCommandLineExpander.h"
#include "RepeatedLogLines.h"

#include "LogCapture.h"
#include "RegularExpression.h"
#include "ResponseFileText.h"

#include <Poco/File.h>
#include <Poco/TemporaryFile.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace tarvo::kestrin;

namespace {

using Texts = std::vector<std::string>;

class ResponseFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // tempName only yields a fresh name; the directory is created on the next line so that
        // write and path have a place to put files.
        _dir = Poco::TemporaryFile::tempName();
        Poco::File(_dir).createDirectories();
        // Warnings said once a run: each test is a run of its own.
        RepeatedLogLines::clear();
    }

    // Removes recursively, so every file and subdirectory a test wrote, such as "b/x.rsp" or
    // "closed/any.rsp", goes with it.
    void TearDown() override { Poco::File(_dir).remove(true); }

    std::string path(const std::string& name) const { return _dir + "/" + name; }

    // Creates the parent directories up to the last slash first, so a name like "sub/outer.rsp"
    // works. Writing in binary keeps "\r\n", zero bytes and 16-bit units unchanged. An existing
    // file is truncated and rewritten, which some tests use to change a file between expansions.
    // Returns the full path that warnings quote.
    std::string write(const std::string& name, const std::string& bytes) const
    {
        const std::string file = path(name);
        const std::string::size_type slash = file.rfind('/');
        Poco::File(file.substr(0, slash)).createDirectories();
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }

    static std::string expand(const CommandLineExpander& expander, const std::string& commandLine,
                              const std::string& workingDirectory)
    {
        // Starts from a non-empty value, so the exact expectations in the tests show that expand
        // replaced the output rather than appending to it.
        std::string output = "stale";
        // expand is expected to succeed even when a file is missing or unreadable; such references
        // are dropped and only logged.
        EXPECT_TRUE(expander.expand(commandLine, workingDirectory, ProcessCredentials::ofThisProcess(), output));
        return output;
    }

    std::string _dir;
};

// The two prefixes most tests use: "@" glued to a name, and "--via" as a token of its own followed
// by the name.
PrefixedCommandLineExpander atAndVia()
{
    return PrefixedCommandLineExpander(std::vector<std::string>{"@", "--via"});
}

// references holds indexes into tokens, one per token that names a file. The prefix is already
// removed from the tokens, as in the recognition cases.
struct Recognised {
    bool answer;
    Texts tokens;
    std::vector<unsigned int> references;
};

Recognised recognise(const CommandLineExpander& expander, const std::string& commandLine)
{
    Recognised result;
    result.answer = expander.findRspTokens(commandLine, result.tokens, result.references);
    return result;
}

} // namespace

// Keywords compare without case, and "auto" maps to the ASCII reading. An empty word, an unknown
// word or one with a leading blank is kRspInvalid.
TEST(RspEncoding, KeywordsIgnoreCase)
{
    const std::vector<std::pair<const char*, RspEncoding>> cases = {
        {"ASCII", kRspAscii},   {"ascii", kRspAscii},     {"Ascii", kRspAscii},  {"AUTO", kRspAscii},
        {"auto", kRspAscii},    {"WINWIDE", kRspWinWide}, {"winwide", kRspWinWide}, {"WinWide", kRspWinWide},
        {"utf8", kRspInvalid},  {"", kRspInvalid},        {" ASCII", kRspInvalid},
    };
    for (const auto& [keyword, encoding] : cases)
        EXPECT_EQ(encoding, CommandLineExpander::decodeRspEncoding(keyword)) << keyword;
}

TEST(PrefixedCommandLineExpander, RecognitionRules)
{
    struct Case {
        const char* meaning;
        std::vector<std::string> prefixes;
        const char* commandLine;
        Recognised expected;
    };
    // With prefixes "@" and "--via", "x --via v @a @b" gives tokens x v a b and references {2, 3,
    // 1}. The "@" references come first in line order, then the "--via" one, so the list is
    // grouped by prefix in the order given. The answer is false, with no tokens, only when no
    // prefix occurs anywhere in the line. A standalone prefix matches in any case, as "-f" does
    // "-F", but a glued one must match exactly. When two prefixes could claim a token, the first
    // listed wins: "--via" before "@" keeps "@x.rsp" literal.
    const std::vector<Case> cases = {
        {"no candidate", {"@", "--via"}, "cc -c x.c", {false, {}, {}}},
        {"empty prefix list", {}, "cc @x", {false, {}, {}}},
        {"prefix glued to the name", {"@", "--via"}, "cc -c @opts.rsp main.c",
         {true, {"cc", "-c", "opts.rsp", "main.c"}, {2}}},
        {"prefix as a token of its own", {"@", "--via"}, "armcc --via build.via -o x.o",
         {true, {"armcc", "build.via", "-o", "x.o"}, {1}}},
        {"quoted reference", {"@", "--via"}, "cc \"@my opts.rsp\" -c x.c",
         {true, {"cc", "my opts.rsp", "-c", "x.c"}, {1}}},
        {"prefix only inside a word", {"@"}, "cc -DSEP=@ -c x.c", {true, {"cc", "-DSEP=@", "-c", "x.c"}, {}}},
        {"prefix as last token", {"@"}, "cc x.c @", {true, {"cc", "x.c"}, {}}},
        {"candidate found in any case", {"-f"}, "c166 -F list.txt", {true, {"c166", "list.txt"}, {1}}},
        {"glued prefix compares with case", {"-f"}, "c166 -Ffile", {true, {"c166", "-Ffile"}, {}}},
        {"empty prefix claims every token", {""}, "cc -c", {true, {"cc", "-c"}, {0, 1}}},
        {"a prefix inside a quoted argument names nothing", {"@"}, "cc \"-DTAG=@y\"", {true, {"cc", "-DTAG=@y"}, {}}},
        {"a name with quotes and blanks", {"@"}, "cc \"@a \\\"b\\\".rsp\"", {true, {"cc", "a \"b\".rsp"}, {1}}},
        {"an unterminated quote runs to the end", {"@"}, "cc @a \"-c x.c", {true, {"cc", "a", "-c x.c"}, {1}}},
        {"grouped by candidate", {"@", "--via"}, "x --via v @a @b", {true, {"x", "v", "a", "b"}, {2, 3, 1}}},
        {"a name is listed once", {"@", "--via"}, "armcc --via @x.rsp", {true, {"armcc", "x.rsp"}, {1}}},
        {"a name following its prefix is literal", {"--via", "@"}, "armcc --via @x.rsp",
         {true, {"armcc", "@x.rsp"}, {1}}},
    };
    // A fresh expander per case, built from that case's own prefix list.
    for (const Case& c : cases) {
        const PrefixedCommandLineExpander expander(c.prefixes);
        const Recognised actual = recognise(expander, c.commandLine);
        EXPECT_EQ(c.expected.answer, actual.answer) << c.meaning;
        EXPECT_EQ(c.expected.tokens, actual.tokens) << c.meaning;
        EXPECT_EQ(c.expected.references, actual.references) << c.meaning;
    }
}

TEST(PrefixedCommandLineExpander, TextConstructorSplitsPrefixes)
{
    // Prefixes split at commas and whitespace. A double-quoted prefix stays one entry with its
    // quotes, as "\"-f x\"" shows.
    EXPECT_EQ((Texts{"@", "--via"}), PrefixedCommandLineExpander(std::string("@, --via")).prefixes());
    EXPECT_EQ((Texts{"\"-f x\"", "@"}), PrefixedCommandLineExpander(std::string("\"-f x\"\t@\n")).prefixes());
    // Empty text, text with only separators, and an unterminated quote all throw invalid_argument
    // with the same message.
    for (const char* text : {"", " , \t", "\"unterminated"}) {
        try {
            PrefixedCommandLineExpander expander{std::string(text)};
            ADD_FAILURE() << "accepted: " << text;
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ("Specified string does not contain any prefixes", error.what());
        }
    }
}

TEST_F(ResponseFiles, WorkedExamples)
{
    write("opts.rsp", "-DNDEBUG\n-I/usr/local/include\n");
    write("build.via", "-O2\r\n-g\t-W\n");
    write("my opts.rsp", "-DQUOTED");
    const PrefixedCommandLineExpander expander = atAndVia();

    // Each token in the result is followed by one blank, hence the trailing blank. Lines in a file
    // may end in "\n" or "\r\n", and a tab also separates arguments.
    EXPECT_EQ("cc -c -DNDEBUG -I/usr/local/include main.c ", expand(expander, "cc -c @opts.rsp main.c", _dir));
    EXPECT_EQ("armcc -O2 -g -W -o x.o ", expand(expander, "armcc --via build.via -o x.o", _dir));
    EXPECT_EQ("cc -DQUOTED -c x.c ", expand(expander, "cc \"@my opts.rsp\" -c x.c", _dir));
    EXPECT_EQ("cc -DSEP=@ -c x.c ", expand(expander, "cc -DSEP=@ -c x.c", _dir));
    // No prefix occurs in this line, so it comes back exactly as given, with the double blank and
    // the tab, and with no trailing blank added.
    EXPECT_EQ("cc  -c\tx.c", expand(expander, "cc  -c\tx.c", _dir));
}

TEST_F(ResponseFiles, MissingFileDropsTheReferenceWithAWarning)
{
    testsupport::LogCapture capture("trace");
    // The missing reference is dropped while the tokens around it are kept.
    EXPECT_EQ("cc -c x.c ", expand(atAndVia(), "cc @gone.rsp -c x.c", _dir));
    ASSERT_EQ(1u, capture.messages().size());
    const Poco::Message message = capture.messages()[0];
    // The warning names the path resolved against the working directory and the errno with its
    // text.
    EXPECT_EQ("Could not open RSP file: '" + path("gone.rsp") + "'; last error: 2: No such file or directory",
              message.getText());
    EXPECT_EQ(Poco::Message::PRIO_WARNING, message.getPriority());
    EXPECT_EQ("CommandLineExpander", message.getSource());
}

TEST_F(ResponseFiles, RelativeNamesResolveAgainstTheWorkingDirectory)
{
    write("b/x.rsp", "-Dx");
    write("c.rsp", "-Dc");
    const PrefixedCommandLineExpander expander = atAndVia();
    // A trailing slash on the directory makes no difference, ".." climbs out of it, and an
    // absolute name ignores the directory even when that directory does not exist.
    EXPECT_EQ("cc -Dx ", expand(expander, "cc @x.rsp", path("b")));
    EXPECT_EQ("cc -Dx ", expand(expander, "cc @x.rsp", path("b") + "/"));
    EXPECT_EQ("cc -Dc ", expand(expander, "cc @../c.rsp", path("b")));
    EXPECT_EQ("cc -Dc ", expand(expander, "cc @" + path("c.rsp"), "/nonexistent"));
}

TEST_F(ResponseFiles, SpecialFilesAreNeverReadAndNeverBlock)
{
    const std::string fifo = path("pipe.rsp");
    // A FIFO with no writer; 0600 keeps it to the current user.
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    Poco::File(path("dir.rsp")).createDirectories();

    testsupport::LogCapture capture("trace");
    // A blocking open of a FIFO without a writer would never return.
    EXPECT_EQ("cc -c ", expand(atAndVia(), "cc @pipe.rsp -c", _dir));
    EXPECT_EQ("cc ", expand(atAndVia(), "cc @dir.rsp", _dir));
    EXPECT_EQ("cc ", expand(atAndVia(), "cc @/dev/null", _dir));
    // One line for the user's unreadable files, the others counted at the
    // run's end.
    const std::string first = "Could not open RSP file: '" + fifo + "'; last error: 22: Invalid argument";
    // At this point only the FIFO's warning has been logged; the other two failures are held back.
    EXPECT_EQ(Texts{first}, capture.texts());
    // logCounts reports the held-back failures by appending their count and the user to the first
    // line's text.
    RepeatedLogLines::logCounts();
    EXPECT_EQ((Texts{first, first + " (and 2 more like it for " + CutNotices::whose(::getuid()) + ")"}),
              capture.texts());
    RepeatedLogLines::logCounts();
    EXPECT_EQ(2u, capture.texts().size()) << "the count is said once";
}

TEST_F(ResponseFiles, AFileIsReadOnlyWhenTheProcessThatNamedItMayReadIt)
{
    // Reading on behalf of another uid needs root, because the files belong to the user running
    // the test.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to read for another user";
    const ProcessCredentials self = ProcessCredentials::ofThisProcess();
    // Someone who is neither the files' owner nor in their group.
    ProcessCredentials stranger;
    // Ids offset by 1000 from the test's own, so they match neither the files' owner nor their
    // group.
    stranger.known = true;
    stranger.realUid = stranger.effectiveUid = self.effectiveUid + 1000;
    stranger.realGid = stranger.effectiveGid = self.effectiveGid + 1000;
    ProcessCredentials member = stranger;
    // The files' group appears only among the supplementary groups, not as the effective gid.
    member.groups = {self.effectiveGid + 7, self.effectiveGid};
    // A program the stranger runs with the owner's rights.
    ProcessCredentials borrowed = stranger;
    // The expected "cc " for this reader shows that a matching effective uid alone does not grant
    // the owner's access.
    borrowed.effectiveUid = self.effectiveUid;

    const auto make = [this](const std::string& name, mode_t mode) {
        // Each file holds "-DFROM_" and the first three letters of its base name: "closed/any.rsp"
        // holds "-DFROM_any".
        const std::string file = write(name, "-DFROM_" + name.substr(name.rfind('/') + 1, 3));
        ::chmod(file.c_str(), mode);
    };
    make("own.rsp", 0600);
    make("all.rsp", 0604);
    make("grp.rsp", 0640);
    // After its file is written, the directory is closed to everyone but the owner, so the file's
    // own 0644 mode is not enough for a stranger.
    make("closed/any.rsp", 0644);
    ::chmod(path("closed").c_str(), 0700);
    ::chmod(write("nests.rsp", "@own.rsp -DNESTS").c_str(), 0604);

    struct Case {
        const char* meaning;
        ProcessCredentials reader;
        std::string commandLine;
        std::string workingDirectory;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"owner only, read by another user", stranger, "cc @own.rsp", _dir, "cc "},
        {"readable by all", stranger, "cc @all.rsp", _dir, "cc -DFROM_all "},
        {"group only, read by a non-member", stranger, "cc @grp.rsp", _dir, "cc "},
        {"group only, read by a supplementary member", member, "cc @grp.rsp", _dir, "cc -DFROM_grp "},
        {"owner only, effective owner but real stranger", borrowed, "cc @own.rsp", _dir, "cc "},
        {"readable file in a directory closed to the reader", stranger, "cc @closed/any.rsp", _dir, "cc "},
        {"ids never read", ProcessCredentials(), "cc @" + path("all.rsp"), _dir, "cc "},
        {"relative name without the process's directory", self, "cc @all.rsp", "", "cc "},
        {"the owner", self, "cc @own.rsp @closed/any.rsp", _dir, "cc -DFROM_own -DFROM_any "},
        {"a nested file closed to the reader", stranger, "cc @nests.rsp", _dir, "cc -DNESTS "},
        {"a nested file, the owner", self, "cc @nests.rsp", _dir, "cc -DFROM_own -DNESTS "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.meaning);
        // A fresh expander each time: what one reader had read must not
        // reach another through the cache either.
        const PrefixedCommandLineExpander expander = atAndVia();
        // The first expansion, as the owner, reads and caches the file. The second, as c.reader,
        // then shows that a cached file is still refused to a reader without access. Only the
        // second result is checked.
        std::string output;
        EXPECT_TRUE(expander.expand(c.commandLine, c.workingDirectory, self, output));
        EXPECT_TRUE(expander.expand(c.commandLine, c.workingDirectory, c.reader, output));
        EXPECT_EQ(c.expected, output);
    }
}

TEST_F(ResponseFiles, CacheKeysAreResolvedPathsWithCaseKept)
{
    write("one/opts.rsp", "-DONE");
    write("two/opts.rsp", "-DTWO");
    write("one/OPTS.RSP", "-DUPPER");
    const PrefixedCommandLineExpander expander = atAndVia();

    // The same name in two directories gives two entries, and "OPTS.RSP" is a third: the key is
    // the resolved path, compared with case.
    EXPECT_EQ("cc -DONE ", expand(expander, "cc @opts.rsp", path("one")));
    EXPECT_EQ("cc -DTWO ", expand(expander, "cc @opts.rsp", path("two")));
    EXPECT_EQ("cc -DUPPER ", expand(expander, "cc @OPTS.RSP", path("one")));

    // Later references to the same file come from the cache without a read.
    Poco::File(path("one/opts.rsp")).remove();
    testsupport::LogCapture capture("trace");
    // The file is gone, so "-DONE" can only come from the cache. The absolute name on the next
    // line hits the same entry, and no log line shows that no read was tried.
    EXPECT_EQ("cc -DONE ", expand(expander, "cc @opts.rsp", path("one")));
    EXPECT_EQ("cc -DONE ", expand(expander, "cc @" + path("one/opts.rsp"), "/"));
    EXPECT_TRUE(capture.texts().empty());

    // A clone shares what was cached, and keeps its own cache afterwards.
    std::unique_ptr<CommandLineExpander> clone(expander.clone());
    // The clone still yields "-DONE" with the file deleted, so it started from the original's
    // cache.
    EXPECT_EQ("cc -DONE ", expand(*clone, "cc @opts.rsp", path("one")));
}

TEST_F(ResponseFiles, FilesOfFewerThanTwoBytesStayAsNamesAndAreNotCached)
{
    write("one.rsp", "x");
    write("empty.rsp", "");
    const PrefixedCommandLineExpander expander = atAndVia();
    {
        testsupport::LogCapture capture("trace");
        // Both references leave the bare name without its prefix. Only the one-byte file logs a
        // short-read warning.
        EXPECT_EQ("cc one.rsp empty.rsp ", expand(expander, "cc @one.rsp @empty.rsp", _dir));
        EXPECT_EQ((Texts{"RSP content", "Read less then two bytes of RSP file '" + path("one.rsp") + "'",
                         "RSP content"}),
                  capture.texts());
    }
    write("one.rsp", "-DLATER");
    // The rewritten file is read afresh, which shows that the short read was not cached.
    EXPECT_EQ("cc -DLATER ", expand(expander, "cc @one.rsp", _dir));
}

TEST_F(ResponseFiles, ReadsAtMost4096BytesAndStopsAtAZeroByte)
{
    write("long.rsp", std::string(4000, 'a') + std::string(1000, 'b'));
    write("zero.rsp", std::string("-DTEN=1234") + '\0' + "-DHIDDEN");
    const PrefixedCommandLineExpander expander = atAndVia();
    testsupport::LogCapture capture("information");
    // The file is 5000 bytes, but only the first 4096 are used: 4000 'a' then 96 'b', forming one
    // argument.
    EXPECT_EQ("cc " + std::string(4000, 'a') + std::string(96, 'b') + " ", expand(expander, "cc @long.rsp", _dir));
    // Text stops at the zero byte, so "-DHIDDEN" never appears.
    EXPECT_EQ("cc -DTEN=1234 ", expand(expander, "cc @zero.rsp", _dir));
    EXPECT_TRUE(capture.texts().empty());
}

TEST_F(ResponseFiles, WideFilesAreDecodedInHostByteOrder)
{
    // Writes each 16-bit value in host byte order and appends an optional tail of raw bytes.
    const auto units = [](std::initializer_list<std::uint16_t> values, const std::string& tail = "") {
        std::string bytes;
        for (std::uint16_t value : values)
            bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
        return bytes + tail;
    };
    write("abc.rsp", units({'A', 'B', 'C'}));
    write("odd.rsp", units({'A', 'B', 'C'}, "Z"));
    write("bom.rsp", units({0xFEFF, 'x', 0x00E9}));
    write("lone.rsp", units({0xD800, 'q'}));
    PrefixedCommandLineExpander expander = atAndVia();
    expander.setRspEncoding(kRspWinWide);
    EXPECT_EQ("cc ABC ", expand(expander, "cc @abc.rsp", _dir));
    // The odd trailing byte is ignored.
    EXPECT_EQ("cc ABC ", expand(expander, "cc @odd.rsp", _dir));
    // The leading 0xFEFF unit is not dropped; it is converted to UTF-8 like the units after it.
    EXPECT_EQ("cc \xEF\xBB\xBFx\xC3\xA9 ", expand(expander, "cc @bom.rsp", _dir));
    // An unpaired surrogate and the unit after it make one invalid sequence.
    EXPECT_EQ("cc ? ", expand(expander, "cc @lone.rsp", _dir));
}

// A wide file is written for tools whose rules are not the GNU driver's: its
// text goes in split at the blanks outside double quotes, each piece as it
// stands, and a file it names is not read.
TEST_F(ResponseFiles, WideFilesGoInAsTheirTextStands)
{
    // Widens each byte to one 16-bit unit, which suits the ASCII texts used here.
    const auto wide = [](const std::string& text) {
        std::string bytes;
        for (const char c : text) {
            const std::uint16_t unit = static_cast<unsigned char>(c);
            bytes.append(reinterpret_cast<const char*>(&unit), sizeof unit);
        }
        return bytes;
    };
    write("inner.rsp", wide("/DINNER"));
    const struct {
        const char* meaning;
        const char* text;
        Texts pieces;
    } cases[] = {
        {"backslashes kept", "/IC:\\sdk\\include /DX=\\\"y\\\"", {"/IC:\\sdk\\include", "/DX=\\\"y\\\""}},
        {"double quotes kept, grouping", "/D\"A B\" 'a b'", {"/D\"A B\"", "'a", "b'"}},
        {"line ends become blanks", "/O2\r\n/Zi\r\n", {"/O2", "/Zi"}},
        {"a named file stays a name", "@inner.rsp /c", {"@inner.rsp", "/c"}},
    };
    PrefixedCommandLineExpander expander = atAndVia();
    expander.setRspEncoding(kRspWinWide);
    // Each case gets its own file, w1.rsp, w2.rsp and so on, so the cache never returns an earlier
    // case's text.
    int file = 0;
    for (const auto& c : cases) {
        const std::string name = "w" + std::to_string(++file) + ".rsp";
        write(name, wide(c.text));
        Texts expected = c.pieces;
        expected.insert(expected.begin(), "cl");
        expected.push_back("x.c");
        // The expected pieces are framed by "cl" and "x.c", then compared with the expanded line
        // split back into arguments.
        EXPECT_EQ(expected, responseFileArguments(expand(expander, "cl @" + name + " x.c", _dir))) << c.meaning;
    }
}

TEST_F(ResponseFiles, SuccessfulReadLogsContentAndBothDumps)
{
    write("d.rsp", "-Dd");
    testsupport::LogCapture capture("debug");
    EXPECT_EQ("cc -Dd ", expand(atAndVia(), "cc @d.rsp", _dir));
    const Texts texts = capture.texts();
    ASSERT_EQ(3u, texts.size());
    EXPECT_EQ("RSP content", texts[0]);
    // Only the start of each dump is compared; the dumped bytes follow it.
    EXPECT_EQ(0u, texts[1].find("RSP conent before decoding"));
    EXPECT_EQ(0u, texts[2].find("RSP conent after decoding"));
}

// Arguments come out whole, as the flat command line writes them; an empty
// one, the file's '' or the line's own, stays one.
TEST_F(ResponseFiles, ArgumentsAreReadAsTheDriverReadsThem)
{
    // A narrow file is read with single quotes, double quotes and backslash escapes. In the
    // output, an argument holding blanks, quotes or nothing is written back inside double quotes,
    // so "" stays an empty argument.
    write("quoted.rsp", "'-O2' \"-Wall\" '-DNAME=a b' -DPATH=\\\"x\\\" \"\" -c '-DC=\x01\xc2\x85'\n");
    // An ASCII control in an argument reads as a blank; U+0085 is kept.
    EXPECT_EQ("cc \"\" -O2 -Wall \"-DNAME=a b\" \"-DPATH=\\\"x\\\"\" \"\" -c \"-DC= \xc2\x85\" x.c ",
              expand(atAndVia(), "cc '' @quoted.rsp x.c", _dir));
    // The regular-expression kind leaves the "@" before the matched name as a token of its own,
    // while the file's arguments come out as with the prefix kind.
    EXPECT_EQ("cc \"\" @ -O2 -Wall \"-DNAME=a b\" \"-DPATH=\\\"x\\\"\" \"\" -c \"-DC= \xc2\x85\" x.c ",
              expand(RegularExpressionCommandLineExpander("(?<=^@)[^ ]+"), "cc '' @quoted.rsp x.c", _dir));
}

// What a line that names a file holds is data: a mark of direction inside an
// include path, or any byte that would not show, stays where it was, on the
// line and in the file alike; only showing it makes it safe.
TEST_F(ResponseFiles, ArgumentsKeepTheBytesThatWouldNotShow)
{
    // The bytes are kept as given and compared byte for byte.
    const std::string rlm = "\xe2\x80\x8f";
    const std::string kept = "\xc2\x9b\xef\xbb\xbf\xd8\x9c\xe2\x80\xae\xc0\xaf\xff";
    write("opts.rsp", "-I/rsp/a" + rlm + "b\n'-DK=" + kept + "'\n");
    const std::string line = "cc -I/src/\xd7\xa9\xd7\x9c" + rlm + "inc @opts.rsp -DL=" + kept + " -c x.c";
    const std::string expanded = expand(atAndVia(), line, _dir);
    EXPECT_EQ("cc -I/src/\xd7\xa9\xd7\x9c" + rlm + "inc -I/rsp/a" + rlm + "b -DK=" + kept + " -DL=" + kept +
                  " -c x.c ",
              expanded);

    // Parsing the expanded line back shows that the includes and definitions from both the line
    // and the file keep every byte.
    CommandLineParser parser(std::make_shared<TTraits>());
    parser.traits->definitionsPrefixes = {"-D"};
    parser.traits->includePrefixes = {"-I"};
    parser.traits->sourceExtensions = {"c"};
    parser.traits->switchPrefixes = {"-"};
    EXPECT_TRUE(parser.parse(expanded));
    EXPECT_EQ((Texts{"/src/\xd7\xa9\xd7\x9c" + rlm + "inc", "/rsp/a" + rlm + "b"}), parser.includes);
    EXPECT_EQ((Texts{"K=" + kept, "L=" + kept}), parser.defines);
}

TEST_F(ResponseFiles, NestedFilesAreExpandedFromTheProcesssDirectory)
{
    write("inner.rsp", "-DTOP");
    write("sub/inner.rsp", "-DBESIDE_OUTER");
    write("sub/outer.rsp", "-DA @inner.rsp '@sub/last.rsp' --via sub/via.rsp --via\n");
    write("sub/last.rsp", "-DLAST");
    write("sub/via.rsp", "-DVIA");
    testsupport::LogCapture capture("information");
    // The "@inner.rsp" inside sub/outer.rsp reads _dir/inner.rsp ("-DTOP"), not the one beside it.
    // A single-quoted reference is still followed. The "--via" at the end, with no name after it,
    // is dropped, and no warning is logged.
    EXPECT_EQ("cc -DA -DTOP -DLAST -DVIA x.c ", expand(atAndVia(), "cc @sub/outer.rsp x.c", _dir));
    EXPECT_TRUE(capture.texts().empty());

    write("regexp.rsp", "-DR @inner.rsp");
    // On the line the regular expression leaves its "@" token, but the reference inside the file
    // is replaced with nothing left over.
    EXPECT_EQ("cc @ -DR -DTOP ", expand(RegularExpressionCommandLineExpander("(?<=@)[^ ]+"), "cc @regexp.rsp", _dir));
}

TEST_F(ResponseFiles, ALoopIsOneWarningAndNestingIsBounded)
{
    write("a.rsp", "-DA @a.rsp @b.rsp");
    write("b.rsp", "@a.rsp -DB @a.rsp");
    {
        testsupport::LogCapture capture("information");
        // a.rsp names itself and b.rsp, and b.rsp names a.rsp twice. Each file is read once and
        // the loop is reported by one warning.
        EXPECT_EQ("cc -DA -DB ", expand(atAndVia(), "cc @a.rsp", _dir));
        EXPECT_EQ((Texts{"RSP file '" + path("a.rsp") + "' is named again inside '" + path("a.rsp") +
                         "'; not read again"}),
                  capture.texts());
    }

    // Ten files, each naming the next: the first eight are read.
    for (int level = 0; level < 10; ++level)
        write("d" + std::to_string(level) + ".rsp",
              "-DL" + std::to_string(level) + " @d" + std::to_string(level + 1) + ".rsp");
    {
        testsupport::LogCapture capture("information");
        // d0 through d7 are read; d8, named inside d7, would be the ninth level and is refused.
        EXPECT_EQ("cc -DL0 -DL1 -DL2 -DL3 -DL4 -DL5 -DL6 -DL7 ", expand(atAndVia(), "cc @d0.rsp", _dir));
        EXPECT_EQ((Texts{"RSP files nested more than 8 deep; '" + path("d8.rsp") + "' not read"}), capture.texts());
    }

    // One file named over and over: no loop, but the line's count of files ends it.
    std::string many;
    for (int i = 0; i < 300; ++i)
        many += "@y.rsp ";
    write("many.rsp", many);
    write("y.rsp", "-DY");
    {
        testsupport::LogCapture capture("information");
        const std::string output = expand(atAndVia(), "cc @many.rsp", _dir);
        std::string expected = "cc";
        // many.rsp itself counts toward kRspFilesPerLine, so one fewer "-DY" than the limit is
        // expected, and the remaining references are dropped with one warning.
        for (std::size_t i = 1; i < CommandLineExpander::kRspFilesPerLine; ++i)
            expected += " -DY";
        EXPECT_EQ(expected + " ", output);
        ASSERT_EQ(1u, capture.texts().size());
        EXPECT_EQ(0u, capture.texts()[0].find("RSP files of one command line passed 256 files or 131072 bytes"));
    }
}

TEST_F(ResponseFiles, RegularExpressionKindTakesEachWholeMatchAsAName)
{
    write("opts.rsp", "-DR");
    const RegularExpressionCommandLineExpander expander("(?<=@)[^ ]+");
    // Each whole match is a name. The "@" before it stays a token, and "a b" is written back
    // quoted.
    EXPECT_EQ("cc @ -DR -c \"a b\" ", expand(expander, "cc @opts.rsp -c \"a b\"", _dir));
    // No match leaves the line unchanged.
    EXPECT_EQ("cc  -c", expand(expander, "cc  -c", _dir));

    std::vector<std::string> tokens{"kept"};
    std::vector<unsigned int> references{7};
    // findRspTokens appends to the vectors it is given. With "kept" already at index 0, names "a"
    // and "b" land at indexes 3 and 6, after the existing reference 7.
    EXPECT_TRUE(expander.findRspTokens("x @a y @b", tokens, references));
    EXPECT_EQ((Texts{"kept", "x", "@", "a", "y", "@", "b"}), tokens);
    EXPECT_EQ((std::vector<unsigned int>{7, 3, 6}), references);

    std::unique_ptr<CommandLineExpander> clone(expander.clone());
    EXPECT_EQ("cc @ -DR ", expand(*clone, "cc @opts.rsp", _dir));
}

TEST_F(ResponseFiles, RegularExpressionKindFailures)
{
    const RegularExpressionCommandLineExpander broken("(");
    std::string output;
    // The pattern is compiled only when it is used, so a bad pattern surfaces as a throw from
    // expand.
    EXPECT_THROW(broken.expand("cc @x", _dir, ProcessCredentials::ofThisProcess(), output), RegularExpressionException);

    // A pattern that also matches the empty text must still come to an end.
    const RegularExpressionCommandLineExpander emptyMatches("x*");
    // Empty matches are skipped. Only "xx" becomes a reference, at index 1, and "abc", with no
    // non-empty match, answers false.
    const Recognised found = recognise(emptyMatches, "a xx b");
    EXPECT_TRUE(found.answer);
    EXPECT_EQ((Texts{"a", "xx", "b"}), found.tokens);
    EXPECT_EQ((std::vector<unsigned int>{1}), found.references);
    EXPECT_FALSE(recognise(emptyMatches, "abc").answer);

    // Matching errors end the recognition with what was found so far.
    const RegularExpressionCommandLineExpander utf8Only("(*UTF8)@\\S+");
    testsupport::LogCapture capture("trace");
    // The byte that is not valid UTF-8 makes matching fail in the pattern's UTF-8 mode. The answer
    // is false and one log line carries the error.
    const Recognised partial = recognise(utf8Only, "cc @a \xff");
    EXPECT_FALSE(partial.answer);
    ASSERT_EQ(1u, capture.texts().size());
    EXPECT_EQ("RegExp error in RegularExpressionCommandLineExpander::findRspTokens: 'Regular expression exception "
              "occured: PCRE error -10'",
              capture.texts()[0]);
}
