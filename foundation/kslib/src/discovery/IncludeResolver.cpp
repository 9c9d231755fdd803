#include "discovery/IncludeResolver.h"

#include "CommandLineTools.h"
#include "CutNotices.h"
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
#include <climits>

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

// Each folder and name pair costs an open. A large build's group asks about a
// hundred thousand (fifty folders, a couple of thousand headers), which is
// plenty to tell the libraries it uses; a build may name far more, so the
// search stops here for a group and a run.
const std::size_t kMaxPairsPerGroup = 250000;
// Paths asked about in one go: the folder and name product is never held.
const std::size_t kPairsPerBatch = 4096;
// A real group writes some thousands of short names; a source may write
// millions, so a group follows names up to this many bytes of them (the
// run's cache keeps scans up to IncludeScanCache::kMaxCachedNameBytes).
const std::size_t kMaxNameBytesPerGroup = 8 * 1024 * 1024;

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
    for (const std::string& directive : directives) {
        std::string name = CommandLineTools::getTextBetween(directive, "\"<", "\">");
        // No file has so long a name; it would only be joined to every folder.
        if (name.size() < PATH_MAX)
            scanned.names.push_back(std::move(name));
    }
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

namespace {

std::size_t nameBytes(const std::string& name)
{
    return name.size() + sizeof(std::string);
}

// Adds the names not yet written, up to the group's bytes of names; false
// when some were left out.
bool writeNames(const std::set<std::string>& names, std::set<std::string>& written, std::size_t& bytes,
                std::set<std::string>* fresh)
{
    for (const std::string& name : names) {
        if (written.count(name) != 0)
            continue;
        if (bytes + nameBytes(name) > kMaxNameBytesPerGroup)
            return false;
        bytes += nameBytes(name);
        written.insert(name);
        if (fresh)
            fresh->insert(name);
    }
    return true;
}

} // namespace

void IncludeScanCache::expectGroup(uid_t user)
{
    UserShare& share = users[user];
    share.announced = true;
    ++share.groupsLeft;
}

void IncludeScanCache::searchBegan(uid_t user)
{
    UserShare& share = users[user];
    if (share.groupsLeft == 0)
        share.groupsLeft = 1;
}

void IncludeScanCache::searchEnded(uid_t user)
{
    UserShare& share = users[user];
    if (share.groupsLeft > 0)
        --share.groupsLeft;
    if (!share.announced || share.groupsLeft > 0)
        return;
    for (const std::string& key : share.cachedKeys)
        sources.erase(key);
    share.cachedKeys.clear();
    cachedNameBytes -= share.cachedNameBytes;
    share.cachedNameBytes = 0;
}

std::size_t IncludeScanCache::usersSearching() const
{
    std::size_t searching = 0;
    for (const auto& user : users)
        searching += user.second.groupsLeft > 0 ? 1 : 0;
    return std::max<std::size_t>(searching, 1);
}

std::size_t IncludeScanCache::pairsLeftFor(uid_t user) const
{
    std::size_t askedByDone = 0;
    for (const auto& other : users)
        askedByDone += other.second.groupsLeft == 0 ? other.second.pairsAsked : 0;
    const std::size_t level = (maxPairs - std::min(maxPairs, askedByDone)) / usersSearching();
    const auto own = users.find(user);
    const std::size_t asked = own == users.end() ? 0 : own->second.pairsAsked;
    return level > asked ? level - asked : 0;
}

std::size_t IncludeScanCache::cacheLeftFor(uid_t user) const
{
    const std::size_t part = maxCachedNameBytes / usersSearching();
    const auto own = users.find(user);
    const std::size_t held = own == users.end() ? 0 : own->second.cachedNameBytes;
    const std::size_t runLeft = maxCachedNameBytes - std::min(maxCachedNameBytes, cachedNameBytes);
    return std::min(part > held ? part - held : 0, runLeft);
}

