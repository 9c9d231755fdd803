/*
 * Tests how JSON tool definitions become traits, how a collection of traits picks the tool for a
 * process, and how a launcher such as ccache is seen through to the compiler it runs. Each
 * definition is built by TTraits::create with one shared prefixed expander. The resulting traits
 * are added to a ToolTraitsCollection, which must be initialized before any lookup, and queried
 * with made-up process information. Log output is captured at trace level and compared message by
 * message, so any added or reworded message breaks these tests.
 */
#include "CommandLineExpander.h"
#include "CompilerLaunchers.h"
#include "FunctionMatcher.h"
#include "RegularExpressionCommandLineExpander.h"
#include "ToolTraitsClass.h"

#include "LogCapture.h"
#include "ToolDefinitionsTestData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace tarvo::kestrin;

namespace {

using Texts = std::vector<std::string>;

Json::Value json(std::string text)
{
    // Definitions are written with single quotes, and every one becomes a double quote, so a
    // definition can never hold a literal single quote: {'name':'x'} parses as {"name":"x"}.
    std::replace(text.begin(), text.end(), '\'', '"');
    return testdata::parseJson(text);
}

ToolProcessInformation process(const std::string& exeName, const std::string& cmdLine = "")
{
    // The path is always "/usr/bin/" plus the executable name; the launcher test relies on this
    // when it checks which file the process ran.
    return ToolProcessInformation(exeName, cmdLine, "/w", "/usr/bin/" + exeName, nullptr, true);
}

const PrefixedCommandLineExpander& defaultExpander()
{
    // A function-local static, so every traits object is created from the same expander with
    // prefixes "@" and "--via". The expander test checks that traits never keep this object itself
    // and that its encoding stays ASCII.
    static const PrefixedCommandLineExpander expander(std::vector<std::string>{"@", "--via"});
    return expander;
}

TTraitsPtr traitsOf(const std::string& definition)
{
    // Function matchers come from this factory, so its instances are created before each
    // definition is parsed; a test run on its own still finds them.
    FunctionMatchersFactory::instance().createMatcherInstances();
    return TTraitsPtr(TTraits::create(json(definition), defaultExpander()));
}

ToolTraitsCollection collectionOf(const std::vector<std::string>& definitions)
{
    ToolTraitsCollection collection;
    for (const auto& definition : definitions)
        collection.add(traitsOf(definition));
    // Lookups only see traits added before this call; EmptyOrUninitialisedFindsNothing depends on
    // that.
    collection.initialize();
    return collection;
}

// Name of the tool a process gets, or "-" when none.
std::string lookup(const ToolTraitsCollection& collection, const ToolProcessInformation& info)
{
    ToolTraitsCollection::iterator found;
    // getTraits reports success and sets the iterator only through its out parameter, so found is
    // read only when it returned true.
    return collection.getTraits(info, found) ? (*found)->name : std::string("-");
}

} // namespace

TEST(TTraits, CreateTakesNameRoleMatcherAndExpander)
{
    testsupport::LogCapture capture("trace");
    const TTraitsPtr traits = traitsOf("{'name':'GNU make','toolRole':'bas','RegExpMatcher':'^g?make'}");
    ASSERT_TRUE(traits);
    EXPECT_EQ("GNU make", traits->name);
    EXPECT_EQ(TDD::kBuildAutomationSystem, traits->role);
    ASSERT_TRUE(traits->matcher);
    EXPECT_EQ(30, traits->matcher->priority());
    // The pattern ^g?make matches "GMAKE", so regular-expression matching ignores case.
    EXPECT_TRUE(traits->matcher->matches(process("GMAKE")));
    ASSERT_TRUE(traits->expander);
    EXPECT_TRUE(traits->definitionsPrefixes.empty() && traits->switchPrefixes.empty());
    EXPECT_TRUE(capture.texts().empty());

    // A missing toolRole gives kNoRole, but an unknown role string gives kInvalidRole without any
    // log message.
    EXPECT_EQ(TDD::kNoRole, traitsOf("{'name':'x'}")->role);
    EXPECT_EQ(TDD::kInvalidRole, traitsOf("{'name':'x','toolRole':'maker'}")->role);
}

