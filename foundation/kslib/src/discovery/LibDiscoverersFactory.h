// Makes the built-in library discoverers and keeps them, in the order the
// library stage runs them: Boost, the standard library, Google Test, Eigen.
#pragma once

#include "discovery/LibraryDiscoveryPlugin.h"

#include <memory>
#include <utility>
#include <vector>

namespace tarvo {
namespace kestrin {

class LibDiscoverersFactory {
public:
    using Discoverers = std::vector<std::shared_ptr<LibraryDiscoveryPlugin>>;

    // Appends one discoverer of each kind; a second call appends four more.
    void createDiscoverers();
    // Appends a discoverer of the caller's; a seam for tests of the stage.
    void addDiscoverer(std::shared_ptr<LibraryDiscoveryPlugin> discoverer)
    {
        _discoverers.push_back(std::move(discoverer));
    }

    const Discoverers& discoverers() const { return _discoverers; }

private:
    Discoverers _discoverers;
};

} // namespace kestrin
} // namespace tarvo
