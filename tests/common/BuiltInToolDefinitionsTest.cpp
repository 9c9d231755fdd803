/*
 * Reads the built-in tool definitions as raw JSON, before any parsing collapses its lists. It
 * checks that each tool has exactly one matcher key, the totals of matcher kinds and version
 * policies, that name lists keep their repeated entries, and the exact text of version switches,
 * expressions and function matchers. toolNamed finds a tool by name or throws with that name, so a
 * renamed tool fails by name. The totals cover the whole document, so adding or removing a tool
 * changes them.
 */
#include "TDD.h"
#include "ToolDefinitionKeys.h"

#include "ToolDefinitionsTestData.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace tarvo::kestrin;
namespace keys = TDD::keys;

namespace {

using Texts = std::vector<std::string>;

const Json::Value& toolNamed(const Json::Value& document, const std::string& name)
{
    // Returns the first tool with that name, as a reference into the document, so the document
    // must outlive it.
    for (const Json::Value& tool : document[keys::kTools])
        if (tool[keys::kToolName].asString() == name)
            return tool;
    throw std::runtime_error("no tool named " + name);
}

// Keeps the array's order and duplicates.
Texts texts(const Json::Value& array)
{
    Texts result;
    for (const Json::Value& element : array)
        result.push_back(element.asString());
    return result;
}

} // namespace

// The document as written, before any parsing collapses its lists.
TEST(BuiltInToolDefinitionsDocument, MatchersAndPoliciesAsDefined)
{
    const Json::Value document = testdata::builtInDocument();
    std::map<std::string, int> matchers;
    std::map<std::string, int> policies;
    for (const Json::Value& tool : document[keys::kTools]) {
        // Each tool must carry exactly one of the four matcher keys.
        int matcherKeys = 0;
        for (const char* key :
             {keys::kNamesArrayMatcher, keys::kPatternMatcher, keys::kRegExpMatcher, keys::kFunctionMatcher}) {
            if (tool.isMember(key)) {
                ++matchers[key];
                ++matcherKeys;
            }
        }
        EXPECT_EQ(1, matcherKeys) << tool[keys::kToolName].asString();
        // Tools without a policy are counted under "(none)" through get's default.
        ++policies[tool.get(keys::kVersionResolutionPolicy, "(none)").asString()];
    }
    // 4 + 15 + 4 = 23 tools, matching the policy totals 6 + 1 + 10 + 6. The pattern matcher
    // appears nowhere, so it has no entry.
    EXPECT_EQ((std::map<std::string, int>{{keys::kFunctionMatcher, 4},
                                          {keys::kNamesArrayMatcher, 15},
                                          {keys::kRegExpMatcher, 4}}),
              matchers);
    EXPECT_EQ((std::map<std::string, int>{{"(none)", 6},
                                          {keys::kPolicyNone, 1},
                                          {keys::kPolicyOutputParseProperty, 10},
                                          {keys::kPolicyWinExeProperty, 6}}),
              policies);
}

TEST(BuiltInToolDefinitionsDocument, ListsKeepTheirRepetitions)
{
    const Json::Value document = testdata::builtInDocument();
    const Json::Value& iar = toolNamed(document, "IAR ANSI C/C++ Compiler KICKSTART for ARM");
    // 22 entries, with the same name at index 1 and at index 19: duplicates survive.
    EXPECT_EQ(22u, iar[keys::kNamesArrayMatcher].size());
    EXPECT_EQ("icc430", iar[keys::kNamesArrayMatcher][1].asString());
    EXPECT_EQ("icc430", iar[keys::kNamesArrayMatcher][19].asString());
    EXPECT_EQ(71u, toolNamed(document, "TASKING")[keys::kNamesArrayMatcher].size());
    EXPECT_EQ(12u,
              toolNamed(document, "Code Warrior Development Studio (Linux hosted)")[keys::kNamesArrayMatcher].size());
    EXPECT_EQ(12u, toolNamed(document, "Green Hills Software C/C++ compiler family")[keys::kNamesArrayMatcher].size());
    for (const char* name : {"Analog Devices - Visual DSP++", "Keil/uVision/Arm CC"})
        EXPECT_EQ((Texts{"-", "--", "-"}), texts(toolNamed(document, name)[keys::kSwitchPrefix])) << name;
}

TEST(BuiltInToolDefinitionsDocument, VersionOptionsAndExpressions)
{
    const Json::Value document = testdata::builtInDocument();
    const auto options = [&document](const char* name) {
        return toolNamed(document, name)[keys::kVersionParseOutOptions];
    };
    for (const char* name : {"NVCC (NVidia GPU Computing Toolkit)", "Oracle Sun Studio C/C++ Compiler",
                             "Generic GNU/GCC compiler"})
        EXPECT_FALSE(options(name).isMember(keys::kVersionRecognitionRegexp)) << name;
    // Here the switch key is present and holds an empty string.
    EXPECT_EQ("", options("Keil/uVision/Arm CC")[keys::kVersionTextCmdSwitch].asString());
    EXPECT_EQ("(.)*ARM C/C\\+\\+\\ Compiler(.)*",
              options("Keil/uVision/Arm CC")[keys::kVersionRecognitionRegexp].asString());
    EXPECT_EQ("--version something",
              options("Green Hills Software C/C++ compiler family")[keys::kVersionTextCmdSwitch].asString());
    EXPECT_EQ("-V", options("Oracle Sun Studio C/C++ Compiler")[keys::kVersionTextCmdSwitch].asString());
    EXPECT_EQ("^((?!gcc-)(g[c\\+]{2})|(c\\+{2}(?!filt))|(cc(?=-|$)))(-[\\d\\.]*)?",
              toolNamed(document, "GNU Compiler Collection C/C++")[keys::kRegExpMatcher].asString());
    EXPECT_EQ("^(mingw(32|64)-)?g?make", toolNamed(document, "GNU make")[keys::kRegExpMatcher].asString());

    const std::string indent15(15, ' ');
    // Function matchers are kept verbatim, whitespace included: 15 spaces before the signature, 18
    // before the body, 12 trailing. One begins with " \n" and the next with "\n", so a single
    // space matters.
    EXPECT_EQ(" \n" + indent15 + "bool matches(ProcessInformationRef info) const {\n" + std::string(18, ' ') +
                  "return info.exeName.startsWith(\"python\") AND info.commandLine.contains(\"scons\");\n" +
                  indent15 + "}\n" + std::string(12, ' '),
              toolNamed(document, "SCONS")[keys::kFunctionMatcher].asString());
    EXPECT_EQ("\n" + indent15 + "bool matches(ProcessInformationRef info) const {\n" + std::string(18, ' ') +
                  "return info.exeName.startsWith(\"javaw\") AND info.commandLine.contains(\"slave-agent.jnlp\");\n" +
                  indent15 + "}\n" + std::string(12, ' '),
              toolNamed(document, "Jenkins/Hudson (Slave, Java Web Start)")[keys::kFunctionMatcher].asString());
    // The stored role text "BAS" decodes to kBuildAutomationSystem.
    EXPECT_EQ(TDD::kBuildAutomationSystem, TDD::decodeToolRole(toolNamed(document, "SCONS")));
    EXPECT_EQ("BAS", toolNamed(document, "SCONS")[keys::kToolRole].asString());
}
