// Reports rendered from small working documents: whole plain-text reports
// against golden files, the checksum line, the HTML and JSON forms, and what
// the generator logs about odd members.
#include "HtmlReportGenerator.h"
#include "KsUtils.h"
#include "Md5CheckSumGenerator.h"
#include "ReportGenerator.h"

#include "LogCapture.h"
#include "StrictJson.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

using namespace tarvo::kestrin;

namespace {

std::string fixturePath(const std::string& name)
{
    return Poco::Path(__FILE__).parent().append("reports/" + name).toString();
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

Json::Value parse(const std::string& text)
{
    Json::Value value;
    Json::Reader reader;
    if (!reader.parse(text, value))
        throw std::runtime_error("bad fixture: " + reader.getFormattedErrorMessages());
    return value;
}

Json::Value fixture(const std::string& name)
{
    return parse(readFile(fixturePath(name)));
}

std::string render(const Json::Value& document, ReportFormat format, bool withUnmatched)
{
    auto generator = ReportGenerator::create(document, format);
    generator->generate(withUnmatched);
    std::string text = "untouched";
    generator->getGeneratedTextData(text);
    return text;
}

const std::string kChecksumPrefix = "\nChecksum: ";

// The digest of the report body as the system's md5sum tool computes it.
std::string md5sumOf(const std::string& text)
{
    Poco::TemporaryFile file;
    std::ofstream(file.path(), std::ios::binary) << text;
    FILE* pipe = popen(("md5sum '" + file.path() + "'").c_str(), "r");
    char digest[33] = {};
    const size_t n = pipe ? fread(digest, 1, 32, pipe) : 0;
    if (pipe)
        pclose(pipe);
    return std::string(digest, n);
}

} // namespace

struct GoldenCase {
    const char* document;
    bool withUnmatched;
    const char* expected;
};

void PrintTo(const GoldenCase& c, std::ostream* out)
{
    *out << c.document;
}

class PlainTextGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(PlainTextGolden, WholeReportMatchesGoldenFile)
{
    const GoldenCase& c = GetParam();
    EXPECT_EQ(readFile(fixturePath(c.expected)), render(fixture(c.document), kPlainTextReport, c.withUnmatched));
}

// full: every role kind, byte order of roles and entries, compiler blocks with
// and without options (one holding blanks, an empty one and one holding a tab
// quoted, as a shown command line writes them, the tab shown as '?' in both),
// versions and libraries, empty texts as N/A, unmatched processes with
// multi-line command lines. minimal: missing questionnaire
// items left out, an empty compiler node, empty nodes of other roles, no
// unmatched section when it is not asked for.
INSTANTIATE_TEST_SUITE_P(Reports, PlainTextGolden,
    ::testing::Values(GoldenCase{"full.json", true, "full.txt"},
                      GoldenCase{"minimal.json", false, "minimal.txt"}),
    [](const ::testing::TestParamInfo<GoldenCase>& info) {
        const std::string name = info.param.document;
        return name.substr(0, name.find('.'));
    });

TEST(PlainTextReport, UnmatchedSectionWithoutProcessesSaysNothingFound)
{
    const std::string report = render(fixture("minimal.json"), kPlainTextReport, true);
    const std::string expected = std::string(27, '~') + "\nUnknown captured processes:\n" + std::string(27, '~')
                                 + "\n\n\tNothing found\n\n\n(End of report)\n";
    EXPECT_NE(std::string::npos, report.find(expected)) << report;
}

TEST(PlainTextReport, ChecksumLineIsTheMd5OfEverythingBeforeIt)
{
    const Json::Value document = fixture("full.json");
    const std::string report = render(document, kPlainTextReport, true);
    const auto at = report.rfind(kChecksumPrefix);
    ASSERT_NE(std::string::npos, at);
    const std::string body = report.substr(0, at);
    ASSERT_EQ("(End of report)\n", body.substr(body.size() - 16));
    const std::string checksum = report.substr(at + kChecksumPrefix.size());
    EXPECT_EQ(md5sumOf(body) + "\n", checksum);

    // Any edit of the body breaks the line; the same document gives the same report.
    std::string edited = body;
    edited[body.find("Acme")] = 'a';
    EXPECT_NE(md5sumOf(edited) + "\n", checksum);
    EXPECT_EQ(report, render(document, kPlainTextReport, true));
}

// A terminal takes U+009B, and the byte 0x9B alone, for ESC [: both are shown
// as C0 controls are in the plain text, and the other forms stay valid.
TEST(PlainTextReport, C1ControlsInAProgramPathReachNoReport)
{
    const std::string path = "/opt/cc\xc2\x9b" "2J/raw\x9b" "31m/caf\xc3\xa9";
    Json::Value document = fixture("full.json");
    document["Found Tools"]["Compiler"]["GNU C Compiler"]["exeName"] = path;
    document["Unmatched Tools"][0]["exeName"] = path;

    const std::string report = render(document, kPlainTextReport, true);
    EXPECT_EQ(std::string::npos, report.find('\x9b'));
    EXPECT_NE(std::string::npos, report.find("\t\tExecutable name: /opt/cc?2J/raw?31m/caf\xc3\xa9\n")) << report;

    const std::string html = render(document, kHtmlReport, true);
    for (char c : html)
        ASSERT_EQ(0, static_cast<unsigned char>(c) & 0x80) << "a byte beyond ASCII in:\n" << html;
    const std::string json = render(document, kJsonReport, true);
    EXPECT_TRUE(tarvo::kestrin::core::utils::isValidUtf8(json));
}

TEST(PlainTextReport, TextsOfOtherProcessesCannotForgeLinesOrReachATerminal)
{
    const std::string forged = "evil\nChecksum: 0\x1b[2J\r";
    Json::Value document = fixture("full.json");
    document["Found Tools"]["Compiler"]["GNU C Compiler"]["exeName"] = forged;
    document["Unmatched Tools"][0]["exeName"] = forged;
    document["Unmatched Tools"][0]["cmdLineExpanded"].append("cc " + forged);

    const std::string report = render(document, kPlainTextReport, true);
    EXPECT_EQ(std::string::npos, report.find('\x1b'));
    EXPECT_EQ(std::string::npos, report.find('\r'));
    EXPECT_NE(std::string::npos, report.find("\t\tExecutable name: evil Checksum: 0?[2J\n"));
    EXPECT_NE(std::string::npos, report.find("\n\t[* evil Checksum: 0?[2J *]\n"));
    EXPECT_EQ(report.find("\nChecksum: "), report.rfind("\nChecksum: "));

    const auto at = report.rfind(kChecksumPrefix);
    ASSERT_NE(std::string::npos, at);
    EXPECT_EQ(Md5CheckSumGenerator().generateCheckSum(report.substr(0, at)) + "\n",
              report.substr(at + kChecksumPrefix.size()));
}

TEST(ReportGenerator, LogsAndSkipsWhatItCannotRender)
{
    Json::Value document = fixture("minimal.json");
    Json::Value library;
    library["Signed"] = Json::Value(Json::Int(0));
    library["Negative"] = Json::Value(Json::Int(-3));
    library["Flag"] = true;
    library["Ratio"] = 0.5;
    library["Count"] = Json::Value(Json::UInt(7));
    Json::Value compiler;
    compiler["reportToolNameCaption"] = "cc";
    compiler["DiscoveredLibs"].append(library);
    document["Found Tools"]["Compiler"]["cc"] = compiler;

    testsupport::LogCapture capture("trace");
    const std::string report = render(document, kPlainTextReport, false);

    EXPECT_NE(std::string::npos,
              report.find("\n\tProgramming Libraries\n\t~~~~~~~~~~~~~~~~~~~~~\n\n\t\tNegative: -3\n\t\tSigned: 0\n\n"))
        << report;
    for (const char* name : {"Count", "Flag", "Ratio"})
        EXPECT_TRUE(capture.contains(std::string("Unexpected type encountered while rendering libs section of Report "
                                                 "(node name: '") + name + "')"));
    for (const char* name : {"Country", "Host ID"})
        EXPECT_TRUE(capture.contains(std::string("Attempt to generate non existing questionnaire item: ") + name));
}

TEST(ReportGenerator, OddlyShapedDocumentsRenderWithoutThrowing)
{
    const std::vector<std::string> documents = {
        "null",
        "[]",
        R"({"Questionnaire": "x", "SystemInfo": 3, "Found Tools": [1], "Unmatched Tools": {"a": 1}})",
        R"({"Found Tools": {"Compiler": {"a": 1, "b": {"VersionAttributesCollection": 5, "DiscoveredLibs": [1, [2]],
            "ToolsOptionsCollections": {"x": {}}}}, "Linker": {"l": {"VersionAttributesCollection": [3]}}},
            "Unmatched Tools": [1, {"exeName": [], "cmdLineExpanded": "x"}]})",
    };
    for (const auto& text : documents) {
        const Json::Value document = parse(text);
        for (ReportFormat format : {kHtmlReport, kPlainTextReport, kJsonReport})
            EXPECT_NO_THROW(render(document, format, true)) << text;
    }
}

