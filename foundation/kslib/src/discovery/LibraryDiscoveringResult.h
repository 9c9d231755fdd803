// One library that a library discoverer found in a compiler group's includes:
// a plain record, copied into the caller's list of results.
#pragma once

#include <string>

namespace tarvo {
namespace kestrin {

struct LibraryDiscoveringResult {
    std::string _version;        // empty when the discoverer cannot tell
    std::string _library;        // the name the report shows
    std::string _versionComment; // how the version was decided
    std::string _usageComment;   // what showed that the library was used
    double _usageConfidence = 0.0;
    double _versionConfidence = 0.0; // 0.0 when there is no version
};

} // namespace kestrin
} // namespace tarvo
