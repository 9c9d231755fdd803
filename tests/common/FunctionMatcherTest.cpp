/*
 * Tests the matcher registry and the string helpers that matchers use. A process is described by a
 * ToolProcessInformation, and the registry singleton, once filled by createMatcherInstances, hands
 * out new clones by exact name, which the tests own through unique_ptr. Two local matchers, one
 * that throws and one that accepts argument-free processes, show that matches turns exceptions
 * into false with an error record. They also show that registering a name again changes what later
 * clones do, while earlier clones keep the old behaviour.
 */
#include "FunctionMatcher.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace tarvo::kestrin;

namespace {

// The working folder and the /usr/bin path are fixed, and the last two arguments are nullptr and
// true for every case, so only the name and command line vary.
ToolProcessInformation process(const std::string& exeName, const std::string& cmdLine)
{
    return ToolProcessInformation(exeName, cmdLine, "/w", "/usr/bin/" + exeName, nullptr, true);
}

std::unique_ptr<FunctionMatcherBase> registered(const std::string& name)
{
    // createMatcherInstances runs before each lookup so that the built-in names are present
    // whichever test runs first, and it may be called repeatedly. An unregistered name gives a
    // null clone, which becomes an empty pointer.
    FunctionMatchersFactory::instance().createMatcherInstances();
    return std::unique_ptr<FunctionMatcherBase>(FunctionMatchersFactory::instance().cloneMatcher(name));
}

// Registry keys are compared exactly, including case and punctuation.
const char* const kScons = "SCONS";
const char* const kJenkinsMaster = "Jenkins (Master, Java package)";
const char* const kSlaveJar = "Jenkins/Hudson (Slave, Java package)";
const char* const kSlaveWebStart = "Jenkins/Hudson (Slave, Java Web Start)";

class ThrowingMatcher : public FunctionMatcherBase {
public:
    explicit ThrowingMatcher(bool standard) : _standard(standard) {}
    using FunctionMatcherBase::matches;
    FunctionMatcherBase* clone() const override { return new ThrowingMatcher(_standard); }
    bool matches(const ProcessInfo& info) const override
    {
        // The message carries the exe name, so the log text shows "boom x" for the process named
        // x.
        if (_standard)
            throw std::runtime_error("boom " + info.exeName.str());
        // Throwing an int reaches the catch-all path instead of the standard-exception one.
        throw 42;
    }

private:
    bool _standard;
};

class AlwaysMatcher : public FunctionMatcherBase {
public:
    using FunctionMatcherBase::matches;
    FunctionMatcherBase* clone() const override { return new AlwaysMatcher; }
    // This matches only a process with no arguments; the test expects process("x", "") to give
    // one.
    bool matches(const ProcessInfo& info) const override { return info.args.size() == 0; }
};

} // namespace

TEST(FunctionMatchers, BuiltInTestsLookAtNameAndCommandLine)
{
    struct Case {
        const char* tool;
        const char* exeName;
        const char* cmdLine;
        bool expected;
    };
    // Exe names are compared case-sensitively and in full: "python2.6" counts while "Python" and
    // "xpython" do not. "java" and "javaw" are accepted differently depending on the registered
    // name. The command-line markers are likewise case-sensitive ("SCons" fails).
    const std::vector<Case> cases = {
        {kScons, "python2.6", "/usr/bin/python2.6 /usr/bin/scons -j4", true},
        {kScons, "Python", "/usr/bin/python2.6 /usr/bin/scons -j4", false},
        {kScons, "python", "scons", true},
        {kScons, "python", "SCons", false},
        {kScons, "xpython", "scons", false},
        {kJenkinsMaster, "java", "java -jar /opt/jenkins.war", true},
        {kJenkinsMaster, "javaw", "javaw -jar jenkins.war", true},
        {kJenkinsMaster, "java", "java -jar slave.jar", false},
        {kSlaveJar, "java", "java -jar slave.jar", true},
        {kSlaveJar, "JAVA", "java -jar slave.jar", false},
        {kSlaveWebStart, "javaw", "javaw -jnlp http://h/slave-agent.jnlp", true},
        {kSlaveWebStart, "java", "java -jnlp http://h/slave-agent.jnlp", false},
    };
    for (const Case& c : cases) {
        const auto matcher = registered(c.tool);
        ASSERT_TRUE(matcher) << c.tool;
        // Every built-in matcher listed reports priority 40.
        EXPECT_EQ(40, matcher->priority());
        EXPECT_EQ(c.expected, matcher->matches(process(c.exeName, c.cmdLine))) << c.tool << " / " << c.exeName;
    }
}

TEST(FunctionMatchers, CloningGivesIndependentCopiesOfExactlyTheRegisteredName)
{
    const auto first = registered(kScons);
    const auto second = registered(kScons);
    ASSERT_TRUE(first && second);
    // Two clones of one name are distinct objects with the same priority.
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(40, second->priority());
    // Lookup is exact, so a lowercase name or a shortened prefix of a registered name gives
    // nothing.
    EXPECT_FALSE(registered("scons"));
    EXPECT_FALSE(registered("Jenkins"));
}

