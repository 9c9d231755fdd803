// What a source-control discoverer is given (a directory, and the ids of the
// build's processes that worked there) and what it finds (a system's name and
// version).
#pragma once

#include "ProcessCredentials.h"

#include <string>

namespace tarvo {
namespace kestrin {

struct ProjectInfo {
    std::string projectDirectory;
    // Commands run in the directory for these processes, with their ids, or
    // not at all (unknown ids admit none).
    ProcessCredentials owner;
};

class SscDiscoverResult {
public:
    // The version a system found without asking it gets.
    static constexpr const char* kNoVersion = "N/A";

    SscDiscoverResult(const std::string& sourceControlName, const std::string& version)
        : _sourceControlName(sourceControlName)
        , _version(version)
    {
    }

    [[nodiscard]] std::string getSourceControlName() const { return _sourceControlName; }
    [[nodiscard]] std::string getVersion() const { return _version; }

    bool operator==(const SscDiscoverResult& other) const
    {
        return _sourceControlName == other._sourceControlName && _version == other._version;
    }

private:
    std::string _sourceControlName;
    std::string _version;
};

} // namespace kestrin
} // namespace tarvo
