// The report as the styled JSON text of the whole working document, without
// checksum; the hooks of the other formats have nothing to do here.
#pragma once

#include "ReportGenerator.h"

#include <string>

namespace tarvo {
namespace kestrin {

// Builds its whole text in generate from document(), with every string passed through repairedUtf8
// before styling. Every hook below has an empty body, so the hook calls that build the other
// formats add nothing here.
class JsonReportGenerator : public ReportGenerator {
public:
    explicit JsonReportGenerator(const Json::Value& document);

    // withUnmatchedTools is not read: the text always holds the whole document as it stands.
    void generate(bool withUnmatchedTools) override;
    // Copies _text, which stays empty until generate has run.
    void getGeneratedTextData(std::string& text) override;

    void generateBuiltToolsFoundStart() override;
    void generateBuiltToolsFoundEnd() override;
    void generateUnmatchedToolsStart() override;
    void generateUnmatchedToolsEnd() override;
    void generateSysInfoHeader() override;
    void generateSysInfoFooter() override;
    void genOsArch(const std::string& value) override;
    void genOsType(const std::string& value) override;
    void genOsVer(const std::string& value) override;
    void generateLibsFoundStart() override;
    void generateLibsFoundEnd() override;
    void generateLibHeader() override;
    void generateLibFooter() override;
    void genLibraryInfo(const std::string& name, const std::string& value) override;
    void genBuiltToolItemBegin(const std::string& caption) override;
    void genBuiltToolItemEnd() override;
    void generateUnmatchedToolItemBegin(const std::string& exeName) override;
    void generateUnmatchedToolItemEnd() override;
    void generateUnmatchedToolCmdLineSectionStart() override;
    void generateUnmatchedToolCmdLineSectionEnd() override;
    void generateUnmatchedToolCmdLineEntry(const std::string& commandLine) override;
    void genToolInfoHeader() override;
    void generateToolInfoFooter() override;
    void genExeNameInfo(const std::string& value) override;
    void genToolOptionsInfo(const std::string& value) override;
    // The count is ignored, like every other hook argument.
    void generateToolVersionInfoStart(unsigned count) override;
    void generateToolVersionInfoEnd() override;
    void versionBlockItem(const std::string& name, const std::string& value) override;
    void versionBlockBegin() override;
    void versionBlockEnd() override;
    void generateReportBegin() override;
    void generateReportEnd() override;
    void librariesBegin(unsigned count) override;
    void librariesEnd() override;
    void libraryEntryBegin() override;
    void libraryEntryEnd() override;
    void libAttribsItem(const std::string& name, const std::string& value) override;
    void generateQuestionnaireBegin() override;
    void generateQuestionnaireItem(const std::string& name, const std::string& value) override;
    void generateQuestionnaireEnd() override;
    void generateToolItem(const std::string& name, const std::string& version) override;
    void generateToolItemBegin(const std::string& roleName) override;
    void generateToolItemEnd() override;
    void generateNothingFoundItem() override;
    // Does nothing, so the JSON report carries no checksum.
    void generateChecksum(const ICheckSumGenerator& generator) override;

private:
    // Each generate call sets it whole, replacing any earlier text.
    std::string _text;
};

} // namespace kestrin
} // namespace tarvo
