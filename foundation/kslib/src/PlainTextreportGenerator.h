// The plain-text report that both wizards show, save and mail.
#pragma once

#include "ReportGenerator.h"

#include <sstream>

namespace tarvo {
namespace kestrin {

namespace detail {
// The document with the control characters of its texts and names replaced
// (the found tools' options once quoted, when shown):
// names, command lines and version output of other processes can neither
// forge a line of the report nor send escape sequences to a terminal. A
// base of its own so that it exists before the report base refers to it.
struct PrintableDocument {
    explicit PrintableDocument(const Json::Value& document);
    Json::Value printable;
};
} // namespace detail

class PlainTextreportGenerator : private detail::PrintableDocument, public ReportGenerator {
public:
    explicit PlainTextreportGenerator(const Json::Value& document);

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
    void generateChecksum(const ICheckSumGenerator& generator) override;

private:
    std::stringstream _stream;
};

} // namespace kestrin
} // namespace tarvo
