/*
 * Parses the tool-definition document embedded in the program and checks its shape and one of its
 * patterns. embeddedDocument reports parse errors as a failure but still returns what was read, so
 * later checks run. The tests check the tool count, the first and last tool names and the monitor
 * rate. They then run the first tool's version recognition expression over sample compiler
 * outputs.
 */
#include "BuiltInToolDefinitions.h"
#include "RegularExpression.h"
#include "ToolDefinitionKeys.h"

#include <json/reader.h>
#include <json/value.h>

#include <gtest/gtest.h>

using namespace tarvo::kestrin;
namespace keys = TDD::keys;

namespace {

Json::Value embeddedDocument()
{
    // EXPECT rather than ASSERT, since gtest's ASSERT cannot be used in a function that returns a
    // value.
    Json::Value document;
    Json::Reader reader;
    EXPECT_TRUE(reader.parse(conf::kToolDefinitions, document)) << reader.getFormattedErrorMessages();
    return document;
}

} // namespace

TEST(EmbeddedToolDefinitions, TheProgramCarriesTheWholeDocumentInOrder)
{
    const Json::Value document = embeddedDocument();
    const Json::Value& tools = document[keys::kTools];
    // ASSERT stops the test here, so tools[22] is never read from a shorter list.
    ASSERT_EQ(23u, tools.size());
    EXPECT_EQ("GNU Compiler Collection C/C++", tools[0][keys::kToolName].asString());
    EXPECT_EQ("Microsoft Visual Studio Express", tools[22][keys::kToolName].asString());
    EXPECT_EQ(20, document[keys::kConfiguration][keys::kMonitorRate].asInt());
}

TEST(EmbeddedToolDefinitions, GccVersionLineIsRecognisedWithAndWithoutATargetPrefix)
{
    const Json::Value document = embeddedDocument();
    const Json::Value& gcc = document[keys::kTools][0];
    const std::string pattern = gcc[keys::kVersionParseOutOptions][keys::kVersionRecognitionRegexp].asString();
    const RegularExpression expression(pattern, 0, true);
    // The whole first line of the output is the version, with or without a target prefix such as
    // "x86_64-linux-gnu-". A clang line must leave the version empty.
    const struct {
        const char* output;
        const char* version;
    } cases[] = {
        {"gcc (Debian 12.2.0-14) 12.2.0\nCopyright", "gcc (Debian 12.2.0-14) 12.2.0"},
        {"x86_64-linux-gnu-gcc-12 (Debian 12.2.0-14+deb12u1) 12.2.0\nCopyright (C) 2022",
         "x86_64-linux-gnu-gcc-12 (Debian 12.2.0-14+deb12u1) 12.2.0"},
        {"x86_64-linux-gnu-g++-12 (Debian 12.2.0-14+deb12u1) 12.2.0\n",
         "x86_64-linux-gnu-g++-12 (Debian 12.2.0-14+deb12u1) 12.2.0"},
        {"c++ (GCC) 4.8.5", "c++ (GCC) 4.8.5"},
        {"clang version 14.0.6", ""},
    };
    for (const auto& c : cases) {
        // Starts empty each case, so an expected "" means extract found nothing to set.
        std::string version;
        expression.extract(c.output, version);
        EXPECT_EQ(c.version, version) << c.output;
    }
}
