/*
 * Pins the observable results of the KsUtils string, Unicode, formatting, path and tokenizing
 * helpers, mostly as tables of input and expected output. Each table row streams its meaning into
 * the failure message. The Unicode tests set the rules for what may reach a terminal: control,
 * format and reordering characters are replaced, and stray bytes are read as Latin-1. Output must
 * always be valid UTF-8 and must come out unchanged when filtered again. Tests that change process
 * state handle it in one of two ways. Time zone and working directory are restored before the
 * assertions, and the locale test runs in a child process.
 */
#include "KsUtils.h"
#include "LogCapture.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include <unistd.h>

using namespace tarvo::kestrin::core::utils;

namespace {

using Tokens = std::vector<std::string>;

// Each row gives the text and set, then the results of trim, trimLeft and trimRight. Text made
// only of set characters comes back whole rather than empty, and an empty set removes nothing. The
// set is a group of single characters, so "*\"" strips any mix of * and quote from each end.
TEST(KsUtilsTrim, KeepsTextMadeOnlyOfTheSetUnchanged)
{
    struct Case {
        const char* meaning;
        std::string text, set, both, left, right;
    };
    const Case cases[] = {
        {"blank on each side", " a b ", " ", "a b", "a b ", " a b"},
        {"only characters of the set", "   ", " ", "   ", "   ", "   "},
        {"empty text", "", " ", "", "", ""},
        {"empty set", " a ", "", " a ", " a ", " a "},
        {"several characters, runs", "*\"x\"**", "*\"", "x", "x\"**", "*\"x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.both, trim(c.text, c.set)) << c.meaning;
        EXPECT_EQ(c.left, trimLeft(c.text, c.set)) << c.meaning;
        EXPECT_EQ(c.right, trimRight(c.text, c.set)) << c.meaning;
    }
}

TEST(KsUtilsAffixes, PrefixAndSuffixTests)
{
    // An empty affix matches any text, and an affix longer than the text never matches.
    // endsWith("abcbc", "bc") looks only at the final characters.
    EXPECT_TRUE(startsWith("abc", ""));
    EXPECT_TRUE(startsWith("abc", "ab"));
    EXPECT_FALSE(startsWith("ab", "abc"));
    EXPECT_FALSE(startsWith("xabc", "abc"));
    EXPECT_TRUE(endsWith("abc", "bc"));
    EXPECT_TRUE(endsWith("abcbc", "bc"));
    EXPECT_TRUE(endsWith("abc", ""));
    EXPECT_FALSE(endsWith("bc", "abc"));
    EXPECT_FALSE(endsWith("", "x"));
    EXPECT_FALSE(endsWith("abcx", "bc"));
}

TEST(KsUtilsWideText, OneWideCharacterPerUtf16CodeUnit)
{
    const std::string utf8 = "a\xC3\xA9\xF0\x9F\x98\x80"; // a, e acute, U+1F600
    const std::wstring wide = UTF8ToUTF16(utf8);
    // U+1F600 lies above U+FFFF, so it becomes two units. 0x1F600 - 0x10000 = 0xF600. The high
    // unit is 0xD800 + (0xF600 >> 10) = 0xD83D, and the low unit is 0xDC00 + (0xF600 & 0x3FF) =
    // 0xDE00. The result is four units in all.
    ASSERT_EQ(4u, wide.size());
    EXPECT_EQ(L'a', wide[0]);
    EXPECT_EQ(0xE9, wide[1]);
    EXPECT_EQ(0xD83D, wide[2]);
    EXPECT_EQ(0xDE00, wide[3]);
    EXPECT_EQ(utf8, UTF16ToUTF8(wide));
    EXPECT_EQ("", UTF16ToUTF8(L""));
}

TEST(KsUtilsWideText, MalformedUnitsBecomeReplacementCharactersWithoutLosingOthers)
{
    const std::wstring wide = {wchar_t(0xD800), L'a', wchar_t(0x110000), L'b'};
    // The unpaired high surrogate and the value above U+10FFFF each become one U+FFFD, and the a
    // and b beside them survive.
    EXPECT_EQ("\xEF\xBF\xBD" "a" "\xEF\xBF\xBD" "b", UTF16ToUTF8(wide));
}

TEST(KsUtilsControlCharacters, AreReplacedInPlace)
{
    std::string text = "a\tb\rc\nd";
    // Tab, CR, LF, NUL and DEL each become the given character in place, so the length stays the
    // same.
    convertToShownUtf8(text, ' ');
    EXPECT_EQ("a b c d", text);
    std::string zeros("x\0y\x7f", 4);
    convertToShownUtf8(zeros, '_');
    EXPECT_EQ("x_y_", zeros);
}

// A terminal takes U+009B, and the byte 0x9B alone, for the start of an
// escape sequence, as it does ESC [.
TEST(KsUtilsControlCharacters, C1ControlsAreReplacedAsC0OnesAndOtherTextIsKept)
{
    const struct {
        const char* meaning;
        std::string text;
        std::string filtered;
    } cases[] = {
        {"U+009B in UTF-8", "a\xc2\x9b" "31mb", "a?31mb"},
        {"U+0080 and U+009F, the ends of C1", "\xc2\x80\xc2\x9f", "??"},
        {"raw 0x9B byte", "a\x9b" "31mb", "a?31mb"},
        {"a sequence broken off", "\xe2\x82" "x", "\xc3\xa2?x"},
        {"U+00A0 and beyond are text", "\xc2\xa0\xc5\x9b\xe2\x82\xac\xf0\x9f\x98\x80", "\xc2\xa0\xc5\x9b\xe2\x82\xac\xf0\x9f\x98\x80"},
        {"Latin-1 bytes outside C1", "caf\xe9 \xa0", "caf\xc3\xa9 \xc2\xa0"},
        {"C1 continuation inside a valid sequence", "\xe2\x80\x9c", "\xe2\x80\x9c"},
    };
    // A stray byte is read as its Latin-1 character. So the cut-off E2 82 gives C3 A2, and the
    // lone 82 falls in C1 and becomes '?'. A continuation byte inside a well-formed sequence is
    // never treated as a C1 control.
    for (const auto& c : cases) {
        std::string text = c.text;
        convertToShownUtf8(text, '?');
        EXPECT_EQ(c.filtered, text) << c.meaning;
    }
}

// A right-to-left override makes "gcc\u202E1.2" show its end first: a line
// would read otherwise than it holds. The neighbours of each range are text.
TEST(KsUtilsControlCharacters, CharactersThatReorderTextAreReplacedAsControlsAre)
{
    const struct {
        const char* meaning;
        std::string text;
        std::string filtered;
    } cases[] = {
        {"U+202E right-to-left override", "gcc\xe2\x80\xae" "21.3", "gcc?21.3"},
        {"U+202A and U+202D, the other embeddings and overrides", "\xe2\x80\xaa" "a\xe2\x80\xad", "?a?"},
        {"U+200E and U+200F, the marks", "\xe2\x80\x8e" "x\xe2\x80\x8f", "?x?"},
        {"U+2066 to U+2069, the isolates", "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "????"},
        {"U+200A and U+2010 beside the marks", "\xe2\x80\x8a\xe2\x80\x90", "\xe2\x80\x8a\xe2\x80\x90"},
        {"U+2027 and U+202F beside the overrides", "\xe2\x80\xa7\xe2\x80\xaf", "\xe2\x80\xa7\xe2\x80\xaf"},
        {"U+2065 and U+2070 beside the isolates", "\xe2\x81\xa5\xe2\x81\xb0", "\xe2\x81\xa5\xe2\x81\xb0"},
    };
    // printable, given no replacement, yields the same '?' text that convertToShownUtf8 writes
    // into its argument.
    for (const auto& c : cases) {
        std::string text = c.text;
        convertToShownUtf8(text, '?');
        EXPECT_EQ(c.filtered, text) << c.meaning;
        EXPECT_EQ(c.filtered, printable(c.text)) << c.meaning;
    }
}

// Characters that show nothing of their own yet reorder, join, split or hide
// text: every format character (Cf), whose runs are checked at both ends
// with a neighbour outside, and the line and paragraph separators.
TEST(KsUtilsControlCharacters, EveryFormatCharacterAndTheSeparatorsAreHidden)
{
    // Hidden code points are listed with their neighbours just outside each range. A hidden one
    // must become "?" between a and b, and any other must pass through printable unchanged.
    const struct {
        unsigned long codePoint;
        bool hidden;
    } cases[] = {
        {0x1F, true},     {0x20, false},    {0x7E, false},    {0x7F, true},     {0x9F, true},
        {0xA0, false},    {0xAC, false},    {0xAD, true},     {0xAE, false},    {0x5FF, false},
        {0x600, true},    {0x605, true},    {0x606, false},   {0x61B, false},   {0x61C, true},
        {0x61D, false},   {0x6DD, true},    {0x70F, true},    {0x88F, false},   {0x890, true},
        {0x891, true},    {0x892, false},   {0x8E2, true},    {0x180E, true},   {0x180F, false},
        {0x200A, false},  {0x200B, true},   {0x200C, false},  {0x200D, false},  {0x200E, true},
        {0x200F, true},   {0x2010, false},  {0x2027, false},
        {0x2028, true},   {0x2029, true},   {0x202A, true},   {0x202E, true},   {0x202F, false},
        {0x205F, false},  {0x2060, true},   {0x2064, true},   {0x2065, false},  {0x2066, true},
        {0x206F, true},   {0x2070, false},  {0xFEFE, false},  {0xFEFF, true},   {0xFF00, false},
        {0xFFF8, false},  {0xFFF9, true},   {0xFFFB, true},   {0xFFFC, false},  {0xFFFD, false},
        {0x110BC, false}, {0x110BD, true},  {0x110BE, false}, {0x110CD, true},  {0x1342F, false},
        {0x13430, true},  {0x1343F, true},  {0x13440, false}, {0x1BC9F, false}, {0x1BCA0, true},
        {0x1BCA3, true},  {0x1BCA4, false}, {0x1D172, false}, {0x1D173, true},  {0x1D17A, true},
        {0x1D17B, false}, {0xE0000, false}, {0xE0001, true},  {0xE0002, false}, {0xE001F, false},
        {0xE0020, true},  {0xE0041, true},  {0xE007F, true},  {0xE0080, false}, {0x10FFFF, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.hidden, isHiddenCharacter(c.codePoint)) << std::hex << c.codePoint;
        // Code points above U+FFFF are split into a surrogate pair by hand. For 0x1D173, 0xD173 >>
        // 10 is 0x34, giving 0xD834, and 0x1D173 & 0x3FF is 0x173, giving 0xDD73.
        const std::string text = UTF16ToUTF8(c.codePoint > 0xFFFF
            ? std::wstring{wchar_t(0xD800 + ((c.codePoint - 0x10000) >> 10)), wchar_t(0xDC00 + (c.codePoint & 0x3FF))}
            : std::wstring{wchar_t(c.codePoint)});
        EXPECT_EQ(c.hidden ? "a?b" : "a" + text + "b", printable("a" + text + "b")) << std::hex << c.codePoint;
    }
}

// What is shown is always UTF-8, the same on every host: each byte that is
// no part of well-formed UTF-8 is the Latin-1 character of its number, but a
// C1 one or U+00AD, hidden as the characters are. A format that escapes tabs
// and line breaks keeps them; every other control goes.
TEST(KsUtilsControlCharacters, StrayBytesShowAsTheLatin1CharactersTheyStandFor)
{
    const struct {
        const char* meaning;
        std::string text;
        std::string shown;
    } cases[] = {
        {"a Latin-1 name", "M\xfcller & S\xf6hne", "M\xc3\xbcller & S\xc3\xb6hne"},
        {"overlong slash", "/\xc0\xaf/", "/\xc3\x80\xc2\xaf/"},
        {"overlong in three bytes", "\xe0\x80\xaf", "\xc3\xa0?\xc2\xaf"},
        {"encoded surrogate", "\xed\xa0\x80", "\xc3\xad\xc2\xa0?"},
        {"five-byte form", "\xf8\x88\x80\x80\x80", "\xc3\xb8????"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\xc3\xb4???"},
        {"stray lead before a letter", "\xc3" "A", "\xc3\x83" "A"},
        {"lead bytes that never start a sequence", "\xfe\xff", "\xc3\xbe\xc3\xbf"},
        {"stray continuation in C1", "a\x80" "b", "a?b"},
        {"stray soft hyphen", "a\xad" "b", "a?b"},
        {"four-byte sequence cut short twice", "\xf0\x9f\x98\xf0\x9f", "\xc3\xb0??\xc3\xb0?"},
        {"well-formed text beside them", "\xc3\xa9\xe2\x82" "A\xf0\x9f\x98\x80",
         "\xc3\xa9\xc3\xa2?A\xf0\x9f\x98\x80"},
        {"the joiners of a Persian name and an emoji sequence",
         "\xd9\x85\xe2\x80\x8c\xd8\xb4 \xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb",
         "\xd9\x85\xe2\x80\x8c\xd8\xb4 \xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb"},
    };
    // No row holds a tab or line break, so each must come out the same with and without kKept.
    for (const auto& c : cases) {
        EXPECT_EQ(c.shown, printable(c.text)) << c.meaning;
        EXPECT_EQ(c.shown, printable(c.text, TabsAndLineBreaks::kKept)) << c.meaning;
    }
    // By default tab, CR, LF and ESC all become '?'; with kKept only ESC does.
    EXPECT_EQ("a?b?c?d?e", printable("a\tb\rc\nd\x1b" "e"));
    EXPECT_EQ("a\tb\rc\nd?e", printable("a\tb\rc\nd\x1b" "e", TabsAndLineBreaks::kKept));

    // Any mix of the bytes that start, continue or break sequences.
    const unsigned char bytes[] = {0x00, 0x1B, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xAD, 0xBF, 0xC0,
                                   0xC1, 0xC2, 0xDF, 0xE0, 0xE2, 0xED, 0xEF, 0xF0, 0xF3, 0xF4, 0xF5, 0xFF};
    std::string text(4, ' ');
    for (unsigned char a : bytes)
        for (unsigned char b : bytes)
            for (unsigned char c : bytes)
                for (unsigned char d : bytes) {
                    text = {char(a), char(b), char(c), char(d)};
                    const std::string shown = printable(text);
                    ASSERT_TRUE(isValidUtf8(shown)) << ::testing::PrintToString(text);
                    ASSERT_EQ(shown, printable(shown)) << ::testing::PrintToString(text);
                }
}

// Data keeps its bytes: only ASCII controls read as the blanks they stand for.
TEST(KsUtilsControlCharacters, BlankingAsciiControlsKeepsEveryOtherByte)
{
    const char bytes[] = "a\tb\nc\0d\x7f" "e\xc2\x9b\xe2\x80\x8f\xff\xc0\xaf";
    // sizeof counts the array's closing NUL, so subtracting one keeps the embedded NUL at index 5
    // and drops only the terminator.
    std::string text(bytes, sizeof bytes - 1);
    blankAsciiControls(text);
    // Tab, LF, NUL and DEL become blanks, while the C1 sequence, the mark and the stray bytes stay
    // byte for byte.
    EXPECT_EQ(std::string("a b c d e\xc2\x9b\xe2\x80\x8f\xff\xc0\xaf"), text);
}

// Only the bytes that are no part of well-formed UTF-8 are repaired; what
// printable makes of hidden characters is left to the writer's escapes.
TEST(KsUtilsUtf8, ValidityFollowsTheEncodingRulesAndRepairChangesOnlyStrayBytes)
{
    // Controls and an override count as well-formed, so validity says nothing about whether text
    // is fit to show. Repair rewrites only stray bytes, following the same Latin-1 rule as
    // printable.
    const struct {
        const char* meaning;
        std::string text;
        bool valid;
        std::string repaired;
    } cases[] = {
        {"ASCII and empty", "", true, ""},
        {"two, three and four bytes", "\xc5\x9d \xe2\x82\xac \xf0\x9f\x98\x80", true,
         "\xc5\x9d \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"controls and an override are well-formed", "a\x1b[1m\xe2\x80\xae\t", true, "a\x1b[1m\xe2\x80\xae\t"},
        {"Latin-1 byte", "S\xf6hne", false, "S\xc3\xb6hne"},
        {"stray continuation", "\x80", false, "?"},
        {"stray soft hyphen", "\xad", false, "\xc2\xad"},
        {"truncated at the end", "a\xe2\x82", false, "a\xc3\xa2?"},
        {"overlong", "\xc0\xaf", false, "\xc3\x80\xc2\xaf"},
        {"surrogate", "\xed\xa0\x80", false, "\xc3\xad\xc2\xa0?"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", false, "\xc3\xb4???"},
        {"lead without continuation", "\xc5 x", false, "\xc3\x85 x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.valid, isValidUtf8(c.text)) << c.meaning;
        EXPECT_EQ(c.repaired, repairedUtf8(c.text)) << c.meaning;
        // Whatever the input, repairing must give text that isValidUtf8 accepts.
        EXPECT_TRUE(isValidUtf8(repairedUtf8(c.text))) << c.meaning;
    }
}

TEST(KsUtilsControlCharactersDeathTest, UnknownEnvironmentLocaleFallsBackToClassic)
{
    // The locale is made once per process: run in a fresh one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child sets an unknown LC_ALL before its first conversion and converts twice. Exit code 0
    // requires both calls to return and the tab to have become a blank.
    EXPECT_EXIT(
        {
            ::setenv("LC_ALL", "xx_XX.no-such-locale", 1);
            std::string text = "a\tb";
            convertToShownUtf8(text, ' ');
            convertToShownUtf8(text, ' ');
            std::exit(text == "a b" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Sizes and times as the README gives them; a size is cut to its decimal,
// never rounded up to what was not there.
TEST(KsUtilsUnits, SizesAndTimesReadAsAPersonWritesThem)
{
    // Units step by 1024 and stop at GiB, so 3 << 40 stays 3072 GiB. An exact multiple drops the
    // decimal. 1025 bytes is 1.0009 KiB, cut to "1.0 KiB", and 67108250 bytes is 63.9994 MiB, cut
    // to "63.9 MiB".
    const struct {
        std::uint64_t bytes;
        const char* text;
    } sizes[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {1023, "1023 bytes"},
        {1024, "1 KiB"},
        {1536, "1.5 KiB"},
        {1025, "1.0 KiB"},
        {128 * 1024, "128 KiB"},
        {1024 * 1024 - 1, "1023.9 KiB"},
        {64 << 20, "64 MiB"},
        {67108250, "63.9 MiB"},
        {std::uint64_t(1) << 30, "1 GiB"},
        {std::uint64_t(3) << 40, "3072 GiB"},
    };
    for (const auto& c : sizes)
        EXPECT_EQ(c.text, sizeText(c.bytes)) << c.bytes;
    const struct {
        long long millis;
        const char* text;
    } times[] = {
        {0, "0 s"}, {250, "250 ms"}, {999, "999 ms"}, {1000, "1 s"}, {1500, "1.5 s"}, {1250, "1250 ms"},
        {5000, "5 s"}, {30000, "30 s"},
    };
    for (const auto& c : times)
        EXPECT_EQ(c.text, durationText(std::chrono::milliseconds(c.millis))) << c.millis;
}

TEST(KsUtilsExeNames, WindowsNamesAreLoweredOnlyInAscii)
{
    std::string out = "old";
    // Only ASCII letters are lowered: the byte C4 passes through unchanged, and out's previous
    // value is replaced, not appended to.
    prepareWin32ExeName("CL.EXE\xC4", out);
    EXPECT_EQ("cl.exe\xC4", out);
    EXPECT_EQ("CC.exe", removeExeExtensionIfWin32("CC.exe"));
    bool used = true;
    std::string ascii = "keep";
    // With both lengths zero the conversion returns false and leaves ascii as it was.
    EXPECT_FALSE(convertWideToAscii(L"x", 0, 0, ascii, &used, "?"));
    EXPECT_EQ("keep", ascii);
}

TEST(KsUtilsTimeStamp, IsUtcAndBounded)
{
    // A zone five hours away from UTC tells UTC from local time.
    const char* savedZone = std::getenv("TZ");
    const std::string saved = savedZone ? savedZone : "";
    ::setenv("TZ", "XST-5", 1);
    ::tzset();
    const auto hourOf = [](std::time_t t) {
        std::tm utc = {};
        ::gmtime_r(&t, &utc);
        return utc.tm_hour;
    };
    // The clock is read before and after the stamp, so a change of hour between the calls still
    // matches one of them. TZ is restored before any assertion, so a failure cannot carry the test
    // zone into later tests.
    const std::time_t before = std::time(nullptr);
    const std::string stamp = getTimeStamp("%H:%M:%S");
    const std::time_t after = std::time(nullptr);
    if (savedZone)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();

    // "%H:%M:%S" always yields eight characters.
    ASSERT_EQ(8u, stamp.size());
    const int hour = std::stoi(stamp.substr(0, 2));
    EXPECT_TRUE(hour == hourOf(before) || hour == hourOf(after)) << stamp;
    // At most 62 characters fit; a longer result is refused, never read past the buffer.
    EXPECT_EQ(std::string(62, 'x'), getTimeStamp(std::string(62, 'x')));
    EXPECT_EQ("", getTimeStamp(std::string(70, 'x')));
}

TEST(KsUtilsPaths, ExistenceJoinAndHome)
{
    Poco::TemporaryFile dir;
    dir.createDirectories();
    EXPECT_TRUE(pathsExists(dir.path()));
    EXPECT_FALSE(pathsExists(dir.path() + "/missing"));
    EXPECT_FALSE(pathsExists(""));
    // joinPath puts one slash between the parts. getHomeDir ends in a slash, which the home row of
    // the file-name test relies on.
    EXPECT_EQ("/a/b/c/d.txt", joinPath("/a/b", "c/d.txt"));
    const std::string home = getHomeDir();
    ASSERT_FALSE(home.empty());
    EXPECT_EQ('/', home.back());
}

TEST(KsUtilsPaths, WorkDirOfFullBufferLengthIsEmpty)
{
    const std::string original = getWorkDir();
    ASSERT_FALSE(original.empty());
    Poco::TemporaryFile base;
    std::string deep = base.path();
    // Components of 100 characters are added until the path reaches at least 2048 characters.
    // getWorkDir must return an empty string inside it, and the original directory must be
    // restored before the checks.
    while (deep.size() < 2048)
        deep += "/" + std::string(100, 'd');
    Poco::File(deep).createDirectories();
    ASSERT_EQ(0, ::chdir(deep.c_str()));
    const std::string inDeep = getWorkDir();
    ASSERT_EQ(0, ::chdir(original.c_str()));
    EXPECT_EQ("", inDeep);
    EXPECT_EQ(original, getWorkDir());
    base.remove(true);
}

TEST(KsUtilsFileName, ComposesDirectoryNameStampAndExtension)
{
    struct Case {
        const char* meaning;
        std::string name, extension;
        bool usePrefix;
        std::string directory, expected;
    };
    const std::string home = getHomeDir();
    // When usePrefix is false the directory is ignored, and an empty name gives an empty result. A
    // missing slash after the directory is added, and an empty directory falls back to the home
    // directory. The stamp flag is false, so "_%Y" never appears.
    const Case cases[] = {
        {"plain name with extension", "KS_Report", "txt", false, "", "KS_Report.txt"},
        {"empty name stays empty", "", "txt", false, "", ""},
        {"no extension", "r", "", false, "/d", "r"},
        {"directory with slash", "r", "", true, "/tmp/", "/tmp/r"},
        {"directory without slash", "r", "log", true, "/tmp", "/tmp/r.log"},
        {"empty directory: home", "r", "txt", true, "", home + "r.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, createFileName(c.name, c.extension, c.usePrefix, c.directory, false, "_%Y")) << c.meaning;

    // With the stamp flag on, the expanded format sits between the name and the extension.
    const std::string stamped =
        createFileName("KS_Report", "txt", true, "/export/home/u/work", true, "_%Y-%m-%d_%H-%M");
    EXPECT_TRUE(std::regex_match(stamped,
                                 std::regex("/export/home/u/work/KS_Report_\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d\\.txt")))
        << stamped;
}

TEST(KsUtilsTokenize, SplitsWordsAndQuotedRuns)
{
    struct Case {
        const char* meaning;
        std::string text;
        Tokens expected;
    };
    // A quoted run is one token that keeps its quotes and blanks. A quote starts a new token even
    // in mid-word. A run with no closing quote is dropped together with the rest of the text.
    const Case cases[] = {
        {"separators in a row", "-I/usr/include   -DA=1", {"-I/usr/include", "-DA=1"}},
        {"quoted run keeps quotes and blanks", "'a b' c", {"'a b'", "c"}},
        {"unterminated quote dropped", "x 'y z", {"x"}},
        {"separators only", " \t \t", {}},
        {"empty text", "", {}},
        {"word right after closing quote", "'a b'c", {"'a b'", "c"}},
        {"quote inside a word splits it", "-DX='a b'", {"-DX=", "'a b'"}},
        {"tab separates", "a\tb", {"a", "b"}},
        {"empty quoted run", "''", {"''"}},
    };
    for (const auto& c : cases) {
        Tokens tokens;
        tokenizeStringV2(c.text, '\'', tokens, " \t");
        EXPECT_EQ(c.expected, tokens) << c.meaning;
    }
}

TEST(KsUtilsTokenize, AppendsAndSeparatorWinsOverQuote)
{
    // Tokens are appended to what the vector already holds.
    Tokens tokens = {"kept"};
    tokenizeStringV2("a,b", '"', tokens, ",");
    EXPECT_EQ((Tokens{"kept", "a", "b"}), tokens);

    Tokens separatorQuote;
    // The quote character is also a separator here, so it splits, and the double quote in b"c is
    // plain text.
    tokenizeStringV2("a,b\"c", ',', separatorQuote, ",");
    EXPECT_EQ((Tokens{"a", "b\"c"}), separatorQuote);
}

TEST(KsUtilsTokenize, ObsoleteFormSplitsAtWhiteSpaceAndCommaAndWarns)
{
    testsupport::LogCapture capture("warning");
    Tokens tokens;
    // The obsolete form splits at tab, newline, vertical tab and comma as well as space, keeps a
    // quoted run whole, and logs this warning.
    tokenizeString("a,b\tc\n\"d e\"\vf", '"', tokens);
    EXPECT_EQ((Tokens{"a", "b", "c", "\"d e\"", "f"}), tokens);
    EXPECT_TRUE(capture.contains("Obsolete version of this function used. Please use tokenizeStringV2 instead"));
}

TEST(KsUtilsToString, WritesDecimal)
{
    EXPECT_EQ("-42", to_string(-42));
    EXPECT_EQ("0", to_string(0));
    // Negative values keep their sign, down to -(2^63 - 1).
    EXPECT_EQ("-9223372036854775807", to_string(-9223372036854775807LL));
}

} // namespace