TEST(ReportGenerator, RefusesAnUnknownFormat)
{
    const Json::Value document;
    try {
        ReportGenerator::create(document, static_cast<ReportFormat>(3));
        FAIL() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ("Unsupported report format", e.what());
    }
}

TEST(JsonReport, IsTheStyledDocumentWithoutChecksum)
{
    const Json::Value document = fixture("full.json");
    EXPECT_EQ(document.toStyledString(), render(document, kJsonReport, false));
}

namespace {

// Checks that every element opened is closed once, in order, and that no
// closing tag stands alone; hr and br have no closing tag in HTML.
::testing::AssertionResult wellFormed(const std::string& html)
{
    std::vector<std::string> open;
    std::size_t at = 0;
    while ((at = html.find('<', at)) != std::string::npos) {
        const std::size_t end = html.find('>', at);
        if (end == std::string::npos)
            return ::testing::AssertionFailure() << "unterminated tag at " << at;
        std::string tag = html.substr(at + 1, end - at - 1);
        at = end + 1;
        const bool closing = !tag.empty() && tag[0] == '/';
        std::string name = tag.substr(closing ? 1 : 0);
        name = name.substr(0, name.find(' '));
        if (name == "hr" || name == "br")
            continue;
        if (!closing) {
            open.push_back(name);
        } else if (open.empty() || open.back() != name) {
            return ::testing::AssertionFailure()
                   << "stray </" << name << "> at " << at << " (open: " << (open.empty() ? "-" : open.back()) << ")";
        } else {
            open.pop_back();
        }
    }
    if (!open.empty())
        return ::testing::AssertionFailure() << "<" << open.back() << "> never closed";
    return ::testing::AssertionSuccess();
}

} // namespace

