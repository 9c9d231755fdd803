/*
 * Fills the factory's list with one new discoverer per built-in library, after whatever the list
 * already holds.
 */
#include "discovery/LibDiscoverersFactory.h"

#include "discovery/LibraryDiscoveryPlugin_Boost.h"
#include "discovery/LibraryDiscoveryPlugin_Eigen.h"
#include "discovery/LibraryDiscoveryPlugin_Gtest.h"
#include "discovery/LibraryDiscoveryPlugin_STL.h"

namespace tarvo {
namespace kestrin {

void LibDiscoverersFactory::createDiscoverers()
{
    // Shared ownership lets a caller keep a discoverer alive after the factory itself is gone.
    _discoverers.push_back(std::make_shared<LibraryDiscoveryPlugin_Boost>());
    _discoverers.push_back(std::make_shared<LibraryDiscoveryPlugin_STL>());
    _discoverers.push_back(std::make_shared<LibraryDiscoveryPlugin_Gtest>());
    _discoverers.push_back(std::make_shared<LibraryDiscoveryPlugin_Eigen>());
}

} // namespace kestrin
} // namespace tarvo
