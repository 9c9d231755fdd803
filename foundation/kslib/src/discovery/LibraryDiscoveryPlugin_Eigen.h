// Recognises the Eigen template library by where the included headers lie:
// directly inside a folder named Eigen, under the names of its module headers,
// with version 3's signature file beside that folder.
#pragma once

#include "discovery/LibraryDiscoveryPlugin.h"

namespace tarvo {
namespace kestrin {

class LibraryDiscoveryPlugin_Eigen : public LibraryDiscoveryPlugin {
public:
    LibraryDiscoveryPlugin_Eigen();
    ~LibraryDiscoveryPlugin_Eigen() override;

    // Examines fullPathIncludes only; appends a result only when it answers 0.
    [[nodiscard]] error::ErrorCode discoverLibrary(const std::vector<std::string>& originalIncludes,
                                                   const std::vector<std::string>& fullPathIncludes,
                                                   const ProcessCredentials& reader,
                                                   std::vector<LibraryDiscoveringResult>& results) const override;
};

} // namespace kestrin
} // namespace tarvo
