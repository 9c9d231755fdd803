#include "JsonReportGenerator.h"

#include "JsonExt.h"
#include "KsUtils.h"

namespace tarvo {
namespace kestrin {

namespace {

// JSON text must be UTF-8, and the document holds other processes' command
// lines and version outputs as they came. JsonCpp escapes controls and
// format characters itself, so a reader gets the text they were in, yet an
// ill-formed byte it turns into a broken escape that eats what follows: only
// such bytes are changed, every text (member names too) as the other reports
// change them.
std::string shown(const std::string& text)
{
    return core::utils::repairedUtf8(text);
}

} // namespace

JsonReportGenerator::JsonReportGenerator(const Json::Value& document)
    : ReportGenerator(document)
{
}

void JsonReportGenerator::generate(bool)
{
    _text = core::withTextsChanged(document(), shown).toStyledString();
}

void JsonReportGenerator::getGeneratedTextData(std::string& text)
{
    text = _text;
}

void JsonReportGenerator::generateBuiltToolsFoundStart() {}
void JsonReportGenerator::generateBuiltToolsFoundEnd() {}
void JsonReportGenerator::generateUnmatchedToolsStart() {}
void JsonReportGenerator::generateUnmatchedToolsEnd() {}
void JsonReportGenerator::generateSysInfoHeader() {}
void JsonReportGenerator::generateSysInfoFooter() {}
void JsonReportGenerator::genOsArch(const std::string&) {}
void JsonReportGenerator::genOsType(const std::string&) {}
void JsonReportGenerator::genOsVer(const std::string&) {}
void JsonReportGenerator::generateLibsFoundStart() {}
void JsonReportGenerator::generateLibsFoundEnd() {}
void JsonReportGenerator::generateLibHeader() {}
void JsonReportGenerator::generateLibFooter() {}
void JsonReportGenerator::genLibraryInfo(const std::string&, const std::string&) {}
void JsonReportGenerator::genBuiltToolItemBegin(const std::string&) {}
void JsonReportGenerator::genBuiltToolItemEnd() {}
void JsonReportGenerator::generateUnmatchedToolItemBegin(const std::string&) {}
void JsonReportGenerator::generateUnmatchedToolItemEnd() {}
void JsonReportGenerator::generateUnmatchedToolCmdLineSectionStart() {}
void JsonReportGenerator::generateUnmatchedToolCmdLineSectionEnd() {}
void JsonReportGenerator::generateUnmatchedToolCmdLineEntry(const std::string&) {}
void JsonReportGenerator::genToolInfoHeader() {}
void JsonReportGenerator::generateToolInfoFooter() {}
void JsonReportGenerator::genExeNameInfo(const std::string&) {}
void JsonReportGenerator::genToolOptionsInfo(const std::string&) {}
void JsonReportGenerator::generateToolVersionInfoStart(unsigned) {}
void JsonReportGenerator::generateToolVersionInfoEnd() {}
void JsonReportGenerator::versionBlockItem(const std::string&, const std::string&) {}
void JsonReportGenerator::versionBlockBegin() {}
void JsonReportGenerator::versionBlockEnd() {}
void JsonReportGenerator::generateReportBegin() {}
void JsonReportGenerator::generateReportEnd() {}
void JsonReportGenerator::librariesBegin(unsigned) {}
void JsonReportGenerator::librariesEnd() {}
void JsonReportGenerator::libraryEntryBegin() {}
void JsonReportGenerator::libraryEntryEnd() {}
void JsonReportGenerator::libAttribsItem(const std::string&, const std::string&) {}
void JsonReportGenerator::generateQuestionnaireBegin() {}
void JsonReportGenerator::generateQuestionnaireItem(const std::string&, const std::string&) {}
void JsonReportGenerator::generateQuestionnaireEnd() {}
void JsonReportGenerator::generateToolItem(const std::string&, const std::string&) {}
void JsonReportGenerator::generateToolItemBegin(const std::string&) {}
void JsonReportGenerator::generateToolItemEnd() {}
void JsonReportGenerator::generateNothingFoundItem() {}
void JsonReportGenerator::generateChecksum(const ICheckSumGenerator&) {}

} // namespace kestrin
} // namespace tarvo
