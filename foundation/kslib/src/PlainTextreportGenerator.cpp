/*
 * Renders the report as plain text into one stringstream. ReportGenerator::generate calls these
 * hooks in a fixed order, and each hook appends its piece. The report base reads only the
 * printable copy of the document, built once in the first base, so every name and text is already
 * made safe to show when a hook writes it. The checksum is taken over everything written before it
 * and then appended. getGeneratedTextData copies out what has been written so far.
 */
#include "PlainTextreportGenerator.h"

#include "CommandLineTools.h"
#include "ICheckSumGenerator.h"
#include "JsonExt.h"
#include "KsUtils.h"
#include "WorkingDocumentKeys.h"

namespace tarvo {
namespace kestrin {

namespace {

// A rule of `width` copies of `c` ending in a line break; callers mostly size it to the heading it
// frames, e.g. 20 under "General Information:".
std::string line(char c, std::size_t width)
{
    return std::string(width, c) + "\n";
}

// Only ASCII letters change, whatever the locale.
std::string asciiUpper(std::string text)
{
    // Bytes outside 'a' to 'z' stay as they are, including the bytes of multibyte UTF-8
    // characters, which are all at or above 0x80.
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// Line breaks read as the blank they stand for in a command line; any other
// control character becomes visible as '?'.
std::string shownAsText(const std::string& text)
{
    // Line breaks are removed first, so the conversion that follows never sees them: they become
    // blanks rather than '?'.
    std::string result = CommandLineTools::removeLineBreaks(text);
    core::utils::convertToShownUtf8(result, '?');
    return result;
}

// Every text shown as text, save the found tools' options: the report quotes
// each on its own bytes, as a command line is quoted when it is captured, and
// shows the quoted line, so that an option holding a tab is quoted as a shown
// command line holding it is. Where two names show alike, the later entry
// stands, as in the shown document.
Json::Value printableDocument(const Json::Value& document)
{
    // Every text and member name is changed here; a document that is no object, or has no
    // found-tools object, is returned as changed.
    Json::Value printable = core::withTextsChanged(document, shownAsText);
    if (!document.isObject() || !document[constants::kFoundToolsSection].isObject())
        return printable;
    const Json::Value& found = document[constants::kFoundToolsSection];
    Json::Value& shownFound = printable[constants::kFoundToolsSection];
    // Puts the raw options back over their shown form, so that generateCompilerEntry quotes the
    // original bytes and genToolOptionsInfo shows the quoted line.
    const auto keepOptions = [](const Json::Value& entry, Json::Value& shown) {
        if (entry.isObject() && entry.isMember(constants::kToolsOptionsCollections))
            shown[constants::kToolsOptionsCollections] = entry[constants::kToolsOptionsCollections];
    };
    for (auto role = found.begin(); role != found.end(); ++role) {
        // Looked up by the shown name, because the printable copy's members were renamed by
        // withTextsChanged.
        Json::Value& shownRole = shownFound[shownAsText(role.name())];
        // Array entries are paired by index only when both arrays have the same length; otherwise
        // no options are restored for that role.
        if (role->isArray() && shownRole.isArray() && shownRole.size() == role->size()) {
            for (Json::ArrayIndex i = 0; i < role->size(); ++i)
                keepOptions((*role)[i], shownRole[i]);
        } else if (role->isObject() && shownRole.isObject()) {
            for (auto entry = role->begin(); entry != role->end(); ++entry) {
                const std::string name = shownAsText(entry.name());
                // The membership test keeps operator[] from adding a member that the shown role
                // lacks.
                if (shownRole.isMember(name))
                    keepOptions(*entry, shownRole[name]);
            }
        }
    }
    return printable;
}

} // namespace

namespace detail {

// The printable copy is built here, before ReportGenerator is constructed from it.
PrintableDocument::PrintableDocument(const Json::Value& document)
    : printable(printableDocument(document))
{
}

} // namespace detail

// The bases are built in the order they are declared, so `printable` is complete when
// ReportGenerator receives it.
PlainTextreportGenerator::PlainTextreportGenerator(const Json::Value& document)
    : detail::PrintableDocument(document), ReportGenerator(printable)
{
}

void PlainTextreportGenerator::getGeneratedTextData(std::string& text)
{
    // Copies everything written so far and leaves the stream as it is; it can be called at any
    // point.
    text = _stream.str();
}

void PlainTextreportGenerator::generateReportBegin()
{
    _stream << line('*', 29) << "TARVO Kestrin    \n" << line('*', 29) << "\nReport\n" << "\n";
}

void PlainTextreportGenerator::generateQuestionnaireBegin()
{
    _stream << line('~', 20) << "General Information:\n" << line('~', 20);
}

void PlainTextreportGenerator::generateQuestionnaireItem(const std::string& name, const std::string& value)
{
    // Each item starts its own indented line; the line break that ends the last item comes from
    // generateQuestionnaireEnd.
    _stream << "\n\t" << name << ": " << value;
}

void PlainTextreportGenerator::generateQuestionnaireEnd()
{
    _stream << "\n\n";
}

void PlainTextreportGenerator::generateSysInfoHeader()
{
    _stream << line('~', 19) << "System information:\n" << line('~', 19);
}

void PlainTextreportGenerator::genOsArch(const std::string& value)
{
    _stream << "\n\tOS architecture: " << value << "\n";
}

void PlainTextreportGenerator::genOsType(const std::string& value)
{
    _stream << "\tOS type: " << value << "\n";
}

void PlainTextreportGenerator::genOsVer(const std::string& value)
{
    _stream << "\tOS version: " << value << "\n";
}

void PlainTextreportGenerator::generateSysInfoFooter()
{
    _stream << "\n";
}

void PlainTextreportGenerator::generateToolItemBegin(const std::string& roleName)
{
    _stream << line('~', 21) << roleName << ":\n" << line('~', 21);
}

void PlainTextreportGenerator::generateToolItem(const std::string& name, const std::string& version)
{
    // An empty version reads "N/A". generateOtherRoleEntries can pass an empty version when a
    // tool's version member is empty.
    _stream << "\n\tTool name: " << name << "\n\tTool version: " << (version.empty() ? "N/A" : version) << "\n";
}

void PlainTextreportGenerator::generateNothingFoundItem()
{
    _stream << "\n\tNothing found\n";
}

void PlainTextreportGenerator::generateToolItemEnd()
{
    _stream << "\n";
}

void PlainTextreportGenerator::genBuiltToolItemBegin(const std::string& caption)
{
    // Only the ASCII letters of the caption are upper-cased, so "gcc" shows as "GCC".
    _stream << "\n\t[* " << asciiUpper(caption) << " *]\n";
}

void PlainTextreportGenerator::genToolInfoHeader()
{
    _stream << "\n\tTool information:\n\t" << line('~', 17);
}

void PlainTextreportGenerator::genExeNameInfo(const std::string& value)
{
    _stream << "\n\t\tExecutable name: " << value << "\n";
}

void PlainTextreportGenerator::genToolOptionsInfo(const std::string& value)
{
    // Quoted on their own bytes, then shown (printableDocument).
    _stream << "\n\t\tOptions: " << shownAsText(value) << "\n";
}

void PlainTextreportGenerator::generateToolInfoFooter()
{
    _stream << "\n";
}

// The count is not used here; the heading is written even when there are no version blocks.
void PlainTextreportGenerator::generateToolVersionInfoStart(unsigned)
{
    _stream << "\tVersion information:\n\t" << line('~', 21);
}

void PlainTextreportGenerator::versionBlockBegin()
{
}

void PlainTextreportGenerator::versionBlockItem(const std::string& name, const std::string& value)
{
    _stream << "\n\t\t" << name << ": " << value;
}

void PlainTextreportGenerator::versionBlockEnd()
{
    _stream << "\n\n";
}

void PlainTextreportGenerator::generateToolVersionInfoEnd()
{
}

void PlainTextreportGenerator::librariesBegin(unsigned count)
{
    _stream << "\n\tProgramming Libraries\n\t" << line('~', 21);
    // With no libraries, "Nothing found" is the whole body; librariesEnd adds nothing.
    if (count == 0)
        _stream << "\tNothing found\n\n";
}

void PlainTextreportGenerator::libraryEntryBegin()
{
}

void PlainTextreportGenerator::libAttribsItem(const std::string& name, const std::string& value)
{
    _stream << "\n\t\t" << name << ": " << value;
}

void PlainTextreportGenerator::libraryEntryEnd()
{
    _stream << "\n";
}

void PlainTextreportGenerator::librariesEnd()
{
}

void PlainTextreportGenerator::genBuiltToolItemEnd()
{
    _stream << "\n";
}

void PlainTextreportGenerator::generateUnmatchedToolsStart()
{
    _stream << line('~', 27) << "Unknown captured processes:\n" << line('~', 27);
}

void PlainTextreportGenerator::generateUnmatchedToolItemBegin(const std::string& exeName)
{
    _stream << "\n\t[* " << exeName << " *]\n";
}

void PlainTextreportGenerator::generateUnmatchedToolCmdLineSectionStart()
{
    _stream << "\n\tCommand lines:\n\t" << line('~', 14);
}

void PlainTextreportGenerator::generateUnmatchedToolCmdLineEntry(const std::string& commandLine)
{
    // Each command line gets its own indented line; ReportGenerator has already removed its line
    // breaks.
    _stream << "\n\t\t" << commandLine;
}

void PlainTextreportGenerator::generateUnmatchedToolCmdLineSectionEnd()
{
    _stream << "\n";
}

void PlainTextreportGenerator::generateUnmatchedToolsEnd()
{
    _stream << "\n";
}

void PlainTextreportGenerator::generateBuiltToolsFoundEnd()
{
    _stream << "\n";
}

void PlainTextreportGenerator::generateReportEnd()
{
    _stream << "(End of report)\n";
}

void PlainTextreportGenerator::generateChecksum(const ICheckSumGenerator& generator)
{
    // Hashes everything written up to and including "(End of report)" but not the checksum line
    // itself. A reader checks it against the text before "\nChecksum: ".
    const std::string checksum = generator.generateCheckSum(_stream.str());
    _stream << "\nChecksum: " << checksum << "\n";
}

// Pieces of the report that no section of it uses in this format.
void PlainTextreportGenerator::generateBuiltToolsFoundStart() {}
void PlainTextreportGenerator::generateLibsFoundStart() {}
void PlainTextreportGenerator::generateLibsFoundEnd() {}
void PlainTextreportGenerator::generateLibHeader() {}
void PlainTextreportGenerator::generateLibFooter() {}
void PlainTextreportGenerator::genLibraryInfo(const std::string&, const std::string&) {}
void PlainTextreportGenerator::generateUnmatchedToolItemEnd() {}

} // namespace kestrin
} // namespace tarvo
