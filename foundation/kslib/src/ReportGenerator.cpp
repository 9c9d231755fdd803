/*
 * Walks the working document in a fixed order and calls the hooks that each format's generator
 * overrides; create picks the generator. Every read goes through memberOf and hasMember, so a
 * missing or mistyped part reads as absent or null instead of throwing. text() turns scalars into
 * their string and null or collections into an empty one. The MD5 checksum comes last, after the
 * report's end.
 */
#include "ReportGenerator.h"

#include "CommandLineTools.h"
#include "HtmlReportGenerator.h"
#include "JsonReportGenerator.h"
#include "LogRecord.h"
#include "Md5CheckSumGenerator.h"
#include "PlainTextreportGenerator.h"
#include "ResponseFileText.h"
#include "TDD.h"
#include "WorkingDocumentKeys.h"

#include <Poco/Logger.h>

#include <stdexcept>

namespace tarvo {
namespace kestrin {

// The source path this file's log records carry.
const char* const kLogSourcePath = "foundation/kslib/src/ReportGenerator";

using namespace constants;
// The report reads whatever the pipeline left: a member of a non-object, or a
// missing one, reads as null instead of tripping the JSON library's checks.
using TDD::hasMember;
using TDD::memberOf;

namespace {

// The questionnaire's keys in display order; a key the document lacks is logged and left out, not
// shown as "N/A".
const char* const kQuestionnaireItems[] = {
    kCompanyName, kCompanyLocation, kCountry, kContactName, kContactEmail, kVirtualMachine, kHostId,
};

Poco::Logger& logger()
{
    return Poco::Logger::get("ReportGenerator");
}

// Numbers and booleans come back in jsoncpp's string form; null, arrays and objects come back
// empty.
std::string text(const Json::Value& value)
{
    if (value.isNull() || value.isArray() || value.isObject())
        return std::string();
    return value.asString();
}

bool isCollection(const Json::Value& value)
{
    return value.isArray() || value.isObject();
}

// A scalar counts as 0, so isEmptyCollection treats it like an empty array.
unsigned countOf(const Json::Value& value)
{
    return isCollection(value) ? value.size() : 0;
}

bool isEmptyCollection(const Json::Value& value)
{
    return countOf(value) == 0;
}

} // namespace

std::shared_ptr<ReportGenerator> ReportGenerator::create(const Json::Value& document, ReportFormat format)
{
    switch (format) {
    case kHtmlReport:
        return std::make_shared<HtmlReportGenerator>(document);
    case kPlainTextReport:
        return std::make_shared<PlainTextreportGenerator>(document);
    case kJsonReport:
        return std::make_shared<JsonReportGenerator>(document);
    }
    // Reached only with a value outside the three enumerators, for example an integer cast into
    // ReportFormat.
    throw std::logic_error("Unsupported report format");
}

ReportGenerator::ReportGenerator(const Json::Value& document)
    : _document(document)
{
}

// The unmatched-tools section is optional, but generateBuiltToolsFoundEnd and generateReportEnd
// always run, in this order.
void ReportGenerator::generate(bool withUnmatchedTools)
{
    generateReportBegin();
    generateQuestionnaireSection();
    generateSystemInfoSection();
    generateFoundToolsSection();
    if (withUnmatchedTools)
        generateUnmatchedToolsSection();
    generateBuiltToolsFoundEnd();
    generateReportEnd();
    // Must run last, because the checksum hashes everything written before it.
    generateChecksum(Md5CheckSumGenerator());
}

void ReportGenerator::generateQuestionnaireSection()
{
    const Json::Value& questionnaire = memberOf(_document, kQuestionnaireSection);
    generateQuestionnaireBegin();
    for (const char* name : kQuestionnaireItems) {
        if (!hasMember(questionnaire, name)) {
            KS_LOG_ERROR(logger(), "Attempt to generate non existing questionnaire item: %s", std::string(name));
            continue;
        }
        const std::string value = text(questionnaire[name]);
        // An empty string and a non-scalar value both show as "N/A".
        generateQuestionnaireItem(name, value.empty() ? "N/A" : value);
    }
    generateQuestionnaireEnd();
}

void ReportGenerator::generateSystemInfoSection()
{
    const Json::Value& info = memberOf(_document, kSystemInfoSection);
    generateSysInfoHeader();
    // Each OS line appears only when its member exists; a member holding a collection prints an
    // empty value.
    if (hasMember(info, kOsArch))
        genOsArch(text(info[kOsArch]));
    if (hasMember(info, kOsType))
        genOsType(text(info[kOsType]));
    if (hasMember(info, kOsVersion))
        genOsVer(text(info[kOsVersion]));
    generateSysInfoFooter();
}

void ReportGenerator::generateFoundToolsSection()
{
    const Json::Value& foundTools = memberOf(_document, kFoundToolsSection);
    // Without a found-tools object the whole section is left out, including the compiler heading.
    if (!foundTools.isObject())
        return;
    // Object members come in ascending byte order of their names.
    for (auto role = foundTools.begin(); role != foundTools.end(); ++role) {
        const std::string roleName = role.name();
        const Json::Value& node = *role;
        // Compiler roles get the detailed block; any other role goes to generateOtherRoleEntries,
        // which prints nothing for an empty role.
        if (TDD::decodeToolRole(roleName) != TDD::kCompiler) {
            generateOtherRoleEntries(roleName, node);
            continue;
        }
        generateToolItemBegin(roleName);
        // A compiler role that is empty or a scalar still gets its heading, followed by "Nothing
        // found".
        if (isEmptyCollection(node)) {
            generateNothingFoundItem();
        } else {
            for (const Json::Value& entry : node)
                generateCompilerEntry(entry);
        }
        generateToolItemEnd();
    }
}

void ReportGenerator::generateCompilerEntry(const Json::Value& entry)
{
    genBuiltToolItemBegin(text(memberOf(entry, kReportToolNameCaption)));

    genToolInfoHeader();
    genExeNameInfo(text(memberOf(entry, kExeName)));
    std::string options;
    const Json::Value& optionsCollection = memberOf(entry, kToolsOptionsCollections);
    if (isCollection(optionsCollection)) {
        // Each whole, as a shown command line writes it: one holding a blank
        // reads as one.
        for (const Json::Value& option : optionsCollection)
            options += quotedArgument(text(option)) + " ";
    }
    genToolOptionsInfo(options.empty() ? "N/A" : options);
    generateToolInfoFooter();

    const Json::Value& versions = memberOf(entry, kVersionAttributesCollection);
    unsigned blockCount = countOf(versions);
    // A single empty block counts as none: [{}] gives 0. The loop below still visits it and emits
    // one empty begin and end pair.
    if (blockCount == 1 && isEmptyCollection(*versions.begin()))
        blockCount = 0;
    generateToolVersionInfoStart(blockCount);
    if (isCollection(versions)) {
        for (const Json::Value& block : versions) {
            versionBlockBegin();
            if (isCollection(block)) {
                for (auto item = block.begin(); item != block.end(); ++item)
                    versionBlockItem(item.name(), text(*item));
            }
            versionBlockEnd();
        }
    }
    generateToolVersionInfoEnd();

    generateLibraries(memberOf(entry, kDiscoveredLibs));

    genBuiltToolItemEnd();
    generateToolInfoFooter();
}

void ReportGenerator::generateLibraries(const Json::Value& libraries)
{
    librariesBegin(countOf(libraries));
    if (isCollection(libraries)) {
        for (const Json::Value& library : libraries) {
            libraryEntryBegin();
            if (isCollection(library)) {
                for (auto attribute = library.begin(); attribute != library.end(); ++attribute) {
                    const std::string name = attribute.name();
                    std::string value;
                    // Only strings and signed integers (intValue) are shown; unsigned, real,
                    // boolean or nested values are logged and skipped.
                    if (attribute->isString()) {
                        value = attribute->asString();
                    } else if (attribute->type() == Json::intValue) {
                        value = std::to_string(attribute->asInt64());
                    } else {
                        KS_LOG_WARNING(logger(),
                            "Unexpected type encountered while rendering libs section of Report (node name: '%s')",
                            name);
                        continue;
                    }
                    // An empty string shows as "N/A"; a zero prints as "0".
                    libAttribsItem(name, value.empty() ? "N/A" : value);
                }
            }
            libraryEntryEnd();
        }
    }
    librariesEnd();
}

void ReportGenerator::generateOtherRoleEntries(const std::string& roleName, const Json::Value& node)
{
    // A role that is empty or a scalar is left out completely, heading included.
    if (isEmptyCollection(node))
        return;
    generateToolItemBegin(roleName);
    for (const Json::Value& entry : node) {
        std::string version;
        const Json::Value& versions = memberOf(entry, kVersionAttributesCollection);
        if (!isEmptyCollection(versions)) {
            // Items are joined with "; " across blocks, and each block ends in a line break.
            // Blocks [{a:"1",b:"2"},{c:"3"}] give "1; 2\n; 3\n".
            for (const Json::Value& block : versions) {
                if (isCollection(block)) {
                    for (const Json::Value& item : block) {
                        if (!version.empty())
                            version += "; ";
                        version += text(item);
                    }
                }
                version += "\n";
            }
        } else if (hasMember(entry, kToolVersion)) {
            version = text(entry[kToolVersion]);
        } else {
            version = "N/A";
        }
        generateToolItem(text(memberOf(entry, kEntryName)), version);
    }
    generateToolItemEnd();
}

void ReportGenerator::generateUnmatchedToolsSection()
{
    const Json::Value& unmatched = memberOf(_document, kUnmatchedToolsSection);
    generateUnmatchedToolsStart();
    // With nothing unmatched, the section closes through generateToolItemEnd instead of
    // generateUnmatchedToolsEnd.
    if (isEmptyCollection(unmatched)) {
        generateNothingFoundItem();
        generateToolItemEnd();
        return;
    }
    for (const Json::Value& entry : unmatched) {
        generateUnmatchedToolItemBegin(text(memberOf(entry, kExeName)));
        generateUnmatchedToolCmdLineSectionStart();
        const Json::Value& commandLines = memberOf(entry, kCmdLineExpanded);
        if (isCollection(commandLines)) {
            for (const Json::Value& commandLine : commandLines)
                generateUnmatchedToolCmdLineEntry(CommandLineTools::removeLineBreaks(text(commandLine)));
        }
        generateUnmatchedToolCmdLineSectionEnd();
    }
    generateUnmatchedToolsEnd();
}

} // namespace kestrin
} // namespace tarvo
