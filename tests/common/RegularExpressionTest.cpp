/*
 * Exercises the RegularExpression wrapper over PCRE. It checks how compile and exec errors become
 * exceptions, and what match, matchBytes, split and extract report for the whole match and for
 * each group. It also checks how options are masked between compiling and matching, and how
 * substOne and subst rewrite a subject in place. Each test builds its own expression and checks
 * the returned count alongside the offsets or strings written to out-parameters.
 */
#include "RegularExpression.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace tarvo::kestrin;
using RE = RegularExpression;

namespace {

// Offset reported for a match that did not happen or for a group that took no part.
const auto npos = std::string::npos;

// Runs the action and returns the text of the RegularExpressionException it throws, or "<no
// exception>" when it returns normally; any other exception passes through to the test.
std::string messageOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const RegularExpressionException& e) {
        return e.what();
    }
    return "<no exception>";
}

} // namespace

TEST(RegularExpression, RefusedPatternThrowsWithPcreMessageAndOffset)
{
    // A compile error carries PCRE's own message and the offset in the pattern where it was found;
    // "(ab" fails at offset 3, its end.
    EXPECT_EQ("Regular expression exception occured: missing ) (at offset 3)",
              messageOf([] { RE("(ab", 0, true); }));
    // Bits above the PCRE word are the class's own flags, never compile options.
    EXPECT_NO_THROW(RE("a", RE::RE_GLOBAL | RE::RE_NO_VARS, true));
}

TEST(RegularExpression, CoreMatchReportsOffsetLengthAndGroupCount)
{
    // The result counts the filled ranges: the whole match plus the groups up to the last that
    // took part. found starts at {0, 7} so that a stale value would show.
    RE re("b(c)?(d)?", 0, true);
    RE::Match found{0, 7};
    // On "abd" the match "bd" starts at 1 with length 2, and group 2 is the last to take part, so
    // the result is 3.
    EXPECT_EQ(3, re.match("abd", 0, found));
    EXPECT_EQ(1u, found.offset);
    EXPECT_EQ(2u, found.length);
    // On "xbc" only group 1 takes part, giving 2. From offset 2 only "c" remains, so nothing
    // matches and found is reset to npos and 0.
    EXPECT_EQ(2, re.match("xbc", 0, found));
    EXPECT_EQ(0, re.match("xbc", 2, found));
    EXPECT_EQ(npos, found.offset);
    EXPECT_EQ(0u, found.length);
}

// The bytes given are the whole subject: neither a look-behind nor an anchor
// sees what stands before them, and nothing behind them is matched.
TEST(RegularExpression, MatchOverBytesSeesOnlyThoseBytes)
{
    const std::string text = "x-Ia -Ib";
    RE re("(?<!\\S)-I[a-z]", 0, true);
    RE::Match found{};
    // The four bytes "-Ia " start at index 1, so the look-behind sees no byte before the dash and
    // the match is at 0 with length 3.
    EXPECT_EQ(1, re.matchBytes(text.data() + 1, 4, found));
    EXPECT_EQ(0u, found.offset);
    EXPECT_EQ(3u, found.length);
    EXPECT_EQ(0, re.matchBytes(text.data() + 5, 2, found)) << "the subject ends before the name";
    EXPECT_EQ(npos, found.offset);
    RE anchored("^-Ib$", 0, true);
    // ^ and $ sit on the ends of the three given bytes, not on the ends of the whole string.
    EXPECT_EQ(1, anchored.matchBytes(text.data() + 5, 3, found));
}

TEST(RegularExpression, OffsetUpToLengthAllowedBeyondIsAssertion)
{
    RE re("$", 0, false);
    RE::Match found{};
    RE::MatchVec matches;
    std::string text = "keep";
    // An offset equal to the length is allowed, and "$" matches empty at 3; one past the end fails
    // a Poco assertion in all three calls instead of returning 0.
    EXPECT_EQ(1, re.match("abc", 3, found));
    EXPECT_EQ(3u, found.offset);
    EXPECT_THROW(re.match("abc", 4, found), Poco::AssertionViolationException);
    EXPECT_THROW(re.match("abc", 4, matches), Poco::AssertionViolationException);
    EXPECT_THROW(re.extract("abc", 4, text), Poco::AssertionViolationException);
}