TEST(TTraits, WithoutNameThereAreNoTraits)
{
    testsupport::LogCapture capture("trace");
    EXPECT_FALSE(traitsOf("{'toolRole':'compiler','NamesArrayMatcher':['cc']}"));
    EXPECT_FALSE(TTraits::create(json("[1]"), defaultExpander()));
    // Each definition without a name logs one message and yields null, including a top-level
    // array.
    EXPECT_EQ((Texts{"Name node missing", "Name node missing"}), capture.texts());
    // Wrong JSON types for name or role, and a regex that cannot compile, throw instead of
    // logging.
    EXPECT_THROW(traitsOf("{'name':5}"), std::runtime_error);
    EXPECT_THROW(traitsOf("{'name':'x','toolRole':['ci']}"), std::runtime_error);
    EXPECT_THROW(traitsOf("{'name':'x','RegExpMatcher':'('}"), RegularExpressionException);
}

TEST(TTraits, FirstMatcherMemberDecides)
{
    struct Case {
        const char* definition;
        int priority; // 0: no matcher
        Texts messages;
    };
    // Only the first matcher member present decides. If it has the wrong type, no matcher is made,
    // even when a later member is valid. Priorities seen here are 10 for names, 22 for the pattern
    // *a, 30 for a regex and 40 for a function matcher named SCONS. A function matcher under name
    // t gives none, silently. A missing matcher is logged as a failure only for the compiler role,
    // and the role comparison is case-sensitive.
    const std::vector<Case> cases = {
        {"{'name':'t','NamesArrayMatcher':['a'],'RegExpMatcher':'a'}", 10, {}},
        {"{'name':'t','NamesArrayMatcher':'a','PatternMatcher':'a*'}", 0, {"Bad type of NamesArrayMatcher node"}},
        {"{'name':'t','NamesArrayMatcher':[]}", 10, {}},
        {"{'name':'t','PatternMatcher':'*a'}", 22, {}},
        {"{'name':'t','PatternMatcher':['a'],'RegExpMatcher':'a'}", 0, {"Bad type of PatternMatcher node"}},
        {"{'name':'t','RegExpMatcher':1}", 0, {"Bad type of RegExpMatcher node"}},
        {"{'name':'t','FunctionMatcher':{}}", 0, {"Bad type of FunctionMatcher node"}},
        {"{'name':'t','FunctionMatcher':'bool matches() { return true; }'}", 0, {}},
        {"{'name':'SCONS','FunctionMatcher':'tests something else entirely'}", 40, {}},
        {"{'name':'t'}", 0, {}},
        {"{'name':'t','toolRole':'compiler','NamesArrayMatcher':5}", 0,
         {"Bad type of NamesArrayMatcher node", "Failed to create matcher for tool: t"}},
        {"{'name':'t','toolRole':'Compiler'}", 0, {"Failed to create matcher for tool: t"}},
        {"{'name':'t','toolRole':'bas'}", 0, {}},
    };
    for (const Case& c : cases) {
        testsupport::LogCapture capture("trace");
        const TTraitsPtr traits = traitsOf(c.definition);
        ASSERT_TRUE(traits) << c.definition;
        EXPECT_EQ(c.priority, traits->matcher ? traits->matcher->priority() : 0) << c.definition;
        EXPECT_EQ(c.messages, capture.texts()) << c.definition;
    }
}

