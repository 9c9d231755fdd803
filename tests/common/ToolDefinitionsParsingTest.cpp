/*
 * Checks how ToolDefinitionParsingTools::createProcessTraitsInfo turns a tool-definition document
 * into ProcessTraitsInfo. The result holds a collection of per-tool traits, each with a matcher
 * and a command-line expander, default traits built from Defaults, and a list of executable names
 * to ignore. The built-in document is parsed and probed by process name and command line. Small
 * documents then show which members are read, which bad shapes make the function log and return
 * null, and which trip an assertion instead. lookup drives recognition through the collection's
 * getTraits, while traitsNamed reads one tool's traits by name.
 */
#include "CommandLineExpander.h"
#include "TDDValidator.h"
#include "ToolDefinitionKeys.h"
#include "ToolDefinitionsParsing.h"

#include "LogCapture.h"
#include "ToolDefinitionsTestData.h"

#include <Poco/Exception.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace tarvo::kestrin;
namespace keys = TDD::keys;

namespace {

using Texts = std::vector<std::string>;
using Set = std::set<std::string>;

Json::Value json(std::string text)
{
    std::replace(text.begin(), text.end(), '\'', '"');
    return testdata::parseJson(text);
}

std::unique_ptr<ProcessTraitsInfo> parse(const Json::Value& document, bool noIgnoreList = false)
{
    // createProcessTraitsInfo returns a raw pointer, null on failure, that the caller owns, so it
    // goes straight into a unique_ptr.
    return std::unique_ptr<ProcessTraitsInfo>(ToolDefinitionParsingTools::createProcessTraitsInfo(document,
                                                                                                  noIgnoreList));
}

Json::Value documentWithTools(const std::string& tools)
{
    // Defaults always carry two prefixes, so the default expander builds and each case depends
    // only on the tools spliced in.
    return json("{'Defaults':{'defaultRSPPrefixesArray':['@','--via']},'tools':[" + tools + "]}");
}

std::string lookup(const ProcessTraitsInfo& info, const std::string& exeName, const std::string& cmdLine = "")
{
    ToolTraitsCollection::iterator found;
    const ToolProcessInformation process(exeName, cmdLine, "/w", "/usr/bin/" + exeName, nullptr, true);
    // found is read only when getTraits succeeds; "-" marks a process that no tool claims.
    return info.procsTraitsCollection->getTraits(process, found) ? (*found)->name : std::string("-");
}

const TTraits& traitsNamed(const ProcessTraitsInfo& info, const std::string& name)
{
    // Returns the first traits with the name and throws when none has it, so a missing tool fails
    // the test instead of yielding a bad reference.
    for (const auto& traits : info.procsTraitsCollection->traits)
        if (traits->name == name)
            return *traits;
    throw std::runtime_error("no traits named " + name);
}

} // namespace

