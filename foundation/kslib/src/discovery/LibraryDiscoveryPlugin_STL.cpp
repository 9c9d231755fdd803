/*
 * Decides use of the standard library from the include names as the sources wrote them, looking
 * each up in a table of known headers and their revision. The newest revision found becomes the
 * version; one result is appended in every case, and the return code says whether any known header
 * was seen.
 */
#include "discovery/LibraryDiscoveryPlugin_STL.h"

#include <algorithm>

namespace tarvo {
namespace kestrin {

namespace {

const StlInfo kCpp98{"C++98/C++03", 1};
const StlInfo kCppTr1{"C++TR1", 2};
const StlInfo kCpp98Tr1{"C++98/C++03/C++TR1", 3};
const StlInfo kCpp11{"C++11", 4};
// Levels are unique, so each level maps back to one revision in the loops over this array.
const StlInfo* const kRevisions[] = {&kCpp98, &kCppTr1, &kCpp98Tr1, &kCpp11};

} // namespace

LibraryDiscoveryPlugin_STL::LibraryDiscoveryPlugin_STL() : LibraryDiscoveryPlugin("STL library discoverer") {}

LibraryDiscoveryPlugin_STL::~LibraryDiscoveryPlugin_STL() = default;

void LibraryDiscoveryPlugin_STL::createSTLmap(std::map<std::string, StlInfo>& map)
{
    // Only the C++98 and C++11 revisions are assigned here, so the version found is one of those
    // two.
    map["array"] = kCpp11;
    map["bitset"] = kCpp98;
    map["deque"] = kCpp98;
    map["forward_list"] = kCpp11;
    map["list"] = kCpp98;
    map["map"] = kCpp98;
    map["queue"] = kCpp98;
    map["set"] = kCpp98;
    map["stack"] = kCpp98;
    map["unordered_map"] = kCpp11;
    map["unordered_set"] = kCpp11;
    map["vector"] = kCpp98;
    map["algorithm"] = kCpp98;
    map["initializer_list"] = kCpp11;
    map["iterator"] = kCpp98;
    map["string"] = kCpp98;
    map["tuple"] = kCpp11;
    map["typeinfo"] = kCpp98;
    map["type_traits"] = kCpp11;
    map["valarray"] = kCpp98;
}

int LibraryDiscoveryPlugin_STL::revisionLevel(const std::string& standard)
{
    for (const StlInfo* revision : kRevisions)
        if (revision->_standard == standard)
            return revision->_level;
    return 0;
}

error::ErrorCode LibraryDiscoveryPlugin_STL::discoverLibrary(const std::vector<std::string>& originalIncludes,
                                                             const std::vector<std::string>&, const ProcessCredentials&,
                                                             std::vector<LibraryDiscoveringResult>& results) const
{
    LibraryDiscoveringResult result;
    result._library = kLibrary;
    std::map<std::string, StlInfo> headers;
    createSTLmap(headers);

    int newestLevel = 0;
    for (const std::string& name : originalIncludes) {
        // Lookup is by the exact name, so "vector.h" or "bits/vector" count for nothing.
        const auto known = headers.find(name);
        if (known != headers.end())
            newestLevel = std::max(newestLevel, known->second._level);
    }

    double usageConfidence = 0.0;
    double versionConfidence = 0.0;
    // Example: includes vector, tuple and foo.h give levels 1 and 4, so the version is C++11 with
    // usage 0.85 and version 0.25.
    if (newestLevel > 0) {
        for (const StlInfo* revision : kRevisions) {
            if (revision->_level == newestLevel)
                result._version = revision->_standard;
        }
        usageConfidence = 0.85;
        versionConfidence = 0.25;
    }
    // Both comments are set even when nothing was found, with the confidences left at 0.0.
    result._usageComment = checkedComment("Compared with list of known STL headers");
    result._versionComment = checkedComment("Assumption made by header names");
    result._usageConfidence = checkedConfidence(usageConfidence);
    result._versionConfidence = checkedConfidence(versionConfidence);
    results.push_back(result);
    return newestLevel > 0 ? error::ErrorCode(core::error::kSuccess) : error::ErrorCode(core::error::kNotFound);
}

} // namespace kestrin
} // namespace tarvo