TEST(TTraits, ExpanderFromResponseFileMembers)
{
    struct Case {
        const char* definition;
        const char* kind; // "prefixes", "regexp" or "none"
        Texts prefixes;
        RspEncoding encoding;
        Texts messages;
    };
    // Encoding names ignore case. An unknown string logs and falls back to ASCII, and a non-string
    // is ignored silently. rspPrefixesArray wins over rspRegExpArray, and null or [] give an
    // expander with no prefixes. Non-string prefixes are skipped with one message, and duplicates
    // are kept. A prefixes member that is not an array, or a regex that is not a string, leaves
    // the traits without any expander.
    const std::vector<Case> cases = {
        {"{'name':'t'}", "prefixes", {"@", "--via"}, kRspAscii, {}},
        {"{'name':'t','RSPEncoding':'WINWIDE'}", "prefixes", {"@", "--via"}, kRspWinWide, {}},
        {"{'name':'t','RSPEncoding':'auto'}", "prefixes", {"@", "--via"}, kRspAscii, {}},
        {"{'name':'t','RSPEncoding':'UTF8'}", "prefixes", {"@", "--via"}, kRspAscii,
         {"Invalid encoding set for tool t: UTF8; AUTO will be used"}},
        {"{'name':'t','RSPEncoding':2}", "prefixes", {"@", "--via"}, kRspAscii, {}},
        {"{'name':'t','rspPrefixesArray':[]}", "prefixes", {}, kRspAscii, {}},
        {"{'name':'t','rspPrefixesArray':null,'RSPEncoding':'winwide'}", "prefixes", {}, kRspWinWide, {}},
        {"{'name':'t','rspPrefixesArray':['-@',1,'-@@','-@']}", "prefixes", {"-@", "-@@", "-@"}, kRspAscii,
         {"Rsp prefixes of tool t is not a string; skipping"}},
        {"{'name':'t','rspPrefixesArray':'@'}", "none", {}, kRspAscii,
         {"Element rspPrefixesArray of tool t is not Json Array as expected; could not proceed with this tool"}},
        {"{'name':'t','rspPrefixesArray':'@','rspRegExpArray':'@\\\\S+'}", "none", {}, kRspAscii,
         {"Element rspPrefixesArray of tool t is not Json Array as expected; could not proceed with this tool"}},
        {"{'name':'t','rspPrefixesArray':['-f'],'rspRegExpArray':'@\\\\S+'}", "prefixes", {"-f"}, kRspAscii, {}},
        {"{'name':'t','rspRegExpArray':'@\\\\S+','RSPEncoding':'WinWide'}", "regexp", {}, kRspWinWide, {}},
        {"{'name':'t','rspRegExpArray':['@']}", "none", {}, kRspAscii,
         {"RSP regexp of tool t is not a string as expected; could not proceed with this tool"}},
    };
    for (const Case& c : cases) {
        testsupport::LogCapture capture("trace");
        const TTraitsPtr traits = traitsOf(c.definition);
        ASSERT_TRUE(traits) << c.definition;
        EXPECT_EQ(c.messages, capture.texts()) << c.definition;
        const std::string kind = c.kind;
        if (kind == "none") {
            EXPECT_FALSE(traits->expander) << c.definition;
            continue;
        }
        ASSERT_TRUE(traits->expander) << c.definition;
        // The traits always get an expander object of their own, even when nothing differs from
        // the default.
        EXPECT_NE(static_cast<const CommandLineExpander*>(&defaultExpander()), traits->expander.get());
        EXPECT_EQ(c.encoding, traits->expander->rspEncoding()) << c.definition;
        if (kind == "prefixes") {
            const auto* prefixed = dynamic_cast<const PrefixedCommandLineExpander*>(traits->expander.get());
            ASSERT_TRUE(prefixed) << c.definition;
            EXPECT_EQ(c.prefixes, prefixed->prefixes()) << c.definition;
        } else {
            const auto* regexp = dynamic_cast<const RegularExpressionCommandLineExpander*>(traits->expander.get());
            ASSERT_TRUE(regexp) << c.definition;
            // The C++ literal "@\\\\S+" is @\\S+ in JSON, which parses to @\S+; the pattern is
            // stored as parsed.
            EXPECT_EQ("@\\S+", regexp->pattern());
        }
    }
    EXPECT_EQ(kRspAscii, defaultExpander().rspEncoding());
}

TEST(ToolTraitsCollection, LookupByPriorityThenOrder)
{
    // Traits with no matcher still count toward the 10 entries. priorities lists each distinct
    // priority once, ascending: names 10, the exact pattern ccache 20, *c* 23, regex 30, functions
    // 40.
    const ToolTraitsCollection collection = collectionOf({
        "{'name':'function','FunctionMatcher':'','toolRole':'ci'}",
        "{'name':'regexp','RegExpMatcher':'^cc'}",
        "{'name':'contains','PatternMatcher':'*c*'}",
        "{'name':'names first','NamesArrayMatcher':['cc']}",
        "{'name':'names second','NamesArrayMatcher':['CC','xcc']}",
        "{'name':'no matcher','toolRole':'bas'}",
        "{'name':'SCONS','FunctionMatcher':''}",
        "{'name':'Jenkins (Master, Java package)','FunctionMatcher':''}",
        "{'name':'Jenkins/Hudson (Slave, Java package)','FunctionMatcher':''}",
        "{'name':'exact','PatternMatcher':'ccache'}",
    });
    EXPECT_EQ((std::vector<int>{10, 20, 23, 30, 40}), collection.priorities);
    EXPECT_EQ(10u, collection.traits.size());

    // "cc" also fits *c* and ^cc, but the lowest priority is tried first.
    EXPECT_EQ("names first", lookup(collection, process("cc")));
    EXPECT_EQ("names second", lookup(collection, process("xcc")));
    EXPECT_EQ("exact", lookup(collection, process("ccache")));
    // icc fits only the contains pattern. CC1 below misses it, so patterns compare with case, and
    // falls through to the case-blind regex.
    EXPECT_EQ("contains", lookup(collection, process("icc")));
    EXPECT_EQ("regexp", lookup(collection, process("CC1")));
    // Function matchers with empty text still choose the tool by its name and the command line.
    EXPECT_EQ("SCONS", lookup(collection, process("python", "scons")));
    EXPECT_EQ("Jenkins (Master, Java package)", lookup(collection, process("java", "-jar jenkins.war")));
    EXPECT_EQ("Jenkins/Hudson (Slave, Java package)", lookup(collection, process("java", "-jar slave.jar")));
    EXPECT_EQ("-", lookup(collection, process("ld")));

    // Executable names keep their case on this platform.
    EXPECT_EQ("names second", lookup(collection, process("CC")));
}

