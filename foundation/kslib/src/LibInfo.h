// One library finding of a compiler tool as the closing stage gathers it from
// the tool's groups: ordered, so that equal findings of several groups of one
// tool become one.
#pragma once

#include <string>
#include <tuple>

namespace tarvo {
namespace kestrin {

struct LibInfo {
    std::string version;
    std::string versionComment;
    std::string usageComment;
    std::string libraryName;
    int usageConfidence = 0;
    int versionConfidence = 0;

    bool operator<(const LibInfo& other) const
    {
        return std::tie(libraryName, version, usageComment, versionComment, usageConfidence, versionConfidence) <
               std::tie(other.libraryName, other.version, other.usageComment, other.versionComment,
                        other.usageConfidence, other.versionConfidence);
    }
};

} // namespace kestrin
} // namespace tarvo