bool IncludeResolver::resolve(const std::vector<std::string>& includeDirectories,
                              const std::vector<std::string>& units, const std::string& workingDirectory,
                              const ProcessCredentials& reader, std::set<std::string>& fullPaths,
                              std::set<std::string>& writtenNames, IncludeScanCache* cache)
{
    Poco::Logger& log = resolverLogger();
    // Without the run's cache, the call is a run of its own.
    IncludeScanCache ownRun;
    IncludeScanCache& run = cache ? *cache : ownRun;
    const uid_t user = shareUserOf(reader);
    run.searchBegan(user);
    struct SearchEnd {
        IncludeScanCache& run;
        uid_t user;
        ~SearchEnd() { run.searchEnded(user); }
    } searchEnd{run, user};
    std::size_t groupAsked = 0;
    // Counts the pairs asked and says which cap stopped a search: the group's
    // and the run's once a run, a user's part of the run once for that user.
    const auto ask = [&](const std::set<std::string>& bases, const std::set<std::string>& names,
                         std::set<std::string>& files) {
        const std::size_t groupLeft = kMaxPairsPerGroup - groupAsked;
        const std::size_t runLeft = run.maxPairs - std::min(run.pairsAsked, run.maxPairs);
        const std::size_t userLeft = run.pairsLeftFor(user);
        std::size_t asked = 0;
        const bool whole =
            resolvePaths(bases, names, reader, files, asked, std::min({groupLeft, runLeft, userLeft}));
        groupAsked += asked;
        run.pairsAsked += asked;
        IncludeScanCache::UserShare& share = run.users[user];
        share.pairsAsked += asked;
        if (whole)
            return true;
        const std::string left = Poco::format("%z names under %z folders were left partly unasked, and no deeper "
                                              "level was searched",
                                              names.size(), bases.size());
        if (groupLeft > std::min(runLeft, userLeft)) {
            // The run's pairs, which every user draws on: the user is told.
            CutNotices::record(user,
                               Poco::format(runLeft > userLeft ? "its part of the run's %z folder and header pairs"
                                                               : "the run's %z folder and header pairs",
                                            run.maxPairs),
                               left);
            if (runLeft > userLeft)
                return false;
        }
        const bool runCap = groupLeft > runLeft;
        bool& noticed = runCap ? run.runCapNoticed : run.groupCapNoticed;
        if (!noticed) {
            noticed = true;
            KS_LOG_WARNING(log,
                           "The include search stopped at its cap of %z folder and name pairs for %s: %z names "
                           "under %z folders were left partly unasked, and no deeper level was searched",
                           runCap ? run.maxPairs : kMaxPairsPerGroup,
                           std::string(runCap ? "a processing run" : "a compiler group"), names.size(),
                           bases.size());
        }
        return false;
    };

    std::set<std::string> basePaths;
    std::set<std::string> unitFiles;
    if (workingDirectory.empty()) {
        KS_LOG_ERROR(log, "The working directory of the compiler of '%s' is unknown: only absolute paths are searched",
                     units.empty() ? std::string() : units.front());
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
        // The folders are asked first, so that one that is not there or may
        // not be entered is never joined to a name.
        if (!createBasePathList(workingDirectory,
                                std::set<std::string>(includeDirectories.begin(), includeDirectories.end()),
                                reader, basePaths)) {
            KS_LOG_ERROR(log, "Failed to create set of valid base paths");
            return false;
        }
        ask(basePaths, std::set<std::string>(units.begin(), units.end()), unitFiles);
    }

    std::set<std::string> names;
    bool allNames = true;
    if (!extractIncludesFromSource(unitFiles, reader, names, &run, &allNames)) {
        // Each file that could not be read or scanned was named already.
        KS_LOG_ERROR(log, "No include directive was read from the %z sources of the compiler in '%s' ('%s'...): %s",
                     units.size(), workingDirectory, units.empty() ? std::string() : units.front(),
                     std::string(unitFiles.empty() ? "none is a file there, or under its include folders, that its "
                                                     "user may read"
                                                   : "none of them could be read and scanned"));
        return false;
    }
    if (names.empty())
        return true;

    std::set<std::string> written;
    std::size_t writtenBytes = 0;
    std::set<std::string> next;
    allNames = writeNames(names, written, writtenBytes, &next) && allNames;
    names.swap(next);
    std::set<std::string> found;
    for (int pass = 0; pass < kIncludePasses && !names.empty(); ++pass) {
        std::set<std::string> files;
        const bool whole = ask(basePaths, names, files);
        found.insert(files.begin(), files.end());
        if (!whole || files.empty())
            break;

        std::set<std::string> included;
        bool allIncluded = true;
        if (!extractIncludesFromSource(files, reader, included, &run, &allIncluded)) {
            KS_LOG_ERROR(log,
                         "None of the %z headers found for the sources of the compiler in '%s' could be read and "
                         "scanned: their includes are not searched",
                         files.size(), workingDirectory);
            break;
        }
        next.clear();
        allNames = writeNames(included, written, writtenBytes, &next) && allIncluded && allNames;
        names.swap(next);
    }
    if (!allNames && !run.nameCapNoticed) {
        run.nameCapNoticed = true;
        KS_LOG_WARNING(log,
                       "A compiler group's sources wrote more than %z bytes of include names: the rest were "
                       "neither recorded nor searched",
                       kMaxNameBytesPerGroup);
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
    Poco::Path base;
    const bool parsed = base.tryParse(workingDirectory + "/", Poco::Path::PATH_UNIX);
    for (const std::string& directory : parsed ? includeDirectories : std::set<std::string>()) {
        Poco::Path name;
        if (!name.tryParse(directory, Poco::Path::PATH_UNIX))
            continue;
        if (name.isAbsolute()) {
            candidates.insert(name.toString(Poco::Path::PATH_UNIX));
            continue;
        }
        Poco::Path combined(base);
        combined.resolve(name);
        candidates.insert(combined.toString(Poco::Path::PATH_UNIX));
    }
    candidates.insert(workingDirectory);
    return validatePathList(candidates, reader, basePaths, false);
}

bool IncludeResolver::resolvePaths(const std::set<std::string>& basePaths, const std::set<std::string>& names,
                                   const ProcessCredentials& reader, std::set<std::string>& files, std::size_t& asked,
                                   std::size_t allowance)
{
    std::vector<Poco::Path> bases;
    bases.reserve(basePaths.size());
    for (const std::string& baseText : basePaths) {
        Poco::Path base;
        if (!base.tryParse(baseText, Poco::Path::PATH_UNIX))
            continue;
        if (!base.getFileName().empty())
            base.makeDirectory();
        bases.push_back(base);
    }
    if (bases.empty())
        return true;

    std::set<std::string> batch;
    const auto flush = [&] {
        validatePathList(batch, reader, files, true);
        batch.clear();
    };
    // Each name under every folder before the next name: a cap leaves whole
    // names unasked, not folders.
    for (const std::string& nameText : names) {
        Poco::Path name;
        if (!name.tryParse(nameText, Poco::Path::PATH_UNIX))
            continue;
        // An absolute name stands for itself, under whichever folder.
        const std::size_t pairs = name.isAbsolute() ? 1 : bases.size();
        if (asked + pairs > allowance) {
            flush();
            return false;
        }
        asked += pairs;
        if (name.isAbsolute()) {
            batch.insert(name.toString(Poco::Path::PATH_UNIX));
        } else {
            for (const Poco::Path& base : bases) {
                Poco::Path combined(base);
                combined.resolve(name);
                batch.insert(combined.toString(Poco::Path::PATH_UNIX));
            }
        }
        if (batch.size() >= kPairsPerBatch)
            flush();
    }
    flush();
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
                                                std::set<std::string>& names, IncludeScanCache* cache,
                                                bool* allNames)
{
    const std::string readerKey = reader.key() + '\n';
    const uid_t user = shareUserOf(reader);
    bool anyScanned = false;
    std::size_t added = 0;
    if (allNames)
        *allNames = true;
    for (const std::string& path : files) {
        ScannedSource local;
        ScannedSource* scanned = &local;
        bool known = false;
        const std::string key = readerKey + path;
        if (cache) {
            const auto entry = cache->sources.find(key);
            if (entry != cache->sources.end()) {
                scanned = &entry->second;
                known = true;
            }
        }
        if (!known) {
            scanFile(path, reader, local);
            std::size_t bytes = nameBytes(key);
            for (const std::string& name : local.names)
                bytes += nameBytes(name);
            // Past the user's part the cache keeps no more of its scans:
            // its files are read again.
            if (cache && bytes <= cache->cacheLeftFor(user)) {
                cache->cachedNameBytes += bytes;
                IncludeScanCache::UserShare& share = cache->users[user];
                share.cachedNameBytes += bytes;
                share.cachedKeys.push_back(key);
                scanned = &(cache->sources[key] = std::move(local));
            }
        }
        if (!scanned->scanned)
            continue;
        anyScanned = true;
        for (const std::string& name : scanned->names) {
            if (names.count(name) != 0)
                continue;
            if (added + nameBytes(name) > kMaxNameBytesPerGroup) {
                if (allNames)
                    *allNames = false;
                break;
            }
            added += nameBytes(name);
            names.insert(name);
        }
    }
    return anyScanned;
}

} // namespace kestrin
} // namespace tarvo
