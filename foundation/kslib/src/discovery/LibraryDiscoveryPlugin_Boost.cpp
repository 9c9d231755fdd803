/*
 * Decides whether Boost was used by reading the first lines of each included .hpp file, as the
 * group's processes may read them, and looking for the Boost Software License there; paths under a
 * boost folder raise the confidence. The one result is appended whether or not anything was found,
 * and only the return code tells the two cases apart.
 */
#include "discovery/LibraryDiscoveryPlugin_Boost.h"

#include "CommandLineTools.h"

namespace tarvo {
namespace kestrin {

namespace {

const char* const kLibraryName = "Boost";
const char* const kHeaderExtension = "hpp";
const unsigned kHeadLines = 15;
const char* const kLicencePattern = R"([Bb]oost\s[Ss]oftware\s[Ll]icense)";
const std::string kPathPattern = std::string(R"(boost[\\\/].*\.)") + kHeaderExtension;

// The text after the last full stop; the whole path when there is none.
std::string extensionOf(const std::string& path)
{
    // For "a/b.hpp" this gives "hpp"; a dot in a folder name, as in "v1.2/header", gives
    // "2/header", which never equals hpp.
    const std::string::size_type dot = path.rfind('.');
    return dot == std::string::npos ? path : path.substr(dot + 1);
}

} // namespace

LibraryDiscoveryPlugin_Boost::LibraryDiscoveryPlugin_Boost() : LibraryDiscoveryPlugin("Boost library discoverer") {}

LibraryDiscoveryPlugin_Boost::~LibraryDiscoveryPlugin_Boost() = default;

error::ErrorCode LibraryDiscoveryPlugin_Boost::discoverLibrary(const std::vector<std::string>&,
                                                               const std::vector<std::string>& fullPathIncludes,
                                                               const ProcessCredentials& reader,
                                                               std::vector<LibraryDiscoveringResult>& results) const
{
    LibraryDiscoveringResult result;
    result._library = kLibraryName;

    // Pointers into fullPathIncludes stay valid, since that vector is not changed during the call.
    std::vector<const std::string*> licensed;
    for (const std::string& path : fullPathIncludes) {
        if (extensionOf(path) != kHeaderExtension)
            continue;
        const std::string head = CommandLineTools::readFileHead(path, reader, kHeadLines, " ");
        if (!head.empty() && CommandLineTools::containsRegexpMatch(head, kLicencePattern))
            licensed.push_back(&path);
    }

    std::string comment;
    double confidence = 0.0;
    if (!licensed.empty()) {
        // Example: three licensed headers, two of them under boost/, give 0.5 and then 0.2 more,
        // 0.7 in all; the highest is 0.9.
        confidence = licensed.size() == 1 ? 0.3 : 0.5;
        comment = "references to Boost Software License;";
        std::size_t inBoostFolder = 0;
        // kPathPattern asks for a boost folder followed by either kind of slash and later .hpp, so
        // Windows-style paths count too.
        for (const std::string* path : licensed) {
            if (CommandLineTools::containsRegexpMatch(*path, kPathPattern))
                ++inBoostFolder;
        }
        if (inBoostFolder == licensed.size()) {
            comment += "boost directory in path (all); ";
            confidence += 0.4;
        } else if (inBoostFolder > 0) {
            comment += "boost directory in path (some); ";
            confidence += 0.2;
        }
    }
    result._usageComment = checkedComment(comment);
    result._usageConfidence = checkedConfidence(confidence);
    results.push_back(result);
    return licensed.empty() ? error::ErrorCode(core::error::kNotFound) : error::ErrorCode(core::error::kSuccess);
}

} // namespace kestrin
} // namespace tarvo
