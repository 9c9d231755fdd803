// Renders the build-environment report from the working document. The base
// class fixes the order of the report's sections in generate(); each format
// supplies the text of every piece through the hooks.
#pragma once

#include "KSLibTypes.h"

#include <json/value.h>

#include <memory>
#include <string>

namespace tarvo {
namespace kestrin {

// Declared but not defined here: generateChecksum only takes it by reference, so this header does
// not need its definition.
class ICheckSumGenerator;

// Template for the report: the public generate() runs the private section helpers, and each helper
// reads its part of the document and turns it into calls on the pure hooks. A format subclass
// implements every hook and getGeneratedTextData, and create() picks the subclass for a
// ReportFormat.
class ReportGenerator {
public:
    // Throws std::logic_error for a format that has no generator.
    static std::shared_ptr<ReportGenerator> create(const Json::Value& document, ReportFormat format);

    // Binds _document to the caller's value without copying it, so that value must outlive the
    // generator.
    explicit ReportGenerator(const Json::Value& document);
    virtual ~ReportGenerator() = default;

    // Copying and assignment are deleted; create() hands out the generator through a shared_ptr
    // instead.
    ReportGenerator(const ReportGenerator&) = delete;
    ReportGenerator& operator=(const ReportGenerator&) = delete;

    // Renders the whole report once; the flag adds the processes that matched
    // no tool definition.
    virtual void generate(bool withUnmatchedTools);
    // Hands back the text the format built from the hook calls, so it is read once generate() has
    // run.
    virtual void getGeneratedTextData(std::string& text) = 0;

    virtual void generateBuiltToolsFoundStart() = 0;
    virtual void generateBuiltToolsFoundEnd() = 0;
    virtual void generateUnmatchedToolsStart() = 0;
    virtual void generateUnmatchedToolsEnd() = 0;
    virtual void generateSysInfoHeader() = 0;
    virtual void generateSysInfoFooter() = 0;
    virtual void genOsArch(const std::string& value) = 0;
    virtual void genOsType(const std::string& value) = 0;
    virtual void genOsVer(const std::string& value) = 0;
    virtual void generateLibsFoundStart() = 0;
    virtual void generateLibsFoundEnd() = 0;
    virtual void generateLibHeader() = 0;
    virtual void generateLibFooter() = 0;
    virtual void genLibraryInfo(const std::string& name, const std::string& value) = 0;
    virtual void genBuiltToolItemBegin(const std::string& caption) = 0;
    virtual void genBuiltToolItemEnd() = 0;
    virtual void generateUnmatchedToolItemBegin(const std::string& exeName) = 0;
    virtual void generateUnmatchedToolItemEnd() = 0;
    virtual void generateUnmatchedToolCmdLineSectionStart() = 0;
    virtual void generateUnmatchedToolCmdLineSectionEnd() = 0;
    virtual void generateUnmatchedToolCmdLineEntry(const std::string& commandLine) = 0;
    virtual void genToolInfoHeader() = 0;
    virtual void generateToolInfoFooter() = 0;
    virtual void genExeNameInfo(const std::string& value) = 0;
    virtual void genToolOptionsInfo(const std::string& value) = 0;
    // The count goes to the format before the items, so a format can announce the size of the
    // block before the items follow.
    virtual void generateToolVersionInfoStart(unsigned count) = 0;
    virtual void generateToolVersionInfoEnd() = 0;
    virtual void versionBlockItem(const std::string& name, const std::string& value) = 0;
    virtual void versionBlockBegin() = 0;
    virtual void versionBlockEnd() = 0;
    virtual void generateReportBegin() = 0;
    virtual void generateReportEnd() = 0;
    // As with the version block, the number of library entries is passed ahead of them.
    virtual void librariesBegin(unsigned count) = 0;
    virtual void librariesEnd() = 0;
    virtual void libraryEntryBegin() = 0;
    virtual void libraryEntryEnd() = 0;
    virtual void libAttribsItem(const std::string& name, const std::string& value) = 0;
    virtual void generateQuestionnaireBegin() = 0;
    virtual void generateQuestionnaireItem(const std::string& name, const std::string& value) = 0;
    virtual void generateQuestionnaireEnd() = 0;
    virtual void generateToolItem(const std::string& name, const std::string& version) = 0;
    virtual void generateToolItemBegin(const std::string& roleName) = 0;
    virtual void generateToolItemEnd() = 0;
    virtual void generateNothingFoundItem() = 0;
    virtual void generateChecksum(const ICheckSumGenerator& generator) = 0;

protected:
    // Lets a format read parts of the document that the hooks do not pass to it.
    const Json::Value& document() const { return _document; }

private:
    // These helpers are private, so the order of the sections is set by generate() alone; a format
    // changes only the text of each piece.
    void generateQuestionnaireSection();
    void generateSystemInfoSection();
    void generateFoundToolsSection();
    void generateCompilerEntry(const Json::Value& entry);
    void generateLibraries(const Json::Value& libraries);
    void generateOtherRoleEntries(const std::string& roleName, const Json::Value& node);
    void generateUnmatchedToolsSection();

    // A reference, not a copy: changes the caller makes to the document after construction show up
    // in the report.
    const Json::Value& _document;
};

} // namespace kestrin
} // namespace tarvo
