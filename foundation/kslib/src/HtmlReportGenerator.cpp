/*
 * Writes the report as HTML into _stream through the overridden hooks, and getGeneratedTextData
 * then hands the text out whole. openElement and closeElement keep _openElements as a stack of the
 * names still open. A close therefore writes the end tag of every element opened inside the named
 * one, and closing a name that is not open writes nothing. Every text taken from the document
 * passes through escape, so only ASCII reaches the output. The checksum covers all text written
 * before its own line.
 */
#include "HtmlReportGenerator.h"

#include "ICheckSumGenerator.h"
#include "KsUtils.h"

#include <algorithm>
#include <string>

namespace tarvo {
namespace kestrin {

namespace {

// The code point of the well-formed UTF-8 sequence at text[at], which is
// not ASCII; at moves past it.
unsigned long codePointAt(const std::string& text, std::size_t& at)
{
    // The whole sequence must lie within text: the continuation bytes are read without a bounds
    // check, and escape only passes bytes it got from printable.
    const auto lead = static_cast<unsigned char>(text[at]);
    // The lead byte gives the length: 0xF0 and up starts four bytes, 0xE0 to 0xEF three, and
    // anything lower two.
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    // 0x7F >> length keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four. For C3 A9 the lead gives 3, then (3 << 6) | (0xA9 & 0x3F) = 233, written as &#233;.
    unsigned long codePoint = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i)
        codePoint = (codePoint << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    at += length;
    return codePoint;
}

// The report declares no character set, so it is written in ASCII alone,
// every other character as a numeric reference: it reads the same whatever
// set a browser assumes. Other processes' command lines and version outputs
// show '?' where they are not UTF-8 and for the characters that act or hide
// (HTML allows no control character), as in the plain-text report; line
// breaks and tabs are white space to HTML and stay.
std::string escape(const std::string& text)
{
    // Escaping runs on printable's output, so its '?' substitutions are made before any byte is
    // tested against 0x80.
    const std::string shown = core::utils::printable(text, core::utils::TabsAndLineBreaks::kKept);
    std::string result;
    result.reserve(shown.size());
    for (std::size_t at = 0; at < shown.size();) {
        const char c = shown[at];
        // A byte of 0x80 or above starts a multibyte sequence; codePointAt moves at past it
        // itself, hence the continue that skips the ++at below.
        if (static_cast<unsigned char>(c) >= 0x80) {
            result += "&#" + std::to_string(codePointAt(shown, at)) + ";";
            continue;
        }
        ++at;
        // These five characters have meaning in HTML text or quoted attributes and become
        // entities; every other ASCII byte is copied as it is.
        switch (c) {
        case '&': result += "&amp;"; break;
        case '<': result += "&lt;"; break;
        case '>': result += "&gt;"; break;
        case '"': result += "&quot;"; break;
        case '\'': result += "&#39;"; break;
        default: result += c;
        }
    }
    return result;
}

// Both cells are escaped, name as well as value.
std::string row(const std::string& name, const std::string& value)
{
    return "<tr>\n<td>" + escape(name) + "</td>\n<td>" + escape(value) + "</td>\n</tr>\n";
}

} // namespace

HtmlReportGenerator::HtmlReportGenerator(const Json::Value& document)
    : ReportGenerator(document)
{
}

void HtmlReportGenerator::getGeneratedTextData(std::string& text)
{
    // Copies the whole stream, which keeps its text, so a second call returns the same report.
    text = _stream.str();
}

void HtmlReportGenerator::openElement(const std::string& name, const std::string& attributes)
{
    // attributes is written raw right after the name, so it must begin with a space, as every
    // caller's does.
    _stream << "<" << name << attributes << ">";
    _openElements.push_back(name);
}

bool HtmlReportGenerator::isOpen(const std::string& name) const
{
    // Searches every open name, not only the innermost, so a name nested deeper still counts as
    // open.
    return std::find(_openElements.begin(), _openElements.end(), name) != _openElements.end();
}

void HtmlReportGenerator::closeElement(const std::string& name)
{
    // Closing a name that is not open writes nothing, so hooks may close an element that was never
    // opened.
    if (!isOpen(name))
        return;
    // Pops from the innermost outward until the named element is closed: with html, ul, li, table
    // open, closeElement("li") writes </table> then </li> and leaves html and ul open.
    while (!_openElements.empty()) {
        const std::string innermost = _openElements.back();
        _openElements.pop_back();
        _stream << "</" << innermost << ">\n";
        if (innermost == name)
            break;
    }
}

void HtmlReportGenerator::generateReportBegin()
{
    openElement("html");
    _stream << "\n<h1>Kestrin</h1>\n<h2>Report</h2>\n";
}

void HtmlReportGenerator::generateQuestionnaireBegin()
{
    _stream << "<h2> General Information </h2>\n";
    openElement("table", " border=\"1\"");
    _stream << "\n";
}

void HtmlReportGenerator::generateQuestionnaireItem(const std::string& name, const std::string& value)
{
    _stream << row(name, value);
}

void HtmlReportGenerator::generateQuestionnaireEnd()
{
    closeElement("table");
}

void HtmlReportGenerator::generateSysInfoHeader()
{
    _stream << "<h3>System information</h3>\n";
    openElement("table", " border=\"1\"");
}

void HtmlReportGenerator::genOsArch(const std::string& value)
{
    // The row labels here are fixed text; only the value passes through escape.
    _stream << "<tr>\n<td>\nOS architecture\n</td><td>\n" << escape(value) << "\n</td></tr>\n";
}

void HtmlReportGenerator::genOsType(const std::string& value)
{
    _stream << "<tr>\n<td>\nOS type\n</td><td>\n" << escape(value) << "\n</td></tr>\n";
}

void HtmlReportGenerator::genOsVer(const std::string& value)
{
    _stream << "<tr>\n<td>\nOS version\n</td><td>\n" << escape(value) << "\n</td></tr>\n";
}

void HtmlReportGenerator::generateSysInfoFooter()
{
    closeElement("table");
}

void HtmlReportGenerator::genBuiltToolItemBegin(const std::string& caption)
{
    _stream << "<hr><br>";
    // This li stays open until genBuiltToolItemEnd closes it, together with any table still open
    // inside it.
    openElement("li");
    _stream << " <font size=\"5\">" << escape(caption) << "</font>\n";
}

void HtmlReportGenerator::genToolInfoHeader()
{
    _stream << "<h4>Tool information</h4>\n";
    openElement("table", " border=\"1\" width=\"450\"");
    _stream << "\n";
}

void HtmlReportGenerator::genExeNameInfo(const std::string& value)
{
    _stream << "<tr>\n<td>\nExecutable name\n</td>\n<td>\n" << escape(value) << "\n</td>\n</tr>\n";
}

void HtmlReportGenerator::genToolOptionsInfo(const std::string& value)
{
    _stream << "<tr>\n<td>\nOptions\n</td>\n<td>\n" << escape(value) << "\n</td>\n</tr>\n";
}

void HtmlReportGenerator::generateToolInfoFooter()
{
    closeElement("table");
}

// The count is not used; the heading is the same for any number of versions.
void HtmlReportGenerator::generateToolVersionInfoStart(unsigned)
{
    _stream << "<h4>Version info</h4>\n";
}

void HtmlReportGenerator::versionBlockBegin()
{
    openElement("table", " border=\"1\"");
    _stream << "\n";
}

void HtmlReportGenerator::versionBlockItem(const std::string& name, const std::string& value)
{
    _stream << "<tr>\n";
    // An empty name gives a one-cell row that holds only the value.
    if (!name.empty())
        _stream << "<td>" << escape(name) << "</td>\n";
    _stream << "<td>" << escape(value) << "</td>\n</tr>\n";
}

void HtmlReportGenerator::versionBlockEnd()
{
    closeElement("table");
}

void HtmlReportGenerator::generateToolVersionInfoEnd()
{
    _stream << "<p>\n</p>";
}

void HtmlReportGenerator::librariesBegin(unsigned count)
{
    _stream << "<h4> Programming Libraries </h4>\n";
    // With no libraries, a "Nothing found" paragraph stands where the entry tables would be.
    if (count == 0)
        _stream << "<p>\t\tNothing found</p>\n";
}

void HtmlReportGenerator::libraryEntryBegin()
{
    openElement("table", " border=\"1\"");
    _stream << "\n";
}

void HtmlReportGenerator::libAttribsItem(const std::string& name, const std::string& value)
{
    _stream << row(name, value);
}

void HtmlReportGenerator::libraryEntryEnd()
{
    closeElement("table");
}

void HtmlReportGenerator::librariesEnd()
{
}

void HtmlReportGenerator::genBuiltToolItemEnd()
{
    closeElement("li");
}

void HtmlReportGenerator::generateUnmatchedToolsStart()
{
    _stream << "<h3>Unknown captured processes</h3> \n";
    openElement("ul");
    _stream << "\n";
}

void HtmlReportGenerator::generateUnmatchedToolItemBegin(const std::string& exeName)
{
    // The previous process's item has no closing hook of its own.
    closeElement("li");
    // On the first item no li is open, so the close above writes nothing.
    _stream << "<hr><br>";
    openElement("li");
    _stream << " <font size=\"5\">" << escape(exeName) << "</font>\n";
}

void HtmlReportGenerator::generateUnmatchedToolItemEnd()
{
    closeElement("li");
}

void HtmlReportGenerator::generateUnmatchedToolCmdLineSectionStart()
{
    _stream << "<h4>Command lines:</h4>\n";
    openElement("table", " border=\"1\"");
    _stream << "\n";
}

void HtmlReportGenerator::generateUnmatchedToolCmdLineEntry(const std::string& commandLine)
{
    _stream << "<tr>\n<td>" << escape(commandLine) << "</td>\n</tr>\n";
}

void HtmlReportGenerator::generateUnmatchedToolCmdLineSectionEnd()
{
    closeElement("table");
}

void HtmlReportGenerator::generateUnmatchedToolsEnd()
{
    closeElement("ul");
}

void HtmlReportGenerator::generateBuiltToolsFoundStart()
{
    openElement("ul");
    _stream << "\n";
}

void HtmlReportGenerator::generateBuiltToolsFoundEnd()
{
    closeElement("ul");
}

void HtmlReportGenerator::generateReportEnd()
{
    // Closes html and, through the stack, any element a section left open.
    closeElement("html");
}

void HtmlReportGenerator::generateChecksum(const ICheckSumGenerator& generator)
{
    // The checksum is taken over the stream as it stands, so it covers the report up to here but
    // not its own line or anything written after it.
    const std::string checksum = generator.generateCheckSum(_stream.str());
    _stream << "Checksum: " << checksum << "\n";
}

// Role headers, the other roles' tools and the nothing-found items show only
// in the plain-text report.
void HtmlReportGenerator::generateToolItem(const std::string&, const std::string&) {}
void HtmlReportGenerator::generateToolItemBegin(const std::string&) {}
void HtmlReportGenerator::generateToolItemEnd() {}
void HtmlReportGenerator::generateNothingFoundItem() {}

// Pieces of the report that no section of it uses.
void HtmlReportGenerator::generateLibsFoundStart() {}
void HtmlReportGenerator::generateLibsFoundEnd() {}
void HtmlReportGenerator::generateLibHeader() {}
void HtmlReportGenerator::generateLibFooter() {}
void HtmlReportGenerator::genLibraryInfo(const std::string&, const std::string&) {}

} // namespace kestrin
} // namespace tarvo