TEST(BuiltInToolDefinitions, ParseIntoTwentyThreeTraits)
{
    const Json::Value document = testdata::builtInDocument();
    EXPECT_EQ((Texts{keys::kConfiguration, keys::kDefaults, keys::kTools}), document.getMemberNames());
    const Json::Value& configuration = document[keys::kConfiguration];
    EXPECT_EQ(20, configuration[keys::kMonitorRate].asInt());
    EXPECT_EQ(500, configuration[keys::kMonitorStopTimeout].asInt());
    EXPECT_EQ(500, configuration[keys::kEventGeneratorStopTimeout].asInt());

    // Only messages at warning or above are kept; the trace message about matchers seen in other
    // tests does not count.
    testsupport::LogCapture capture("warning");
    const auto info = parse(document);
    ASSERT_TRUE(info);
    EXPECT_TRUE(capture.texts().empty());

    const auto& traits = info->procsTraitsCollection->traits;
    // 23 traits: 14 compilers, 2 build automation systems, 5 CI tools and 2 IDEs, so the built-in
    // document has no linker or version control tool.
    ASSERT_EQ(23u, traits.size());
    std::map<TDD::ToolRoles, int> roles;
    for (const auto& entry : traits) {
        ++roles[entry->role];
        EXPECT_TRUE(entry->matcher) << entry->name;
        EXPECT_TRUE(entry->expander) << entry->name;
    }
    EXPECT_EQ((std::map<TDD::ToolRoles, int>{{TDD::kCompiler, 14},
                                             {TDD::kBuildAutomationSystem, 2},
                                             {TDD::kContinuousIntegration, 5},
                                             {TDD::kIntegratedDevelopmentEnvironment, 2}}),
              roles);
    EXPECT_EQ("GNU Compiler Collection C/C++", traits.front()->name);
    EXPECT_EQ("Microsoft Visual Studio Express", traits.back()->name);
    EXPECT_EQ((std::vector<int>{10, 30, 40}), info->procsTraitsCollection->priorities);

    EXPECT_EQ((Texts{"sh", "dash", "bash", "sed", "awk", "gawk", "VCBuildHelper", "Tracker", "Link", "Lib", "mt",
                     "cmd", "conhost", "ArmLink", "ArmAsm", "amk", "starter", "lk166", "ar166", "m166", "mk166",
                     "gbuild", "dblink", "gfile", "elxr", "ax", "ecom86", "ecom68", "as86", "as68", "prelink",
                     "cxxmunch", "gnm"}),
              info->ignoreExecutableNames);

    // Default traits have no name, matcher or valid role; their expander takes the Defaults
    // prefixes with ASCII encoding, and they are kept apart from the collection entries.
    const TTraits& defaults = *info->defaultProcTraits;
    EXPECT_EQ("", defaults.name);
    EXPECT_FALSE(defaults.matcher);
    EXPECT_EQ(TDD::kInvalidRole, defaults.role);
    const auto* defaultExpander = dynamic_cast<const PrefixedCommandLineExpander*>(defaults.expander.get());
    ASSERT_TRUE(defaultExpander);
    EXPECT_EQ((Texts{"@", "--via"}), defaultExpander->prefixes());
    EXPECT_EQ(kRspAscii, defaultExpander->rspEncoding());
    for (const auto& entry : traits)
        EXPECT_NE(info->defaultProcTraits, entry);
}

