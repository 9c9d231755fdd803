// Recognises an Eclipse-based IDE project by its two project files lying side
// by side, whichever of them the user named.
#pragma once

#include "discovery/IdeDiscoveryPlugin.h"

#include <string>
#include <vector>

namespace tarvo {
namespace kestrin {

class IdeDiscoverer_EclipseBased : public IdeDiscoveryPlugin {
public:
    IdeDiscoverer_EclipseBased();
    ~IdeDiscoverer_EclipseBased() override;

    [[nodiscard]] error::ErrorCode discover(const std::string& projectFile,
                                            std::vector<IdeDiscoveringResult>& results) override;
};

// Both look at what the user named in an opener of our own ids: a project on
// a file system that stopped answering holds that, never the wizard.

// The last component of path when something other than a directory is
// there; empty otherwise.
std::string getBaseName(const std::string& path);

// Of names, those of entries that are not directories in path, or in the
// directory holding path when path is not a directory.
std::vector<std::string> filesBeside(const std::string& path, const std::vector<std::string>& names);

} // namespace kestrin
} // namespace tarvo