TEST(RegularExpression, ExecErrorsBecomeExceptions)
{
    // PCRE_CASELESS is a compile option, so PCRE refuses it at match time and the exception
    // carries its message.
    EXPECT_EQ("Regular expression exception occured: bad option",
              messageOf([] { RE::Match m; RE("a", 0, true).match("a", 0, m, PCRE_CASELESS); }));

    std::string pattern;
    // Twenty-one groups exceed what one match can capture, while twenty fit and return 21 ranges:
    // the whole match plus each group.
    for (int i = 0; i < 21; ++i)
        pattern += "(a)";
    EXPECT_EQ("Regular expression exception occured: too many captured substrings",
              messageOf([&] { RE::Match m; RE(pattern, 0, true).match(std::string(21, 'a'), 0, m); }));
    RE::Match m;
    EXPECT_EQ(21, RE(pattern.substr(3), 0, true).match(std::string(20, 'a'), 0, m));

    // An exec error without its own text is reported by its PCRE number.
    EXPECT_EQ("Regular expression exception occured: PCRE error -10",
              messageOf([] { RE::Match m; RE("a", PCRE_UTF8, true).match("\xe4", 0, m); }));
}

TEST(RegularExpression, OnlyLowSixteenBitsReachAMatch)
{
    RE plain("\\w", 0, true);
    RE unicode("\\w", PCRE_UTF8 | PCRE_UCP, true);
    RE::Match found{};
    std::string text;
    // Both bytes of one UTF-8 character. Plain \w without UCP takes neither byte, so dropping
    // PCRE_UCP at match time gives 0, while the UTF-8 UCP expression takes both bytes as one
    // character.
    const std::string aUmlaut = "\xc3\xa4";
    // PCRE_UCP and RE_GLOBAL given to a match are dropped, not refused.
    EXPECT_EQ(0, plain.match(aUmlaut, 0, found, PCRE_UCP | RE::RE_GLOBAL));
    EXPECT_EQ(1, unicode.extract(aUmlaut, text, RE::RE_GLOBAL));
    EXPECT_EQ(aUmlaut, text);
}

TEST(RegularExpression, WholeRestTests)
{
    RE ab("ab", 0, true);
    // The two-argument match asks whether the pattern covers the subject from the offset to its
    // end; "ab" from 1 in "xab" does, but "abc" leaves "c" over.
    EXPECT_TRUE(ab.match("xab", 1));
    EXPECT_FALSE(ab.match("abc", 0));
    EXPECT_FALSE(ab.match("", 0));
    EXPECT_FALSE(ab.match("xab", 0)); // anchored: no later start
    // With the caller's options nothing is anchored, but the match must still
    // begin at the offset and reach the end.
    EXPECT_FALSE(ab.match("xab", 0, 0LL));
    EXPECT_TRUE(ab.match("xab", 1, 0LL));
    // An empty subject passes when the pattern may match empty.
    EXPECT_TRUE(RE("a*", 0, false).match("", 0, 0LL));
}

TEST(RegularExpression, OneOffMatchMasksOptions)
{
    // The static form compiles with the given options and passes on only those valid for a match;
    // like the two-argument member it needs the whole subject, so "abcd" fails.
    EXPECT_TRUE(RE::match("ABC", "a.c", PCRE_CASELESS));
    EXPECT_FALSE(RE::match("abcd", "a.c", 0));
    // Compile-only options must not reach the match (they would be a bad option there).
    EXPECT_TRUE(RE::match("abab", "(ab)+", PCRE_NO_AUTO_CAPTURE));
    EXPECT_TRUE(RE::match("abab", "(ab)+", PCRE_NO_AUTO_CAPTURE | PCRE_CASELESS | PCRE_ANCHORED));
    // Match-only options still count.
    EXPECT_FALSE(RE::match("", "a*", PCRE_NOTEMPTY));
    EXPECT_FALSE(RE::match("a", "^a", PCRE_NOTBOL));
}

TEST(RegularExpression, GroupMatchSplitAndExtract)
{
    RE re("(a)|(b)", 0, true);
    // The vector starts with one stale entry to show that it is replaced, not appended to.
    RE::MatchVec matches{{9, 9}};
    // "b" matches through group 2, so three ranges come back and group 1 gets npos with length 0.
    ASSERT_EQ(3, re.match("xb", 0, matches));
    ASSERT_EQ(3u, matches.size());
    EXPECT_EQ(1u, matches[0].offset);
    EXPECT_EQ(npos, matches[1].offset);
    EXPECT_EQ(0u, matches[1].length);
    EXPECT_EQ(1u, matches[2].offset);

    std::vector<std::string> strings{"old"};
    // split copies the text of each range, with an empty string for the group that took no part,
    // replacing what the vector held.
    EXPECT_EQ(3, re.split("b", 0, strings));
    EXPECT_EQ((std::vector<std::string>{"b", "", "b"}), strings);
    // No match clears both vectors and returns 0.
    EXPECT_EQ(0, re.split("zz", 0, strings));
    EXPECT_TRUE(strings.empty());
    EXPECT_EQ(0, re.match("zz", 0, matches));
    EXPECT_TRUE(matches.empty());

    std::string text = "held";
    // extract returns the range count, 2 for "a" via group 1, and copies only the whole match;
    // with no match from offset 3 it empties the string.
    EXPECT_EQ(2, re.extract("xxa", text));
    EXPECT_EQ("a", text);
    EXPECT_EQ(0, re.extract("xxa", 3, text));
    EXPECT_EQ("", text);
}