TEST(HtmlReport, IsWellFormedAndEscapesEveryDocumentText)
{
    const std::string nasty = "<b>\"it's\" & </td></table>";
    Json::Value document = fixture("full.json");
    document["Questionnaire"]["Company Name"] = nasty;
    document["SystemInfo"]["OsType"] = nasty;
    Json::Value& gcc = document["Found Tools"]["Compiler"]["GNU C Compiler"];
    gcc["reportToolNameCaption"] = nasty;
    gcc["exeName"] = nasty;
    gcc["ToolsOptionsCollections"].append(nasty);
    gcc["VersionAttributesCollection"][0].append(nasty);
    gcc["DiscoveredLibs"][0]["Library"] = nasty;
    document["Unmatched Tools"][0]["exeName"] = nasty;
    document["Unmatched Tools"][0]["cmdLineExpanded"].append(nasty);

    const std::string escaped = "&lt;b&gt;&quot;it&#39;s&quot; &amp; &lt;/td&gt;&lt;/table&gt;";
    for (bool withUnmatched : {true, false}) {
        const std::string html = render(document, kHtmlReport, withUnmatched);
        const auto at = html.rfind("</html>\nChecksum: ");
        ASSERT_NE(std::string::npos, at) << html;
        EXPECT_TRUE(wellFormed(html.substr(0, at + 8))) << html;
        EXPECT_EQ(std::string::npos, html.find(nasty));
        EXPECT_NE(std::string::npos, html.find(escaped));
        EXPECT_EQ(Md5CheckSumGenerator().generateCheckSum(html.substr(0, at + 8)) + "\n",
                  html.substr(at + 18));
    }
    // An empty unmatched section, and no compilers at all.
    EXPECT_TRUE(wellFormed(render(fixture("minimal.json"), kHtmlReport, true)));
}

