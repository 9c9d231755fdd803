// Recognises the C++ standard library's containers and algorithms by the
// header names the sources include, and the newest standard revision they
// point to.
#pragma once

#include "discovery/LibraryDiscoveryPlugin.h"

#include <map>
#include <string>

namespace tarvo {
namespace kestrin {

// A revision of the standard; a higher level is a newer revision.
struct StlInfo {
    std::string _standard;
    int _level;
};

class LibraryDiscoveryPlugin_STL : public LibraryDiscoveryPlugin {
public:
    // The library its results name.
    static constexpr const char* kLibrary = "STL";

    LibraryDiscoveryPlugin_STL();
    ~LibraryDiscoveryPlugin_STL() override;

    // Examines originalIncludes only; appends one result in every case.
    [[nodiscard]] error::ErrorCode discoverLibrary(const std::vector<std::string>& originalIncludes,
                                                   const std::vector<std::string>& fullPathIncludes,
                                                   const ProcessCredentials& reader,
                                                   std::vector<LibraryDiscoveringResult>& results) const override;

    // Sets the known header names with their revisions into map.
    static void createSTLmap(std::map<std::string, StlInfo>& map);
    // The level of a revision as its results name it; 0 for any other text.
    static int revisionLevel(const std::string& standard);
};

} // namespace kestrin
} // namespace tarvo
