#include "TDD.h"

#include "ToolDefinitionsTestData.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace tarvo::kestrin;

namespace {

using Texts = std::vector<std::string>;

const Json::Value& toolNamed(const Json::Value& document, const std::string& name)
{
    for (const Json::Value& tool : document["tools"])
        if (tool["name"].asString() == name)
            return tool;
    throw std::runtime_error("no tool named " + name);
}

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
    for (const Json::Value& tool : document["tools"]) {
        int matcherKeys = 0;
        for (const char* key : {"NamesArrayMatcher", "PatternMatcher", "RegExpMatcher", "FunctionMatcher"}) {
            if (tool.isMember(key)) {
                ++matchers[key];
                ++matcherKeys;
            }
        }
        EXPECT_EQ(1, matcherKeys) << tool["name"].asString();
        ++policies[tool.get("versionResolutionPolicy", "(none)").asString()];
    }
    EXPECT_EQ((std::map<std::string, int>{
                  {"FunctionMatcher", 4}, {"NamesArrayMatcher", 15}, {"PatternMatcher", 1}, {"RegExpMatcher", 3}}),
              matchers);
    EXPECT_EQ((std::map<std::string, int>{{"(none)", 6},
                                          {"nonePolicy", 1},
                                          {"outputParsePropertyPolicy", 10},
                                          {"winExePropertyPolicy", 6}}),
              policies);
}

TEST(BuiltInToolDefinitionsDocument, ListsKeepTheirRepetitions)
{
    const Json::Value document = testdata::builtInDocument();
    const Json::Value& iar = toolNamed(document, "IAR ANSI C/C++ Compiler KICKSTART for ARM");
    EXPECT_EQ(22u, iar["NamesArrayMatcher"].size());
    EXPECT_EQ("icc430", iar["NamesArrayMatcher"][1].asString());
    EXPECT_EQ("icc430", iar["NamesArrayMatcher"][19].asString());
    EXPECT_EQ(71u, toolNamed(document, "TASKING")["NamesArrayMatcher"].size());
    EXPECT_EQ(12u, toolNamed(document, "Code Warrior Development Studio (Linux hosted)")["NamesArrayMatcher"].size());
    EXPECT_EQ(12u, toolNamed(document, "Green Hills Software C/C++ compiler family")["NamesArrayMatcher"].size());
    for (const char* name : {"Analog Devices - Visual DSP++", "Keil/uVision/Arm CC"})
        EXPECT_EQ((Texts{"-", "--", "-"}), texts(toolNamed(document, name)["switchPrefix"])) << name;
}

TEST(BuiltInToolDefinitionsDocument, VersionOptionsAndExpressions)
{
    const Json::Value document = testdata::builtInDocument();
    const auto options = [&document](const char* name) {
        return toolNamed(document, name)["versionParseOutOptions"];
    };
    for (const char* name : {"NVCC (NVidia GPU Computing Toolkit)", "Oracle Sun Studio C/C++ Compiler",
                             "Generic GNU/GCC compiler"})
        EXPECT_FALSE(options(name).isMember("versionRecognitionRegexp")) << name;
    EXPECT_EQ("", options("Keil/uVision/Arm CC")["versionTextCmdSwitch"].asString());
    EXPECT_EQ("(.)*ARM C/C\\+\\+\\ Compiler(.)*", options("Keil/uVision/Arm CC")["versionRecognitionRegexp"].asString());
    EXPECT_EQ("--version something",
              options("Green Hills Software C/C++ compiler family")["versionTextCmdSwitch"].asString());
    EXPECT_EQ("-V", options("Oracle Sun Studio C/C++ Compiler")["versionTextCmdSwitch"].asString());
    EXPECT_EQ("^((g[c\\+]{2})|(c\\+{2})|(cc(?=-|$)))(-[\\d\\.]*)?",
              toolNamed(document, "GNU Compiler Collection C/C++")["RegExpMatcher"].asString());
    EXPECT_EQ("^(mingw(32|64)-)?g?make", toolNamed(document, "GNU make")["RegExpMatcher"].asString());

    const std::string indent15(15, ' ');
    EXPECT_EQ(" \n" + indent15 + "bool matches(ProcessInformationRef info) const {\n" + std::string(18, ' ') +
                  "return info.exeName.startsWith(\"python\") AND info.commandLine.contains(\"scons\");\n" +
                  indent15 + "}\n" + std::string(12, ' '),
              toolNamed(document, "SCONS")["FunctionMatcher"].asString());
    EXPECT_EQ("\n" + indent15 + "bool matches(ProcessInformationRef info) const {\n" + std::string(18, ' ') +
                  "return info.exeName.startsWith(\"javaw\") AND info.commandLine.contains(\"slave-agent.jnlp\");\n" +
                  indent15 + "}\n" + std::string(12, ' '),
              toolNamed(document, "Jenkins/Hudson (Slave, Java Web Start)")["FunctionMatcher"].asString());
    EXPECT_EQ(TDD::kBuildAutomationSystem, TDD::decodeToolRole(toolNamed(document, "SCONS")));
    EXPECT_EQ("BAS", toolNamed(document, "SCONS")["toolRole"].asString());
}
