// Tries other discoverers in turn and succeeds with the first that does: a
// system asked by command first and looked for by its folder after.
#pragma once

#include "discovery/SourceControlDiscoverer.h"

#include <memory>
#include <vector>

namespace tarvo {
namespace kestrin {

class ComplexSourceControlDiscoverer : public SourceControlDiscoverer {
public:
    // A child's std::logic_error or std::runtime_error (a missing program, a
    // folder that cannot be listed) only moves on to the next child; other
    // exceptions pass and end the search.
    [[nodiscard]] error::ErrorCode discoverSsc(const ProjectInfo& project,
                                               std::list<SscDiscoverResult>& results) const override;

    void addDiscoverer(std::shared_ptr<SourceControlDiscoverer> discoverer);

private:
    std::vector<std::shared_ptr<SourceControlDiscoverer>> _discoverers;
};

} // namespace kestrin
} // namespace tarvo
