// Recognises Boost by the licence in the heads of the included .hpp headers
// and by a boost folder in their paths. Tells no version.
#pragma once

#include "discovery/LibraryDiscoveryPlugin.h"

namespace tarvo {
namespace kestrin {

class LibraryDiscoveryPlugin_Boost : public LibraryDiscoveryPlugin {
public:
    LibraryDiscoveryPlugin_Boost();
    ~LibraryDiscoveryPlugin_Boost() override;

    // Examines fullPathIncludes only; appends one result in every case.
    [[nodiscard]] error::ErrorCode discoverLibrary(const std::vector<std::string>& originalIncludes,
                                                   const std::vector<std::string>& fullPathIncludes,
                                                   const ProcessCredentials& reader,
                                                   std::vector<LibraryDiscoveringResult>& results) const override;
};

} // namespace kestrin
} // namespace tarvo