TEST(FunctionMatchers, RegisteringAgainReplacesThePrototype)
{
    FunctionMatchersFactory& registry = FunctionMatchersFactory::instance();
    // The second createMatcher under the same name changes only the clones made after it; "before"
    // keeps matching through AlwaysMatcher.
    registry.createMatcher("replaced in test", new AlwaysMatcher);
    std::unique_ptr<FunctionMatcherBase> before(registry.cloneMatcher("replaced in test"));
    registry.createMatcher("replaced in test", new ThrowingMatcher(true));
    std::unique_ptr<FunctionMatcherBase> after(registry.cloneMatcher("replaced in test"));

    // Capturing at trace shows any record at all, so the empty check proves that the first clone
    // logged nothing.
    testsupport::LogCapture capture("trace");
    EXPECT_TRUE(before->matches(process("x", "")));
    EXPECT_TRUE(capture.texts().empty());
    EXPECT_FALSE(after->matches(process("x", "")));
    // The standard exception is caught inside matches, which returns false and logs what() after a
    // fixed prefix.
    EXPECT_EQ(std::vector<std::string>{"Matcher function raised standard C++ exception: boom x"}, capture.texts());
}

TEST(FunctionMatchers, AnUnknownExceptionBecomesFalse)
{
    testsupport::LogCapture capture("trace");
    const ThrowingMatcher matcher(false);
    EXPECT_FALSE(matcher.matches(process("x", "")));
    EXPECT_EQ(std::vector<std::string>{"Matcher function raised an unknown exception"}, capture.texts());
    ASSERT_EQ(1u, capture.messages().size());
    // The record comes from the "FunctionMatcher" logger at error priority.
    EXPECT_EQ("FunctionMatcher", capture.messages()[0].getSource());
    EXPECT_EQ(Poco::Message::PRIO_ERROR, capture.messages()[0].getPriority());
}

TEST(SmartString, TextTestsAreByteWise)
{
    const SmartString text("gcc-4.6");
    // Comparisons are byte-wise and case-sensitive. The empty text is a prefix of, and contained
    // in, any string. is() needs the whole text, so a trailing blank fails.
    EXPECT_TRUE(text.startsWith(""));
    EXPECT_TRUE(text.startsWith("gcc"));
    EXPECT_FALSE(text.startsWith("GCC"));
    EXPECT_TRUE(text.endsWith(".6"));
    EXPECT_FALSE(text.endsWith("gcc-4.6x"));
    EXPECT_TRUE(text.contains(""));
    EXPECT_TRUE(text.contains("c-4"));
    EXPECT_TRUE(text.is("gcc-4.6"));
    EXPECT_FALSE(text.is("gcc-4.6 "));
}

TEST(SmartString, RegularExpressionTests)
{
    testsupport::LogCapture capture("trace");
    // "gcc" counts under MatchExactly against "gcc-4.6", and PCRE_CASELESS lets "GCC" match "gcc".
    // None of these calls logs anything.
    EXPECT_TRUE(SmartString("gcc-4.6").matches("gcc", MatchExactly, 0));
    EXPECT_TRUE(SmartString("gcc-4.6").matches("4\\.6$", MatchSubstring, 0));
    EXPECT_FALSE(SmartString("GCC").matches("gcc", MatchSubstring, 0));
    EXPECT_TRUE(SmartString("GCC").matches("gcc", MatchExactly, PCRE_CASELESS));
    EXPECT_TRUE(capture.texts().empty());

    // The invalid pattern "(" is caught, logged once with a fixed prefix and answered with false.
    EXPECT_FALSE(SmartString("x").matches("(", MatchExactly, 0));
    ASSERT_EQ(1u, capture.texts().size());
    EXPECT_EQ(0u, capture.texts()[0].find("Regular expression exception raised: Regular expression exception occured: "));

    // An unknown match type throws std::logic_error for a valid pattern. With the invalid pattern,
    // the pattern error is logged and false returned instead.
    EXPECT_THROW(SmartString("x").matches("x", static_cast<RegExpMatchType>(2), 0), std::logic_error);
    // Clearing first makes the count below refer to the next call alone.
    capture.clear();
    EXPECT_FALSE(SmartString("x").matches("(", static_cast<RegExpMatchType>(2), 0));
    EXPECT_EQ(1u, capture.texts().size());
}

TEST(SmartStringsContainer, SearchesEveryElement)
{
    // On an empty container every search is false, even for the empty text that any element would
    // contain.
    const SmartStringsContainer empty;
    EXPECT_FALSE(empty.containsSmthThatEndsWith(""));
    EXPECT_FALSE(empty.containsSmthThatStartsWith(""));
    EXPECT_FALSE(empty.containsSmthThatContains(""));
    EXPECT_FALSE(empty.containsSmthThatIs(""));
    EXPECT_FALSE(empty.containsSmthThatMatches("", MatchExactly, 0));

    SmartStringsContainer args;
    // add accepts both a std::string and a SmartString.
    args.add(std::string("-c"));
    args.add(SmartString("main.cpp"));
    EXPECT_TRUE(args.containsSmthThatEndsWith(".cpp"));
    EXPECT_TRUE(args.containsSmthThatStartsWith("-"));
    EXPECT_TRUE(args.containsSmthThatContains("in."));
    EXPECT_TRUE(args.containsSmthThatIs("-c"));
    EXPECT_FALSE(args.containsSmthThatIs("-"));
    EXPECT_TRUE(args.containsSmthThatMatches("^m.*p$", MatchExactly, 0));
    // An unknown search type given to matchBackEnd gives false rather than throwing.
    EXPECT_FALSE(args.matchBackEnd("-c", static_cast<SmartStringsContainer::SearchType>(3)));
}
