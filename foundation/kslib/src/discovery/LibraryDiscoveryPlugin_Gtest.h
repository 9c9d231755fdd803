// Recognises Google Test by Google's copyright line and the framework's
// header guards in the heads of the headers under a gtest folder, and by its
// main header's name. Tells no version.
#pragma once

#include "discovery/LibraryDiscoveryPlugin.h"

namespace tarvo {
namespace kestrin {

class LibraryDiscoveryPlugin_Gtest : public LibraryDiscoveryPlugin {
public:
    LibraryDiscoveryPlugin_Gtest();
    ~LibraryDiscoveryPlugin_Gtest() override;

    // Examines fullPathIncludes only; appends one result in every case.
    [[nodiscard]] error::ErrorCode discoverLibrary(const std::vector<std::string>& originalIncludes,
                                                   const std::vector<std::string>& fullPathIncludes,
                                                   const ProcessCredentials& reader,
                                                   std::vector<LibraryDiscoveringResult>& results) const override;
};

} // namespace kestrin
} // namespace tarvo
