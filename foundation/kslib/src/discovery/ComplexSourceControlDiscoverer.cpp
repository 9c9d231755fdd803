/*
 * Chains source-control discoverers: discoverSsc asks each child in the order it was added and
 * stops at the first that reports success. A child that throws a logic or runtime error is passed
 * over like one that found nothing.
 */
#include "discovery/ComplexSourceControlDiscoverer.h"

#include <stdexcept>
#include <utility>

namespace tarvo {
namespace kestrin {

error::ErrorCode ComplexSourceControlDiscoverer::discoverSsc(const ProjectInfo& project,
                                                             std::list<SscDiscoverResult>& results) const
{
    for (const auto& discoverer : _discoverers) {
        try {
            if (discoverer->discoverSsc(project, results) == core::error::kSuccess)
                return core::error::kSuccess;
        } catch (const std::logic_error&) {
        } catch (const std::runtime_error&) {
        }
    }
    // Also the answer when no child was added.
    return kSourceControlNotFound;
}

void ComplexSourceControlDiscoverer::addDiscoverer(std::shared_ptr<SourceControlDiscoverer> discoverer)
{
    _discoverers.push_back(std::move(discoverer));
}

} // namespace kestrin
} // namespace tarvo
