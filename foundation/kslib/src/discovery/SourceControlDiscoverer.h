// Decides whether one directory is under one source-control system and, if
// so, adds the system's name and version to a result list. Configured by a
// map of named settings; reaches the host only through the helpers.
#pragma once

#include "ErrorCode.h"
#include "discovery/ConfigValue.h"
#include "discovery/SscDiscoverResult.h"

#include <list>
#include <map>
#include <string>

namespace tarvo {
namespace kestrin {

class IFileSystemHelper;

// A discoverer's answer when the system was not found; no named code means it.
constexpr error::ErrorCode kSourceControlNotFound = static_cast<error::ErrorCode>(526);

class SourceControlDiscoverer {
public:
    static constexpr const char* kSourceControlNameKey = "SourceControlName";

    virtual ~SourceControlDiscoverer() = default;

    // 0 after appending exactly one result; kSourceControlNotFound with the
    // list unchanged. Broken contracts throw std::logic_error; the helpers'
    // exceptions pass.
    [[nodiscard]] virtual error::ErrorCode discoverSsc(const ProjectInfo& project,
                                                       std::list<SscDiscoverResult>& results) const = 0;

    void configure(const std::map<std::string, ConfigValue>& settings);
    // Throws std::logic_error for a key never set.
    [[nodiscard]] ConfigValue getConfigValue(const std::string& key) const;
    void setConfigValue(const std::string& key, const ConfigValue& value);

    [[nodiscard]] std::string getSourceControlName() const;
    void setSourceControlName(const std::string& name);

    // Throws std::logic_error while none is set.
    [[nodiscard]] const IFileSystemHelper& getFileSystemHelper() const;
    void setFileSystemHelper(const IFileSystemHelper* helper);

private:
    std::map<std::string, ConfigValue> _settings;
    const IFileSystemHelper* _fileSystemHelper = nullptr;
};

} // namespace kestrin
} // namespace tarvo
