// One library finding of a compiler tool as the closing stage gathers it from
// the tool's groups, which merges the findings of one library into one.
#pragma once

#include <string>

namespace tarvo {
namespace kestrin {

struct LibInfo {
    std::string version;
    std::string versionComment;
    std::string usageComment;
    std::string libraryName;
    int usageConfidence = 0;
    int versionConfidence = 0;
};

} // namespace kestrin
} // namespace tarvo
