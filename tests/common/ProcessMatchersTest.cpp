/*
 * Checks the three process matchers against a ToolProcessInformation built from an executable
 * name. NamesArrayMatcher compares whole names from a list. NamePatternMatcher turns a text with
 * leading or trailing stars into a starts-with, ends-with, contains or exact test.
 * RegularExpressionMatchPredicate searches the name with a pattern. Each test also pins the
 * priority a matcher reports (10, 20 to 23, or 30), and the last test holds all three through
 * AbstractMatcher shared pointers to show the calls reach each concrete type.
 */
#include "ProcessMatchers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace tarvo::kestrin;

namespace {

// Only the executable name and command line vary; the other constructor arguments are fixed, so
// each result depends on the name alone.
ToolProcessInformation process(const std::string& exeName, const std::string& cmdLine = "")
{
    return ToolProcessInformation(exeName, cmdLine, "/w", "/usr/bin/" + exeName, nullptr, true);
}

} // namespace

TEST(NamesArrayMatcher, ComparesWholeNamesWithoutAsciiCase)
{
    struct Case {
        std::vector<std::string> names;
        bool caseSensitive;
        const char* exeName;
        bool expected;
    };
    // Matching is of the whole name: 'cl.exe', 'clang' and 'c' all fail against 'cl'. Case folding
    // touches only ASCII letters, so the multi-byte sequences must be equal byte for byte. An
    // empty list matches nothing, and a duplicate in the list does no harm.
    const std::vector<Case> cases = {
        {{"cl"}, false, "cl", true},
        {{"cl"}, false, "CL", true},
        {{"cl"}, false, "cl.exe", false},
        {{"cl"}, false, "clang", false},
        {{"cl"}, false, "c", false},
        {{"cl"}, true, "CL", false},
        {{"cl"}, true, "cl", true},
        {{"ICCM16c"}, false, "iccm16C", true},
        {{"gcc\xc3\xa9"}, false, "GCC\xc3\xa9", true},
        {{"gcc\xc3\xa9"}, false, "gcc\xc3\x89", false}, // bytes above 127 compare as they are
        {{}, false, "", false},
        {{"a", "b", "b"}, false, "B", true},
    };
    for (const Case& c : cases) {
        NamesArrayMatcher matcher;
        matcher.setCaseSensitive(c.caseSensitive);
        matcher.assignNames(c.names);
        EXPECT_EQ(c.expected, matcher.matches(process(c.exeName))) << c.exeName;
        // The priority stays 10 whatever the names or the case setting.
        EXPECT_EQ(10, matcher.priority());
    }
}

TEST(NamesArrayMatcher, AssignNamesReplacesTheList)
{
    NamesArrayMatcher matcher;
    // The second assignNames discards 'make' rather than adding to it.
    matcher.assignNames({"make"});
    matcher.assignNames({"cc"});
    EXPECT_FALSE(matcher.matches(process("make")));
    EXPECT_TRUE(matcher.matches(process("cc")));
}

