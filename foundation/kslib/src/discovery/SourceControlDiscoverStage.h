// Runs the source-control discoverers made from a list of configurations
// over directories and gathers what they found. Knows nothing of the working
// document: a directory comes with the ids of the processes that worked there.
// A working copy is asked once for each ids, and the whole run is bounded.
#pragma once

#include "OwnBounds.h"
#include "discovery/SscDiscoverResult.h"
#include "discovery/SscDiscoverersFactory.h"

#include <json/value.h>

#include <chrono>
#include <list>
#include <memory>
#include <vector>

namespace tarvo {
namespace kestrin {

class SourceControlDiscoverer;

class SourceControlDiscoverStage {
public:
    // However many groups a build has: commands still running then are
    // stopped, and none starts after it.
    static constexpr std::chrono::milliseconds kBound{15000};

    // Only tests choose another bound.
    explicit SourceControlDiscoverStage(std::chrono::milliseconds bound = ownBound(kBound));

    // A configuration of an unknown type is dropped.
    void init(const Json::Value& configurations);

    // Every discoverer in turn, whatever the others did; one that throws adds
    // nothing (a missing program or folder silently, anything else logged).
    // Adjacent equal results are kept once.
    [[nodiscard]] std::list<SscDiscoverResult> discoverSourceControl(const ProjectInfo& project) const;
    // Within the bound, which starts here; a directory in a working copy
    // already asked for the same ids gets that answer again without asking.
    // What the bound cut short (logged) has only its marker folders' answer.
    [[nodiscard]] std::list<SscDiscoverResult> discoverSourceControls(const std::vector<ProjectInfo>& projects);

private:
    // The working copy and the ids, or empty for a directory in none.
    [[nodiscard]] std::string answerKey(const ProjectInfo& project) const;

    std::chrono::milliseconds _bound;
    // Declared first: the discoverers point to the factory's helpers.
    SscDiscoverersFactory _factory;
    std::vector<std::shared_ptr<SourceControlDiscoverer>> _discoverers;
};

} // namespace kestrin
} // namespace tarvo
