/*
 * Fills the factory with the Eclipse-based discoverer, appended after any already added.
 */
#include "discovery/IdeDiscoverersFactory.h"

#include "discovery/IdeDiscoveryPlugin_EclipseBased.h"

namespace tarvo {
namespace kestrin {

void IdeDiscoverersFactory::createDiscoverers()
{
    add(std::make_shared<IdeDiscoverer_EclipseBased>());
}

} // namespace kestrin
} // namespace tarvo