TEST(NamePatternMatcher, PatternFormDecidesTestAndPriority)
{
    struct Case {
        const char* text;
        const char* pattern;
        NamePatternMatcher::MatchType type;
        int priority;
        std::vector<std::string> matching;
        std::vector<std::string> notMatching;
    };
    // Traced: 'gcc-*' drops its trailing star and becomes starts-with 'gcc-' (21). '  *make  ' is
    // trimmed of blanks, then its leading star makes ends-with 'make' (22). Stars on both sides,
    // single or repeated, give contains (23). A star in the middle stays literal and the test is
    // exact (20). A text of stars only is kept whole and tested with contains, so '*' matches only
    // names that hold a star.
    const std::vector<Case> cases = {
        {"gcc-*", "gcc-", NamePatternMatcher::kStartsWith, 21, {"gcc-4.6", "gcc-"}, {"GCC-4.6", "xgcc-4.6", "gcc"}},
        {"  *make  ", "make", NamePatternMatcher::kEndsWith, 22, {"make", "gmake"}, {"mak", "ake", "make2", "MAKE"}},
        {"*cc*", "cc", NamePatternMatcher::kContains, 23, {"gcc-4", "cc", "xccx"}, {"c", "CC"}},
        {"**cc***", "cc", NamePatternMatcher::kContains, 23, {"cc"}, {"c"}},
        {"a*b", "a*b", NamePatternMatcher::kExact, 20, {"a*b"}, {"ab", "axb", "A*B"}},
        {"*", "*", NamePatternMatcher::kContains, 23, {"*", "a*b"}, {"cc", ""}},
        {"***", "***", NamePatternMatcher::kContains, 23, {"x***y"}, {"**"}},
        {"", "", NamePatternMatcher::kExact, 20, {""}, {"a"}},
        {"\tcc", "\tcc", NamePatternMatcher::kExact, 20, {"\tcc"}, {"cc"}}, // only blanks are trimmed
    };
    for (const Case& c : cases) {
        const NamePatternMatcher matcher(c.text);
        EXPECT_EQ(c.pattern, matcher.pattern()) << c.text;
        EXPECT_EQ(c.type, matcher.matchType()) << c.text;
        EXPECT_EQ(c.priority, matcher.priority()) << c.text;
        for (const auto& name : c.matching)
            EXPECT_TRUE(matcher.matches(process(name))) << c.text << " / " << name;
        for (const auto& name : c.notMatching)
            EXPECT_FALSE(matcher.matches(process(name))) << c.text << " / " << name;
    }
}

TEST(RegularExpressionMatchPredicate, MatchesAnywhereIgnoringCase)
{
    // Every regular expression reports priority 30. The search ignores case, and '^' anchors only
    // this pattern. 'mingw-make' fails because the prefix needs 32 or 64.
    const RegularExpressionMatchPredicate make("^(mingw(32|64)-)?g?make");
    EXPECT_EQ(30, make.priority());
    for (const char* name : {"GMake", "gmake-3.81", "make", "mingw32-make", "MINGW64-GMAKE"})
        EXPECT_TRUE(make.matches(process(name))) << name;
    for (const char* name : {"xmake", "mingw-make", ""})
        EXPECT_FALSE(make.matches(process(name))) << name;

    const RegularExpressionMatchPredicate unanchored("make");
    EXPECT_TRUE(unanchored.matches(process("cmake")));
    // Only the executable name counts.
    EXPECT_FALSE(unanchored.matches(process("cc", "make all")));
}

TEST(RegularExpressionMatchPredicate, BadPatternFailsAtConstruction)
{
    // An invalid pattern makes the constructor throw, before any match is tried.
    EXPECT_THROW(RegularExpressionMatchPredicate("(unclosed"), RegularExpressionException);
}

TEST(AbstractMatcher, ConcreteMatchersAreOwnedThroughTheBase)
{
    std::vector<std::shared_ptr<AbstractMatcher>> matchers;
    matchers.push_back(std::make_shared<NamePatternMatcher>("*cc"));
    matchers.push_back(std::make_shared<RegularExpressionMatchPredicate>("^cc$"));
    auto names = std::make_shared<NamesArrayMatcher>();
    // setCaseSensitive is never called here, yet 'CC' matches 'cc' below, so the list compares
    // without case by default.
    names->assignNames({"CC"});
    matchers.push_back(names);
    std::vector<int> priorities;
    for (const auto& matcher : matchers) {
        EXPECT_TRUE(matcher->matches(process("cc")));
        priorities.push_back(matcher->priority());
    }
    // Priorities come back in insertion order: 22 for ends-with '*cc', 30 for the expression and
    // 10 for the names list, each from its own override.
    EXPECT_EQ((std::vector<int>{22, 30, 10}), priorities);
}