TEST(HtmlReport, RendersCompilerBlocksOnly)
{
    const std::string html = render(fixture("full.json"), kHtmlReport, true);
    // The caption keeps its case; unnamed version elements get the value cell only.
    EXPECT_NE(std::string::npos, html.find("<li> <font size=\"5\">GNU gcc 12</font>\n"));
    EXPECT_NE(std::string::npos, html.find("<tr>\n<td>gcc (Debian 12.2.0) 12.2.0</td>\n</tr>\n"));
    EXPECT_NE(std::string::npos, html.find("<h4> Programming Libraries </h4>\n<p>\t\tNothing found</p>\n"));
    EXPECT_NE(std::string::npos, html.find("<li> <font size=\"5\">Ld</font>\n"));
    // Role headers, other roles' tools and nothing-found items are plain-text only.
    for (const char* absent : {"Build Automation System", "GNU make", "Jenkins", "Compiler:"})
        EXPECT_EQ(std::string::npos, html.find(absent)) << absent;
}

// Other processes' texts arrive as bytes: Latin-1, cut sequences, encoded
// surrogates, a lead byte that would swallow the letter after it, escapes.
TEST(Reports, TextsThatAreNotUtf8LeaveHtmlAndJsonValid)
{
    const std::string bad = "cc \xff\xfe -DX=caf\xe9 \xed\xa0\x80 \xc3" "A \x1b[31m \xc3\xa9\xf0\x9f\x98\x80";
    Json::Value document = fixture("full.json");
    document["Questionnaire"]["Company Name"] = bad;
    document["Unmatched Tools"][0]["cmdLineExpanded"].append(bad);
    document["Found Tools"]["Compiler"]["GNU C Compiler"]["VersionAttributesCollection"][0].append(bad);
    document["Questionnaire"]["name \xff"] = "x";

    const std::string html = render(document, kHtmlReport, true);
    for (char c : html)
        ASSERT_EQ(0, static_cast<unsigned char>(c) & 0x80) << "a byte beyond ASCII in:\n" << html;
    const std::string shown = "cc &#255;&#254; -DX=caf&#233; &#237;&#160;? &#195;A ?[31m &#233;&#128512;";
    EXPECT_EQ(3u, [&] {
        std::size_t count = 0;
        for (std::size_t at = 0; (at = html.find(shown, at)) != std::string::npos; at += shown.size())
            ++count;
        return count;
    }()) << html;
    const auto at = html.rfind("</html>\nChecksum: ");
    ASSERT_NE(std::string::npos, at);
    EXPECT_EQ(Md5CheckSumGenerator().generateCheckSum(html.substr(0, at + 8)) + "\n", html.substr(at + 18));

    const std::string json = render(document, kJsonReport, true);
    EXPECT_TRUE(tarvo::kestrin::core::utils::isValidUtf8(json));
    Json::Value parsed;
    std::string errors;
    // The strict reader refuses a surrogate escaped alone, and one read back
    // as well-formed text shows that none was written.
    ASSERT_TRUE(testsupport::parseStrictJson(json, parsed, errors)) << errors << json;
    // Only the stray bytes change: the escape character is JsonCpp's to escape.
    const std::string repaired =
        "cc \xc3\xbf\xc3\xbe -DX=caf\xc3\xa9 \xc3\xad\xc2\xa0? \xc3\x83" "A \x1b[31m \xc3\xa9\xf0\x9f\x98\x80";
    EXPECT_EQ(repaired, parsed["Questionnaire"]["Company Name"].asString());
    EXPECT_EQ(repaired, parsed["Unmatched Tools"][0]["cmdLineExpanded"][2].asString());
    EXPECT_TRUE(parsed["Questionnaire"].isMember("name \xc3\xbf"));
    EXPECT_NE(std::string::npos, json.find("\\u001b[31m")) << json;
}