TEST(BuiltInToolDefinitions, RecogniseTheProcessNamesTheirMatchersName)
{
    const auto info = parse(testdata::builtInDocument());
    ASSERT_TRUE(info);
    struct Case {
        const char* exeName;
        const char* cmdLine;
        const char* tool;
    };
    // Matching keeps case: CC and cc reach different tools, and vcexpress matches nothing. Some
    // tools are told apart by their command line, such as SCons under python and the Jenkins
    // packages under java. gcc-12 goes to the generic GCC entry, while cc-12 and c++-12 stay with
    // the GNU compiler family.
    const std::vector<Case> cases = {
        {"gcc", "", "GNU Compiler Collection C/C++"},
        {"g++", "", "GNU Compiler Collection C/C++"},
        {"c++", "", "GNU Compiler Collection C/C++"},
        {"gcc-12", "", "Generic GNU/GCC compiler"},
        {"gcc-4.9", "", "Generic GNU/GCC compiler"},
        {"gcc-arm", "", "Generic GNU/GCC compiler"},
        {"gcc-12.2", "", "Generic GNU/GCC compiler"},
        {"mingw32-g++", "", "Minimalist GNU for Windows (mingw) C/C++"},
        {"cl", "", "Microsoft Visual Studio Family"},
        {"compiler", "", "Analog Devices - Visual DSP++"},
        {"armcc", "", "Keil/uVision/Arm CC"},
        {"icc430", "", "IAR ANSI C/C++ Compiler KICKSTART for ARM"},
        {"iccm16c", "", "IAR ANSI C/C++ Compiler KICKSTART for ARM"},
        {"CmdIDE", "", "Code Warrior Development Studio (Windows hosted)"},
        {"powerpc-eabi-gcc", "", "Code Warrior Development Studio (Linux hosted)"},
        {"dcc", "", "Wind River Diab C/C++ compiler"},
        {"cp5307", "", "TASKING"},
        {"cxtxcfe", "", "Green Hills Software C/C++ compiler family"},
        {"nvcc", "", "NVCC (NVidia GPU Computing Toolkit)"},
        // Names keep their case here: cc is the system's C compiler.
        {"CC", "", "Oracle Sun Studio C/C++ Compiler"},
        {"cc", "", "GNU Compiler Collection C/C++"},
        {"cc-12", "", "GNU Compiler Collection C/C++"},
        {"cc1", "", "-"},
        {"cc1plus", "", "-"},
        {"python2.7", "/usr/bin/scons -j8", "SCONS"},
        {"make", "", "GNU make"},
        {"mingw64-gmake", "", "GNU make"},
        {"jenkins", "", "Jenkins (Master, service/daemon)"},
        {"hudson", "", "Hudson (Master, service/daemon)"},
        {"java", "java -jar jenkins.war", "Jenkins (Master, Java package)"},
        {"java", "java -jar slave.jar", "Jenkins/Hudson (Slave, Java package)"},
        {"javaw", "javaw -jnlp slave-agent.jnlp", "Jenkins/Hudson (Slave, Java Web Start)"},
        {"devenv", "", "Microsoft Visual Studio IDE"},
        {"VCExpress", "", "Microsoft Visual Studio Express"},
        {"vcexpress", "", "-"},
        {"ld", "", "-"},
        {"python", "setup.py build", "-"},
        {"sh", "", "-"},
        // The archive tools of link-time optimisation are no compilers.
        {"gcc-ar", "", "-"},
        {"gcc-nm", "", "-"},
        {"gcc-ranlib", "", "-"},
        {"gcc-ar-12", "", "-"},
        {"gcc-nm-12", "", "-"},
        {"gcc-ranlib-12", "", "-"},
        {"gcc-ranlib-4.9", "", "-"},
        {"x86_64-linux-gnu-gcc-ar-12", "", "-"},
        {"x86_64-linux-gnu-gcc-nm", "", "-"},
        {"arm-none-eabi-gcc-ranlib", "", "-"},
        {"powerpc-eabi-gcc-ar", "", "-"},
        {"mingw32-gcc-ar", "", "-"},
        {"mingw64-gcc-ranlib-12", "", "-"},
        // Nor is the demangler, which only begins like one.
        {"c++filt", "", "-"},
        {"c++filt-12", "", "-"},
        {"mingw32-c++filt", "", "-"},
        {"mingw64-c++filt-12", "", "-"},
        // What shares a beginning with it still counts.
        {"c++-12", "", "GNU Compiler Collection C/C++"},
        {"g++-12", "", "GNU Compiler Collection C/C++"},
        {"gccgo", "", "GNU Compiler Collection C/C++"},
        {"mingw64-c++", "", "Minimalist GNU for Windows (mingw) C/C++"},
        {"mingw32-gcc-12", "", "Minimalist GNU for Windows (mingw) C/C++"},
        {"powerpc-eabi-c++", "", "Code Warrior Development Studio (Linux hosted)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.tool, lookup(*info, c.exeName, c.cmdLine)) << c.exeName;
}

TEST(BuiltInToolDefinitions, CompilerSetsAndExpanders)
{
    const auto info = parse(testdata::builtInDocument());
    ASSERT_TRUE(info);

    // Members land in std::set, so comparisons ignore order and repeats.
    const TTraits& msvc = traitsNamed(*info, "Microsoft Visual Studio Family");
    EXPECT_EQ((Set{"/I", "-I"}), msvc.includePrefixes);
    EXPECT_EQ((Set{"/D", "-D"}), msvc.definitionsPrefixes);
    EXPECT_EQ((Set{"/", "-"}), msvc.switchPrefixes);
    EXPECT_EQ((Set{"/Fd", "/Fo", "/nologo"}), msvc.ignoredSwitches);
    EXPECT_EQ((Set{"INCLUDE"}), msvc.envIncludeKeys);
    EXPECT_EQ((Set{"c", "c++", "cpp", "cxx"}), msvc.sourceExtensions);
    // MSVC carries its own expander with wide encoding instead of sharing the default one.
    EXPECT_EQ(kRspWinWide, msvc.expander->rspEncoding());
    EXPECT_NE(info->defaultProcTraits->expander, msvc.expander);

    const TTraits& keil = traitsNamed(*info, "Keil/uVision/Arm CC");
    EXPECT_EQ((Set{"-", "--"}), keil.switchPrefixes);
    EXPECT_TRUE(keil.envIncludeKeys.empty());

    const TTraits& gcc = traitsNamed(*info, "GNU Compiler Collection C/C++");
    EXPECT_EQ((Set{"CPATH", "CPLUS_INCLUDE_PATH", "C_INCLUDE_PATH", "OBJC_INCLUDE_PATH"}), gcc.envIncludeKeys);
    EXPECT_EQ((Set{"-c", "-o", "-l", "-L"}), gcc.ignoredSwitches);

    // Yields the prefixes of a prefixed expander, or a marker text when the tool's expander is of
    // another kind, so such a tool fails the comparison.
    const auto prefixesOf = [&info](const char* name) {
        const auto* expander =
            dynamic_cast<const PrefixedCommandLineExpander*>(traitsNamed(*info, name).expander.get());
        return expander ? expander->prefixes() : Texts{"not prefixed"};
    };
    // Keil and GNU make get the Defaults prefixes, Green Hills an empty list and TASKING its own
    // -f.
    EXPECT_EQ((Texts{"@", "--via"}), prefixesOf("Keil/uVision/Arm CC"));
    EXPECT_EQ((Texts{}), prefixesOf("Green Hills Software C/C++ compiler family"));
    EXPECT_EQ((Texts{"-f"}), prefixesOf("TASKING"));
    EXPECT_EQ((Texts{"@", "--via"}), prefixesOf("GNU make"));

    const TTraits& make = traitsNamed(*info, "GNU make");
    // A build tool gets no switch or source sets.
    EXPECT_TRUE(make.switchPrefixes.empty() && make.sourceExtensions.empty());
}

TEST(ToolDefinitionParsing, MissingMembersGiveNull)
{
    struct Case {
        const char* document;
        Texts messages;
    };
    // A root without tools is refused first, an array root included. A non-array tools passes that
    // check, and Defaults is asked for next. Once both exist, a Defaults without an array of
    // prefixes fails the expander after the matchers object has been created.
    const std::vector<Case> cases = {
        {"{'Defaults':{}}",
         {"Basic TDD validation error: Missing node: tools", "TDD invalid. See log for details; cannot proceed."}},
        {"{}",
         {"Basic TDD validation error: Missing node: tools", "TDD invalid. See log for details; cannot proceed."}},
        {"{'tools':5}",
         {"Basic TDD validation error: Missing node: Defaults", "TDD invalid. See log for details; cannot proceed."}},
        {"[1,2]",
         {"Basic TDD validation error: Missing node: tools", "TDD invalid. See log for details; cannot proceed."}},
        {"{'tools':[],'Defaults':{}}",
         {"Creating function matchers object", "Default RSP array is not set properly (is not array)",
          "Failed to create expander. See log for details; cannot proceed."}},
        {"{'tools':[],'Defaults':{'defaultRSPPrefixesArray':null}}",
         {"Creating function matchers object", "Default RSP array is not set properly (is not array)",
          "Failed to create expander. See log for details; cannot proceed."}},
        {"{'tools':[],'Defaults':{'defaultRSPPrefixesArray':'@'}}",
         {"Creating function matchers object", "Default RSP array is not set properly (is not array)",
          "Failed to create expander. See log for details; cannot proceed."}},
        {"{'tools':[],'Defaults':'@'}",
         {"Creating function matchers object", "Default RSP array is not set properly (is not array)",
          "Failed to create expander. See log for details; cannot proceed."}},
    };
    for (const Case& c : cases) {
        testsupport::LogCapture capture("trace");
        // Each failure logs its reason, then a closing message, and returns null.
        EXPECT_FALSE(parse(json(c.document))) << c.document;
        EXPECT_EQ(c.messages, capture.texts()) << c.document;
    }
}

TEST(ToolDefinitionParsing, DefaultPrefixesSkipNonStrings)
{
    testsupport::LogCapture capture("trace");
    // Non-string prefixes are skipped with a message that shows an empty name, while repeats and
    // order are kept; this encoding text still leaves ASCII.
    const auto info = parse(
        json("{'tools':[],'Defaults':{'defaultRSPPrefixesArray':['@',5,'--via','@'],'defaultRSPEncoding':'WINWIDE'}}"));
    ASSERT_TRUE(info);
    EXPECT_EQ((Texts{"Creating function matchers object", "Default RSP name ivalid: ; skipping"}), capture.texts());
    const auto* expander = dynamic_cast<const PrefixedCommandLineExpander*>(info->defaultProcTraits->expander.get());
    ASSERT_TRUE(expander);
    EXPECT_EQ((Texts{"@", "--via", "@"}), expander->prefixes());
    EXPECT_EQ(kRspAscii, expander->rspEncoding());
    // An empty tools array parses to an empty collection, though the validator refuses it.
    EXPECT_TRUE(info->procsTraitsCollection->traits.empty());
}

TEST(ToolDefinitionParsing, CompilerSetsTakeStringsOrArrays)
{
    const auto info = parse(documentWithTools(
        "{'name':'one','toolRole':'compiler','defineSwitch':'-D','includeSwitch':['-I',3,'-I'],"
        " 'switchPrefix':['-','--','-'],'sourceExtension':['c'],'envIncludeSwitch':'CPATH'},"
        "{'name':'two','toolRole':'compiler','defineSwitch':['/D','-D'],'includeSwitch':5,"
        " 'switchPrefix':[],'sourceExtension':[],'switchesSkipList':'-c'},"
        "{'name':'bas','toolRole':'bas','defineSwitch':'-D','switchPrefix':'-'}"));
    ASSERT_TRUE(info);
    // Non-strings in an array are dropped and repeats merge, while a single string counts as a
    // one-element set.
    const TTraits& one = traitsNamed(*info, "one");
    EXPECT_EQ((Set{"-D"}), one.definitionsPrefixes);
    EXPECT_EQ((Set{"-I"}), one.includePrefixes);
    EXPECT_EQ((Set{"-", "--"}), one.switchPrefixes);
    EXPECT_EQ((Set{"CPATH"}), one.envIncludeKeys);
    const TTraits& two = traitsNamed(*info, "two");
    EXPECT_EQ((Set{"-D", "/D"}), two.definitionsPrefixes);
    // A numeric includeSwitch leaves the set empty instead of failing.
    EXPECT_TRUE(two.includePrefixes.empty());
    EXPECT_EQ((Set{"-c"}), two.ignoredSwitches);
    const TTraits& bas = traitsNamed(*info, "bas");
    // A build tool's compiler switches are not read.
    EXPECT_TRUE(bas.definitionsPrefixes.empty() && bas.switchPrefixes.empty());
}

TEST(ToolDefinitionParsing, UnvalidatedArrayMembersFailTheirAssertion)
{
    // These compilers have not been through the validator, so parsing reaches its assertions that
    // switchPrefix and sourceExtension are arrays.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"{'name':'c','toolRole':'compiler','switchPrefix':'-','sourceExtension':[]}",
         "toolDef[constants::CddToolDefSwitchPrefix].type() == Json::arrayValue"},
        {"{'name':'c','toolRole':'compiler','switchPrefix':[]}",
         "toolDef[constants::CddToolDefSourceExt].type() == Json::arrayValue"},
    };
    for (const auto& [tool, condition] : cases) {
        try {
            parse(documentWithTools(tool));
            ADD_FAILURE() << tool;
        } catch (const Poco::AssertionViolationException& error) {
            // The Poco assertion message carries the failing condition and the source file, which
            // is what each case matches.
            EXPECT_NE(std::string::npos, error.message().find(condition)) << error.message();
            EXPECT_NE(std::string::npos, error.message().find("foundation/common/ToolDefinitionsParsing"));
        }
    }
}

