// Finds the header files that a compiler group's sources include: the names
// written in include directives are combined with the group's working
// directory and include directories, the combinations that exist as regular
// files are kept, and those files are scanned for the next level of names.
// What a build names is bounded here, not by the build: the combinations are
// asked in batches, never held together, and a group and a run ask at most a
// fixed number of them and follow a fixed amount of names.
// The compiler is never asked. Every directory and file is taken only as far
// as the group's processes (the reader) could take it themselves.
#pragma once

#include "ProcessCredentials.h"

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tarvo {
namespace kestrin {

// An include directive: the name between its delimiters is a run of word
// characters, slashes, backslashes and full stops.
extern const char* const kReCppHeader;

// What the scan of one file gave during one processing run, so that a header
// that many units and groups include is read once per run, not once per pass
// and group. A file that could not be read or scanned is kept as failed.
// Keyed by the reader's ids and the path: what one reader could read is not
// served to another.
struct ScannedSource {
    bool scanned = false;
    std::vector<std::string> names;
};

// What one processing run's searches share: the scanned files and how much
// of the run's allowance they have taken.
struct IncludeScanCache {
    std::map<std::string, ScannedSource> sources;
    std::size_t cachedNameBytes = 0;
    std::size_t pairsAsked = 0;
    bool groupCapNoticed = false;
    bool runCapNoticed = false;
    bool nameCapNoticed = false;
};

class IncludeResolver {
public:
    virtual ~IncludeResolver() = default;

    // The header files found for the units' includes, up to three levels
    // deep, and every name written (a fourth level's names included). False
    // when nothing could be resolved. Without a working directory only
    // absolute units and include directories are used: the reporter's own
    // directory is not the build's.
    static bool resolve(const std::vector<std::string>& includeDirectories, const std::vector<std::string>& units,
                        const std::string& workingDirectory, const ProcessCredentials& reader,
                        std::set<std::string>& fullPaths, std::set<std::string>& writtenNames,
                        IncludeScanCache* cache = nullptr);

    // The working directory and the include directories (relative ones taken
    // from the working directory) that the reader may enter; false only for
    // an empty working directory.
    static bool createBasePathList(const std::string& workingDirectory, const std::set<std::string>& includeDirectories,
                                   const ProcessCredentials& reader, std::set<std::string>& basePaths);
    // Every combination of a base and a name that is a regular file the
    // reader may read, asked in batches; false when an allowance ran out
    // before every pair was asked (the pairs asked are counted in asked).
    static bool resolvePaths(const std::set<std::string>& basePaths, const std::set<std::string>& names,
                             const ProcessCredentials& reader, std::set<std::string>& files, std::size_t& asked,
                             std::size_t allowance);
    // The paths that are regular files the reader may read (files true) or
    // directories it may enter (files false).
    static bool validatePathList(const std::set<std::string>& paths, const ProcessCredentials& reader,
                                 std::set<std::string>& valid, bool files);
    // The names of the include directives in the files (no longer than a
    // path may be), up to a group's bytes of names (allNames false when some
    // were left out). False when no file could be read and scanned; a file
    // that could not is logged and skipped.
    static bool extractIncludesFromSource(const std::set<std::string>& files, const ProcessCredentials& reader,
                                          std::set<std::string>& names, IncludeScanCache* cache = nullptr,
                                          bool* allNames = nullptr);
};

} // namespace kestrin
} // namespace tarvo
