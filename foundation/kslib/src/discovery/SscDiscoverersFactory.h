// Builds source-control discoverers from their JSON configurations. Every
// discoverer it makes points to the factory's two helpers: the factory must
// outlive them. The marker names of the folder-based configurations tell
// where a working copy begins, for the command runner and the stage alike.
#pragma once

#include "discovery/PocoCommandLineHelper.h"

#include <json/value.h>

#include <memory>

namespace tarvo {
namespace kestrin {

class PocoFileSystemHelper;
class SourceControlDiscoverer;
class WorkingCopyLocator;

class SscDiscoverersFactory {
public:
    SscDiscoverersFactory();
    ~SscDiscoverersFactory();

    SscDiscoverersFactory(const SscDiscoverersFactory&) = delete;
    SscDiscoverersFactory& operator=(const SscDiscoverersFactory&) = delete;

    // A configuration's members and the types it may name; the members of
    // its properties are the discoverers' own keys.
    static constexpr const char* kDiscovererTypeKey = "DiscovererType";
    static constexpr const char* kPropertiesKey = "Properties";
    static constexpr const char* kFolderBasedType = "FolderBased";
    static constexpr const char* kCommandLineBasedType = "CommandLineBased";
    static constexpr const char* kComplexType = "Complex";

    // By the configuration's type (one of the three above, case counts) with
    // its properties; any other type throws std::logic_error, also in a child
    // of a complex configuration.
    [[nodiscard]] std::shared_ptr<SourceControlDiscoverer> createSscDiscoverer(const Json::Value& configuration) const;

    [[nodiscard]] std::shared_ptr<SourceControlDiscoverer>
    createFolderBasedSscDiscoverer(const Json::Value& properties) const;
    // The expected return code is set only from a JSON integer; otherwise the
    // exit code is not judged.
    [[nodiscard]] std::shared_ptr<SourceControlDiscoverer>
    createCommandLineBasedSscDiscoverer(const Json::Value& properties) const;
    // properties: the children's configurations, in order.
    [[nodiscard]] std::shared_ptr<SourceControlDiscoverer>
    createComplexSscDiscoverer(const Json::Value& properties) const;

    // Knows the markers of the folder-based discoverers made so far.
    [[nodiscard]] const WorkingCopyLocator& workingCopies() const;
    // No command of a discoverer made here starts after it.
    void setCommandDeadline(PocoCommandLineHelper::Clock::time_point deadline);

private:
    std::shared_ptr<WorkingCopyLocator> _workingCopies;
    std::unique_ptr<PocoFileSystemHelper> _fileSystemHelper;
    std::unique_ptr<PocoCommandLineHelper> _commandLineHelper;
};

} // namespace kestrin
} // namespace tarvo
