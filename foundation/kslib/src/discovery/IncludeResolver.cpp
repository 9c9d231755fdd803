#include "discovery/IncludeResolver.h"

#include "CommandLineTools.h"
#include "ErrorCode.h"
#include "LogRecord.h"
#include "RegularExpression.h"
#include "RegularFileReader.h"

#include <Poco/Format.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>
#include <Poco/TextConverter.h>
#include <Poco/UTF8Encoding.h>

#include <pcre.h>

#include <algorithm>

#include <unistd.h>

namespace tarvo {
namespace kestrin {

// The source path this file's log records carry.
const char* const kLogSourcePath = "foundation/kslib/src/discovery/IncludeResolver";

const char* const kReCppHeader = R"(#\s*include\s*[\"\<]\s*([\w\/\\\.]*){1}\s*[\"\>])";

namespace {

// Header files of levels 1 to 3 are resolved.
const int kIncludePasses = 3;

// Sources come from other users' builds: larger ones are scanned only this far.
const std::size_t kMaxScannedBytes = 16 * 1024 * 1024;

Poco::Logger& resolverLogger()
{
    return Poco::Logger::get("IncludeResolver");
}

// The expression runs in UTF-8 mode with the check off, which PCRE leaves
// undefined for invalid text; a header with a Latin-1 comment is common, so
// its stray bytes become '?' and the rest of it is still scanned.
void makeValidUtf8(std::string& text)
{
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
    if (ascii)
        return;
    Poco::UTF8Encoding utf8;
    Poco::TextConverter converter(utf8, utf8, '?');
    std::string valid;
    if (converter.convert(text, valid) > 0)
        text.swap(valid);
}

// Every directive in the text. The general extractor cuts the text behind
// each match and searches the rest anew, which takes time quadratic in the
// number of directives; a source crafted with a great many would stall the
// run. The directive pattern looks neither behind nor at the start of its
// subject, so searching on from an offset finds the same matches in one pass.
bool extractDirectives(const std::string& text, std::vector<std::string>& directives)
{
    try {
        static const RegularExpression expression(kReCppHeader, PCRE_UTF8 | PCRE_NO_UTF8_CHECK | PCRE_UCP, true);
        std::string::size_type offset = 0;
        while (offset < text.size()) {
            RegularExpression::Match found;
            // The text was made valid UTF-8: checking it again from its start
            // at every match would be quadratic too.
            if (expression.match(text, offset, found, PCRE_NO_UTF8_CHECK) == 0)
                break;
            directives.push_back(CommandLineTools::trim(text.substr(found.offset, found.length), " \t"));
            offset = found.offset + std::max<std::string::size_type>(found.length, 1);
        }
    } catch (const RegularExpressionException& e) {
        KS_LOG_ERROR(resolverLogger(), "Exception occured while tried to extract values by regexp; description: '%s'",
                     std::string(e.what()));
        return false;
    }
    return true;
}

// Reads and scans one file; false (logged) when it cannot be.
bool scanFile(const std::string& path, const ProcessCredentials& reader, ScannedSource& scanned)
{
    Poco::Logger& log = resolverLogger();
    std::string text;
    bool complete = false;
    if (!core::utils::readRegularFile(path, reader, text, kMaxScannedBytes, 0, &complete)) {
        KS_LOG_ERROR(log, "extractIncludesFromSource: Failed to read file: '%s'; last error: %s", path,
                      core::error::lastErrorStr());
        return false;
    }
    if (!complete) {
        KS_LOG_WARNING(log, "Only the first %z bytes of '%s' are scanned for include directives", kMaxScannedBytes,
                       path);
    }
    makeValidUtf8(text);

    std::vector<std::string> directives;
    if (!extractDirectives(text, directives)) {
        KS_LOG_ERROR(log, "extractIncludesFromSource: Failed to extract tokens: '%s'", path);
        return false;
    }
    scanned.names.reserve(directives.size());
    for (const std::string& directive : directives)
        scanned.names.push_back(CommandLineTools::getTextBetween(directive, "\"<", "\">"));
    scanned.scanned = true;
    return true;
}

std::set<std::string> absoluteOnly(const std::vector<std::string>& paths)
{
    std::set<std::string> absolute;
    for (const std::string& path : paths) {
        if (!path.empty() && path[0] == '/')
            absolute.insert(path);
    }
    return absolute;
}

} // namespace

bool IncludeResolver::resolve(const std::vector<std::string>& includeDirectories,
                              const std::vector<std::string>& units, const std::string& workingDirectory,
                              const ProcessCredentials& reader, std::set<std::string>& fullPaths,
                              std::set<std::string>& writtenNames, IncludeScanCache* cache)
{
    Poco::Logger& log = resolverLogger();
    std::set<std::string> basePaths;
    std::set<std::string> unitFiles;
    if (workingDirectory.empty()) {
        KS_LOG_ERROR(log, "Empty compiler working directory");
        // Only absolute paths: relative ones would be taken from the
        // reporter's own directory, which is not the build's.
        const std::set<std::string> unitNames = absoluteOnly(units);
        if (unitNames.empty())
            return false;
        validatePathList(absoluteOnly(includeDirectories), reader, basePaths, false);
        validatePathList(unitNames, reader, unitFiles, true);
    } else {
        if (units.empty())
            return false;
        if (!createBasePathList(workingDirectory,
                                std::set<std::string>(includeDirectories.begin(), includeDirectories.end()),
                                reader, basePaths)) {
            KS_LOG_ERROR(log, "Failed to create set of valid base paths");
            return false;
        }
        if (!resolvePaths(basePaths, std::set<std::string>(units.begin(), units.end()), reader, unitFiles)) {
            KS_LOG_ERROR(log, "Failed to resolve absolute paths for units in given set");
            return false;
        }
    }

    std::set<std::string> names;
    if (!extractIncludesFromSource(unitFiles, reader, names, cache)) {
        KS_LOG_ERROR(log, "Failed to extract include directives from sources");
        return false;
    }
    if (names.empty())
        return true;

    std::set<std::string> written = names;
    std::set<std::string> found;
    for (int pass = 0; pass < kIncludePasses; ++pass) {
        std::set<std::string> files;
        if (!resolvePaths(basePaths, names, reader, files)) {
            KS_LOG_ERROR(log, "Processing loop: Failed to resolve paths");
            break;
        }
        if (files.empty())
            break;
        found.insert(files.begin(), files.end());

        std::set<std::string> next;
        if (!extractIncludesFromSource(files, reader, next, cache)) {
            KS_LOG_ERROR(log, "Processing loop: Failed to extract includes");
            break;
        }
        if (next.empty())
            break;
        const std::size_t before = written.size();
        written.insert(next.begin(), next.end());
        if (written.size() == before)
            break;
        names.swap(next);
    }

    fullPaths.insert(found.begin(), found.end());
    writtenNames.insert(written.begin(), written.end());
    return true;
}

bool IncludeResolver::createBasePathList(const std::string& workingDirectory,
                                         const std::set<std::string>& includeDirectories,
                                         const ProcessCredentials& reader, std::set<std::string>& basePaths)
{
    if (workingDirectory.empty())
        return false;
    std::set<std::string> candidates;
    generateCombinations({workingDirectory + "/"}, includeDirectories, candidates);
    candidates.insert(workingDirectory);
    return validatePathList(candidates, reader, basePaths, false);
}

bool IncludeResolver::resolvePaths(const std::set<std::string>& basePaths, const std::set<std::string>& names,
                                   const ProcessCredentials& reader, std::set<std::string>& files)
{
    std::set<std::string> combinations;
    generateCombinations(basePaths, names, combinations);
    return validatePathList(combinations, reader, files, true);
}

bool IncludeResolver::generateCombinations(const std::set<std::string>& bases, const std::set<std::string>& names,
                                           std::set<std::string>& combinations)
{
    for (const std::string& baseText : bases) {
        Poco::Path base;
        if (!base.tryParse(baseText, Poco::Path::PATH_UNIX))
            continue;
        if (!base.getFileName().empty())
            base.makeDirectory();
        for (const std::string& nameText : names) {
            Poco::Path name;
            if (!name.tryParse(nameText, Poco::Path::PATH_UNIX))
                continue;
            if (name.isAbsolute()) {
                combinations.insert(name.toString(Poco::Path::PATH_UNIX));
                continue;
            }
            Poco::Path combined(base);
            combined.resolve(name);
            combinations.insert(combined.toString(Poco::Path::PATH_UNIX));
        }
    }
    return true;
}

bool IncludeResolver::validatePathList(const std::set<std::string>& paths, const ProcessCredentials& reader,
                                       std::set<std::string>& valid, bool files)
{
    const std::set<std::string> usable = files ? core::utils::readableRegularFiles(paths, reader)
                                               : core::utils::enterableDirectories(paths, reader);
    valid.insert(usable.begin(), usable.end());
    return true;
}

bool IncludeResolver::extractIncludesFromSource(const std::set<std::string>& files, const ProcessCredentials& reader,
                                                std::set<std::string>& names, IncludeScanCache* cache)
{
    const std::string readerKey = reader.key() + '\n';
    bool anyScanned = false;
    for (const std::string& path : files) {
        ScannedSource local;
        ScannedSource* scanned = &local;
        bool known = false;
        if (cache) {
            auto entry = cache->emplace(readerKey + path, ScannedSource());
            scanned = &entry.first->second;
            known = !entry.second;
        }
        if (!known && !scanFile(path, reader, *scanned))
            continue;
        if (!scanned->scanned)
            continue;
        anyScanned = true;
        names.insert(scanned->names.begin(), scanned->names.end());
    }
    return anyScanned;
}

} // namespace kestrin
} // namespace tarvo
