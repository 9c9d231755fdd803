// Makes and keeps the IDE discoverers, in the order the IDE stage runs them.
#pragma once

#include "discovery/IdeDiscoveryPlugin.h"

#include <memory>
#include <vector>

namespace tarvo {
namespace kestrin {

class IdeDiscoverersFactory {
public:
    using Discoverers = std::vector<std::shared_ptr<IdeDiscoveryPlugin>>;

    // Appends the built-in discoverers; a second call appends them again.
    void createDiscoverers();
    void add(std::shared_ptr<IdeDiscoveryPlugin> discoverer) { _discoverers.push_back(std::move(discoverer)); }

    const Discoverers& discoverers() const { return _discoverers; }

private:
    Discoverers _discoverers;
};

} // namespace kestrin
} // namespace tarvo