TEST(RegularExpression, SubstOneReplacementRules)
{
    struct Case {
        const char* meaning;
        const char* pattern;
        const char* subject;
        std::string::size_type offset;
        const char* replacement;
        long long options;
        const char* expected;
        std::string::size_type result;
    };
    // The result is the offset just past the inserted text: in "abc" the "b" at 1 becomes "[b]",
    // so 1 + 3 = 4. A $ followed by one digit names a group, and any other $ stays literal. npos
    // means the subject was left alone, which also happens for an empty match at the end or an
    // offset at or past the end.
    const Case cases[] = {
        {"group reference", "(b)", "abc", 0, "[$1]", 0, "a[b]c", 4},
        {"whole match is group 0", "b+", "abbc", 0, "<$0>", 0, "a<bb>c", 5},
        {"group beyond the result is empty", "(b)", "abc", 0, "[$2]", 0, "a[]c", 3},
        {"group that took no part is empty", "(a)|(b)", "b", 0, "[$1]", 0, "[]", 2},
        {"dollar and non-digit stay", "(b)", "abc", 0, "[$x]", 0, "a[$x]c", 5},
        {"one digit only", "(b)", "abc", 0, "$12", 0, "ab2c", 3},
        {"trailing dollar stays", "(b)", "abc", 0, "[$", 0, "a[$c", 3},
        {"no variables", "(b)", "abc", 0, "[$1]", RE::RE_NO_VARS, "a[$1]c", 5},
        {"only the first match", "b", "bab", 0, "X", 0, "Xab", 1},
        {"search starts at the offset", "b", "bab", 1, "X", 0, "baX", 3},
        {"no match leaves the subject", "z", "abc", 0, "X", 0, "abc", npos},
        {"offset at the end", "b", "ab", 2, "X", 0, "ab", npos},
        {"offset beyond the end", "b", "ab", 5, "X", 0, "ab", npos},
        {"empty subject", "b*", "", 0, "X", 0, "", npos},
        {"empty match at the very end", "$", "ab", 0, "X", 0, "ab", npos},
        {"empty match inside", "x*", "ab", 1, "X", 0, "aXb", 2},
    };
    // Each case compiles its own expression and copies the subject, since substOne edits the
    // subject in place.
    for (const auto& c : cases) {
        std::string subject = c.subject;
        EXPECT_EQ(c.result, RE(c.pattern, 0, true).substOne(subject, c.offset, c.replacement, c.options))
            << c.meaning;
        EXPECT_EQ(c.expected, subject) << c.meaning;
    }
}

TEST(RegularExpression, SubstCountsAndNeverRescansInsertedText)
{
    struct Case {
        const char* meaning;
        const char* pattern;
        const char* subject;
        const char* replacement;
        long long options;
        const char* expected;
        int count;
    };
    // The result counts replacements, and scanning resumes after each inserted text, so turning
    // "a" into "aa" globally ends at "aaXaa". After an empty match the scan steps one character,
    // or one whole UTF-8 sequence under (*UTF8). The empty match at the end is not replaced, so
    // "x*" on "ab" gives "-a-b" and 2.
    const Case cases[] = {
        {"global", "a", "aXa", "aa", RE::RE_GLOBAL, "aaXaa", 2},
        {"first only", "a", "aXa", "aa", 0, "aaXa", 1},
        {"nothing to replace", "q", "aXa", "aa", RE::RE_GLOBAL, "aXa", 0},
        {"global with groups", "-(\\w+)", "cc -Ia -Ib", "+$1", RE::RE_GLOBAL, "cc +Ia +Ib", 2},
        {"empty matches end", "x*", "ab", "-", RE::RE_GLOBAL, "-a-b", 2},
        {"empty matches step over UTF-8", "(*UTF8)x*", "\xc3\xa4z", "-", RE::RE_GLOBAL, "-\xc3\xa4-z", 2},
    };
    for (const auto& c : cases) {
        std::string subject = c.subject;
        EXPECT_EQ(c.count, RE(c.pattern, 0, true).subst(subject, 0, c.replacement, c.options)) << c.meaning;
        EXPECT_EQ(c.expected, subject) << c.meaning;
    }
}
