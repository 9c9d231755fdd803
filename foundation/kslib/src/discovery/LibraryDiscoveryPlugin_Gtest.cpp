#include "discovery/LibraryDiscoveryPlugin_Gtest.h"

#include "CommandLineTools.h"

namespace tarvo {
namespace kestrin {

namespace {

const char* const kCandidatePattern = R"(gtest[\\\/].*\.h)";
const unsigned kHeadLines = 75;
const char* const kCopyrightPattern = R"(Copyright\s\d{4},\sGoogle\sInc\.)";
const char* const kHeaderGuard = "#define GTEST_INCLUDE_GTEST_";
const char* const kMainHeader = "gtest.h";

} // namespace

LibraryDiscoveryPlugin_Gtest::LibraryDiscoveryPlugin_Gtest() : LibraryDiscoveryPlugin("GTest library discoverer") {}

LibraryDiscoveryPlugin_Gtest::~LibraryDiscoveryPlugin_Gtest() = default;

error::ErrorCode LibraryDiscoveryPlugin_Gtest::discoverLibrary(const std::vector<std::string>&,
                                                               const std::vector<std::string>& fullPathIncludes,
                                                               const ProcessCredentials& reader,
                                                               std::vector<LibraryDiscoveringResult>& results) const
{
    LibraryDiscoveringResult result;
    result._library = "Gtest";

    std::size_t candidates = 0;
    std::size_t copyrightLines = 0;
    std::size_t headerGuards = 0;
    bool mainHeaderSeen = false;
    for (const std::string& path : fullPathIncludes) {
        if (!CommandLineTools::containsRegexpMatch(path, kCandidatePattern))
            continue;
        ++candidates;
        const std::string head = CommandLineTools::readFileHead(path, reader, kHeadLines, " ");
        // An unreadable candidate still counts in candidates but adds no mark, not even the main
        // header's name, so it also rules out the bonus below.
        if (head.empty())
            continue;
        if (CommandLineTools::containsRegexpMatch(head, kCopyrightPattern))
            ++copyrightLines;
        if (head.find(kHeaderGuard) != std::string::npos)
            ++headerGuards;
        // A substring test, so any path containing gtest.h sets it.
        if (path.find(kMainHeader) != std::string::npos)
            mainHeaderSeen = true;
    }
    // With no candidate at all, the result keeps an empty comment and zero confidence.
    if (candidates == 0) {
        results.push_back(result);
        return core::error::kNotFound;
    }

    std::string comment;
    double confidence = 0.0;
    if (copyrightLines > 0) {
        comment += "Google copyright notes; ";
        confidence = 0.25;
    }
    if (headerGuards > 0) {
        comment += "gtest header guards; ";
        confidence += 0.25;
    }
    if (mainHeaderSeen) {
        comment += "gtest.h file found; ";
        confidence += 0.25;
    }
    // Every candidate carries both marks.
    if (copyrightLines == headerGuards && copyrightLines == candidates)
        confidence += 0.15;
    result._usageComment = checkedComment(comment);
    result._usageConfidence = checkedConfidence(confidence);
    results.push_back(result);
    return core::error::kSuccess;
}

} // namespace kestrin
} // namespace tarvo
