// Runs the source-control discoverers made from a list of configurations
// over directories and gathers what they found. Knows nothing of the working
// document: a directory comes with the ids of the processes that worked there.
#pragma once

#include "discovery/SscDiscoverResult.h"
#include "discovery/SscDiscoverersFactory.h"

#include <json/value.h>

#include <list>
#include <memory>
#include <vector>

namespace tarvo {
namespace kestrin {

class SourceControlDiscoverer;

class SourceControlDiscoverStage {
public:
    // A configuration of an unknown type is dropped.
    void init(const Json::Value& configurations);

    // Every discoverer in turn, whatever the others did; one that throws adds
    // nothing (a missing program or folder silently, anything else logged).
    // Adjacent equal results are kept once.
    [[nodiscard]] std::list<SscDiscoverResult> discoverSourceControl(const ProjectInfo& project) const;
    [[nodiscard]] std::list<SscDiscoverResult> discoverSourceControls(const std::vector<ProjectInfo>& projects) const;

private:
    // Declared first: the discoverers point to the factory's helpers.
    SscDiscoverersFactory _factory;
    std::vector<std::shared_ptr<SourceControlDiscoverer>> _discoverers;
};

} // namespace kestrin
} // namespace tarvo