TEST(ToolDefinitionParsing, IgnoreListFromEveryTool)
{
    // The second tool has no name but its skip list is still read; tool b mixes in a number, and
    // tools c and d give a string and a null.
    const Json::Value document = documentWithTools(
        "{'name':'a','toolRole':'bas','skipExeListArray':['sh','make']},"
        "{'toolRole':'ci','skipExeListArray':['java']},"
        "{'name':'b','toolRole':'ide','skipExeListArray':['sh',7]},"
        "{'name':'c','toolRole':'ide','skipExeListArray':'sh'},"
        "{'name':'d','toolRole':'ide','skipExeListArray':null}");
    {
        testsupport::LogCapture capture("trace");
        const auto info = parse(document);
        ASSERT_TRUE(info);
        // Entries stay in tool order with repeats kept; the number is skipped, and non-array lists
        // are logged and ignored.
        EXPECT_EQ((Texts{"sh", "make", "java", "sh"}), info->ignoreExecutableNames);
        // Four of the five tools become traits; the nameless one is left out after Name node
        // missing.
        EXPECT_EQ(4u, info->procsTraitsCollection->traits.size());
        EXPECT_EQ((Texts{"Creating function matchers object", "Name node missing",
                         "Skip exe list entry  for tool b is not a string; skipping",
                         "Skip exe list is not array for tool: c", "Skip exe list is not array for tool: d"}),
                  capture.texts());
    }
    testsupport::LogCapture capture("trace");
    // With noIgnoreList set, skip lists leave the ignore list empty and log nothing, yet the tools
    // are still parsed.
    const auto info = parse(document, true);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->ignoreExecutableNames.empty());
    EXPECT_EQ((Texts{"Creating function matchers object", "Name node missing"}), capture.texts());
}