TEST(ToolTraitsCollection, EmptyOrUninitialisedFindsNothing)
{
    ToolTraitsCollection collection;
    // An empty collection finds nothing, and so does one whose traits were added but not yet
    // initialized.
    EXPECT_EQ("-", lookup(collection, process("cc")));
    collection.add(traitsOf("{'name':'cc','NamesArrayMatcher':['cc']}"));
    EXPECT_EQ("-", lookup(collection, process("cc")));
    collection.initialize();
    EXPECT_EQ("cc", lookup(collection, process("cc")));
}

// A launcher's process stands for the compiler its first argument names, in
// that form only, and only for a definition of the compiler role.
TEST(CompilerLaunchers, OnlyTheLauncherBeforeADefinedCompilerIsThatCompilersRun)
{
    const ToolTraitsCollection collection = collectionOf({
        "{'name':'gnu','NamesArrayMatcher':['gcc','cc'],'toolRole':'Compiler'}",
        "{'name':'make','NamesArrayMatcher':['make'],'toolRole':'Build Automation System'}",
    });
    struct Case {
        std::string name;
        std::string cmdLine;
        std::string exeName; // empty: not a launched compiler
        std::string compiler;
        std::string view;
    };
    // Each case gives the launcher name, its command line, the expected executable name (the
    // compiler's base name), the compiler argument unquoted, and the command line from the
    // compiler onward with its quotes and trailing space. A launcher path in quotes is skipped as
    // a whole.
    const std::vector<Case> cases = {
        {"ccache", "ccache /usr/bin/gcc -O2 -c a.c ", "gcc", "/usr/bin/gcc", "/usr/bin/gcc -O2 -c a.c "},
        {"sccache", "sccache cc -c a.c ", "cc", "cc", "cc -c a.c "},
        {"distcc", "\"/opt/my tools/distcc\" gcc -c a.c ", "gcc", "gcc", "gcc -c a.c "},
        {"icecc", "icecc gcc ", "gcc", "gcc", "gcc "},
        {"ccache", "ccache \"/opt/my cc/gcc\" -c \"my dir/a.c\" ", "gcc", "/opt/my cc/gcc",
         "\"/opt/my cc/gcc\" -c \"my dir/a.c\" "},
        // The launcher's own options, no compiler, a tool of another role,
        // an unknown compiler, a launcher behind a launcher, no launcher.
        {"ccache", "ccache -s ", "", "", ""},
        {"ccache", "ccache ", "", "", ""},
        {"ccache", "ccache make all ", "", "", ""},
        {"ccache", "ccache /opt/bin/xcc -c a.c ", "", "", ""},
        {"ccache", "ccache distcc gcc -c a.c ", "", "", ""},
        {"nice", "nice gcc -c a.c ", "", "", ""},
    };
    for (const Case& each : cases) {
        ToolTraitsCollection::iterator found;
        LaunchedCompiler launched;
        const bool isLaunched =
            findLaunchedCompiler(collection, process(each.name, each.cmdLine), found, launched);
        EXPECT_EQ(!each.exeName.empty(), isLaunched) << each.cmdLine;
        // Mismatches were already reported above; the rest of the fields are only compared for
        // launched compilers.
        if (!isLaunched || each.exeName.empty())
            continue;
        EXPECT_EQ("gnu", (*found)->name);
        EXPECT_EQ(each.exeName, launched.view.exeName) << each.cmdLine;
        EXPECT_EQ(each.compiler, launched.compiler) << each.cmdLine;
        EXPECT_EQ(each.view, launched.view.cmdLine) << each.cmdLine;
        // The view takes the compiler's name and command line, but its path stays the launcher's
        // file.
        EXPECT_EQ("/usr/bin/" + each.name, launched.view.exePath) << "the file the process ran";
    }
}
