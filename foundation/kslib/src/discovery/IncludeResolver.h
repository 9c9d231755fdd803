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

#include <sys/types.h>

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
// of the run's allowance they have taken. Both are shared out by user (the
// real uid the group's files are read as): while several users have groups
// left to search, each may ask an equal part of the pairs the users done
// before them left, and cache an equal part of the scans; a user done with
// its groups leaves its part, and its scans, to the others.
struct IncludeScanCache {
    static constexpr std::size_t kMaxPairsPerRun = 1000000;
    static constexpr std::size_t kMaxCachedNameBytes = 64 * 1024 * 1024;

    // One user's part of the run.
    struct UserShare {
        std::size_t pairsAsked = 0;
        std::size_t cachedNameBytes = 0;
        std::vector<std::string> cachedKeys;
        // Groups of this user not yet searched; a search not announced by
        // expectGroup counts as one while it runs.
        std::size_t groupsLeft = 0;
        bool announced = false;
    };

    // Called for every group the run will search, before the first search.
    void expectGroup(uid_t user);
    // The pairs the user may still ask, and the bytes of scans it may still
    // cache, in its part of the run.
    std::size_t pairsLeftFor(uid_t user) const;
    std::size_t cacheLeftFor(uid_t user) const;
    // A search of the user's began or ended; the user's last announced group
    // done drops its scans, which no later group reads.
    void searchBegan(uid_t user);
    void searchEnded(uid_t user);

    std::map<std::string, ScannedSource> sources;
    std::size_t cachedNameBytes = 0;
    std::size_t pairsAsked = 0;
    std::map<uid_t, UserShare> users;
    // Only tests choose smaller caps.
    std::size_t maxPairs = kMaxPairsPerRun;
    std::size_t maxCachedNameBytes = kMaxCachedNameBytes;
    bool groupCapNoticed = false;
    bool runCapNoticed = false;
    bool nameCapNoticed = false;

private:
    std::size_t usersSearching() const;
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