TEST(ToolDefinitionParsing, ValidatedDocumentsOfEveryShapeParse)
{
    // Whatever the validator lets through must parse without an exception.
    const Json::Value document = documentWithTools(
        "{'name':'ld','toolRole':'linker','linkSwitch':'-l','libraryExtensions':['a'],'NamesArrayMatcher':['ld']},"
        "{'name':'git','toolRole':'vcs','PatternMatcher':'git*','RSPEncoding':'ASCII'},"
        "{'name':'cc','toolRole':'compiler','switchPrefix':['-'],'includeSwitch':'-I','defineSwitch':'-D',"
        " 'sourceExtension':['c'],'rspRegExpArray':'(?<=@)\\\\S+','FunctionMatcher':'x'}");
    std::string errorText;
    ASSERT_EQ(0u, TDDValidator::validate(document, errorText, true));
    testsupport::LogCapture capture("trace");
    const auto info = parse(document);
    ASSERT_TRUE(info);
    // The FunctionMatcher text x cannot become a matcher for cc; this is logged and parsing still
    // succeeds.
    EXPECT_EQ((Texts{"Creating function matchers object", "Failed to create matcher for tool: cc"}), capture.texts());
    // The names array matches with exact case, and the pattern git* matches git-upload-pack.
    EXPECT_EQ("ld", lookup(*info, "ld"));
    EXPECT_EQ("-", lookup(*info, "LD"));
    EXPECT_EQ("git", lookup(*info, "git-upload-pack"));
    EXPECT_EQ(TDD::kLinker, traitsNamed(*info, "ld").role);
    // A linker reads no switch prefixes.
    EXPECT_TRUE(traitsNamed(*info, "ld").switchPrefixes.empty());
}
