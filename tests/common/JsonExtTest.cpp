/*
 * Tests the JSON helpers. jmerge folds a source object into a destination under a MergePolicy,
 * jsonToText renders an object as indented text lines, and jdump writes numbered files into a
 * per-run folder under ./dumps. Fixtures are parsed from literal text with jsoncpp. The dump tests
 * enter a fresh temporary folder so that "dumps" starts absent, and the numbering check runs in a
 * death-test child because the dump counter and run stamp last for the whole process.
 */
#include "JsonExt.h"
#include "LogCapture.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/TemporaryFile.h>

#include <json/json.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

using namespace tarvo::kestrin::core;

namespace {

Json::Value json(const std::string& text)
{
    Json::CharReaderBuilder builder;
    Json::Value value;
    std::string errors;
    std::istringstream stream(text);
    // Throws instead of returning a partial value, so a broken fixture fails loudly rather than
    // passing as null.
    if (!Json::parseFromStream(builder, stream, &value, &errors))
        throw std::runtime_error("bad fixture: " + errors);
    return value;
}

TEST(JsonMerge, FollowsThePolicyPerMemberType)
{
    struct Case {
        const char* meaning;
        const char* destination;
        const char* source;
        MergePolicy policy;
        const char* expected; // nullptr: throws error
        const char* error;
    };
    // A value outside the named policies keeps the destination's scalar, as the "unknown policy
    // keeps" case expects.
    const auto other = static_cast<MergePolicy>(7);
    // The policy decides only for a scalar present on both sides. Arrays concatenate and objects
    // merge recursively even under kRewriteProhibited, a new member is copied, and a null source
    // leaves the destination as it was. Differing types throw even under kKeepExisting.
    const Case cases[] = {
        {"new member copied", R"({"a": 1})", R"({"b": [1]})", kRewriteProhibited, R"({"a": 1, "b": [1]})", ""},
        {"overwrite", R"({"a": 2})", R"({"a": 1})", kOverwrite, R"({"a": 1})", ""},
        {"keep existing", R"({"a": 2})", R"({"a": 1})", kKeepExisting, R"({"a": 2})", ""},
        {"unknown policy keeps", R"({"a": 2})", R"({"a": 1})", other, R"({"a": 2})", ""},
        {"prohibited", R"({"a": 2})", R"({"a": 1})", kRewriteProhibited, nullptr, "rewriting prohibited"},
        {"types differ", R"({"a": "x"})", R"({"a": 1})", kOverwrite, nullptr, "incompatible types"},
        {"types differ, keep", R"({"a": "x"})", R"({"a": 1})", kKeepExisting, nullptr, "incompatible types"},
        {"arrays concatenate", R"({"l": [1, 2]})", R"({"l": [3]})", kRewriteProhibited, R"({"l": [1, 2, 3]})", ""},
        {"objects merge", R"({"o": {"a": 1}})", R"({"o": {"b": true}})", kRewriteProhibited,
         R"({"o": {"a": 1, "b": true}})", ""},
        {"nested scalar prohibited", R"({"o": {"k": 1}})", R"({"o": {"k": 2}})", kRewriteProhibited, nullptr,
         "rewriting prohibited"},
        {"null source", R"({"a": 1})", "null", kRewriteProhibited, R"({"a": 1})", ""},
    };
    for (const auto& c : cases) {
        Json::Value destination = json(c.destination);
        // A null expected text means that jmerge must throw a JsonException whose what() equals
        // the error text.
        if (c.expected) {
            jmerge(destination, json(c.source), c.policy);
            EXPECT_EQ(json(c.expected), destination) << c.meaning;
            continue;
        }
        try {
            jmerge(destination, json(c.source), c.policy);
            ADD_FAILURE() << c.meaning << ": nothing thrown";
        } catch (const JsonException& exception) {
            EXPECT_STREQ(c.error, exception.what()) << c.meaning;
        }
    }
}

TEST(JsonMerge, StopsAtTheFailingMemberInNameOrder)
{
    Json::Value destination = json(R"({"a": 5, "b": 7})");
    // Members are visited in name order and nothing is undone: "a" is overwritten to 1 before "b"
    // fails on its type, so the destination keeps that partial result.
    EXPECT_THROW(jmerge(destination, json(R"({"a": 1, "b": "x"})"), kOverwrite), JsonException);
    EXPECT_EQ(json(R"({"a": 1, "b": 7})"), destination);
}

TEST(JsonToText, RendersStringsIntegersArraysAndObjects)
{
    const Json::Value value = json(R"({"s": "v", "n": 3, "l": ["a", "b"], "e": [], "f": 1.5, "t": true, "z": null})");
    // Members come out sorted by name, and doubles, booleans and null members are skipped. An
    // empty array prints only "[", a string array is joined with commas and gets no closing
    // bracket, and each indent level adds two spaces.
    EXPECT_EQ("e: [\nl: [a,b]\nn: 3\ns: v\n", jsonToText(value, 0));
    EXPECT_EQ("  e: [\n  l: [a,b]\n  n: 3\n  s: v\n", jsonToText(value, 1));
    EXPECT_EQ("", jsonToText(json(R"({"f": 1.5, "t": true, "z": null})"), 0));
    // A nested object prints its name, then a line of "=" signs, then its members one level
    // deeper.
    EXPECT_EQ("o\n===========================\n  i: -1\n", jsonToText(json(R"({"o": {"i": -1}})"), 0));
    // A null element renders as empty text and a boolean as "true".
    EXPECT_EQ("l: [,true]\n", jsonToText(json(R"({"l": [null, true]})"), 0));
}

TEST(JsonToText, ArrayElementsThatAreNotTextFail)
{
    // Inside arrays, integers, nested arrays, objects and doubles throw jsoncpp's LogicError, even
    // though a top-level integer member prints.
    for (const char* value : {R"({"l": [1]})", R"({"l": ["a", [1]]})", R"({"l": [{}]})", R"({"l": [0.5]})"})
        EXPECT_THROW(jsonToText(json(value), 0), Json::LogicError) << value;
}

// Changes into a fresh directory for the lifetime of the object.
class InTemporaryDirectory {
public:
    InTemporaryDirectory()
    {
        _directory.createDirectories();
        char buffer[4096];
        // The old current folder is remembered so that the destructor can return to it.
        _previous = ::getcwd(buffer, sizeof buffer);
        if (::chdir(_directory.path().c_str()) != 0)
            throw std::runtime_error("cannot enter " + _directory.path());
    }
    ~InTemporaryDirectory()
    {
        // Aborts when the old folder cannot be re-entered, since a destructor should not throw and
        // later tests would otherwise run in the wrong folder.
        if (::chdir(_previous.c_str()) != 0)
            std::abort();
    }
    const std::string& path() const { return _directory.path(); }

private:
    // Members are destroyed after the destructor body, so Poco::TemporaryFile removes the folder
    // only once this object has changed back out of it.
    Poco::TemporaryFile _directory;
    std::string _previous;
};

std::string readFile(const std::string& path)
{
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// Returns 0 when a fresh process numbers its dumps from 0, skips without
// counting and writes the byte-order mark and the styled text; another
// number names the first check that failed.
int checkDumpsOfAFreshRun()
{
    InTemporaryDirectory here;
    const Json::Value value = json(R"({"a": [1, "x"]})");
    // With true as the third argument, the call must create no dumps folder and use up no number,
    // as "0Start" below proves.
    jdump(value, "Skipped", true);
    if (Poco::File("dumps").exists())
        return 2;
    { Poco::FileOutputStream blocker("dumps"); } // the folder cannot be made
    // A regular file named "dumps" blocks the folder from being made, so this call fails and must
    // also use up no number.
    jdump(value, "Failed", false);
    Poco::File("dumps").remove();
    // Two dumps under one name get the prefixes 0 and 1 in a single run folder.
    jdump(value, "Start", false);
    jdump(value, "Start", false);
    std::vector<std::string> folders;
    Poco::File("dumps").list(folders);
    // The run folder's name is six digits, one or two digits, an underscore, six digits, an
    // underscore and three digits, and there is exactly one such folder per run.
    if (folders.size() != 1 || !std::regex_match(folders[0], std::regex("\\d{6}\\d{1,2}_\\d{6}_\\d{3}")))
        return 3;
    const std::string folder = here.path() + "/dumps/" + folders[0] + "/";
    std::vector<std::string> files;
    Poco::File(folder).list(files);
    std::sort(files.begin(), files.end());
    if (files != std::vector<std::string>{"0Start.json", "1Start.json"})
        return 4;
    // Each file holds the UTF-8 byte-order mark followed by jsoncpp's styled text of the value.
    if (readFile(folder + "0Start.json") != "\xEF\xBB\xBF" + value.toStyledString())
        return 5;
    return 0;
}

TEST(JsonDumpDeathTest, NumbersDumpsOfARunFromZero)
{
    // The counter and the run stamp live for the whole process: use a fresh one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The threadsafe style re-executes the test binary for the child, so the child starts with a
    // fresh counter and run stamp. The exit code names the first failed step.
    EXPECT_EXIT(std::exit(checkDumpsOfAFreshRun()), ::testing::ExitedWithCode(0), "");
}

TEST(JsonDump, FolderThatCannotBeMadeLogsOneErrorAndReturns)
{
    // Here a "dumps" file stands in the way of the folder, so jdump must log a single error and
    // return instead of throwing.
    InTemporaryDirectory here;
    { Poco::FileOutputStream blocker("dumps"); }
    testsupport::LogCapture capture("error");
    jdump(json("{}"), "Start", false);
    const auto messages = capture.messages();
    ASSERT_EQ(1u, messages.size());
    // The text starts with a fixed prefix, and the record comes from the "JsonExt" logger at error
    // priority with its own source-file name.
    EXPECT_EQ(0u, messages[0].getText().find("failed to dump json; error: ")) << messages[0].getText();
    EXPECT_EQ(Poco::Message::PRIO_ERROR, messages[0].getPriority());
    EXPECT_EQ("JsonExt", messages[0].getSource());
    EXPECT_STREQ("foundation/common/JsonExt", messages[0].getSourceFile());
}

} // namespace
