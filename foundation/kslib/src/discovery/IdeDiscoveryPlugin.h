// A discoverer that recognises an IDE from the project file the user named,
// and the record of one IDE it recognised. Knows nothing of the working
// document: the IDE stage turns its results into found tools.
#pragma once

#include "ErrorCode.h"

#include <string>
#include <vector>

namespace tarvo {
namespace kestrin {

struct IdeDiscoveringResult {
    std::string _version;
    std::string _name;
};

class IdeDiscoveryPlugin {
public:
    explicit IdeDiscoveryPlugin(const std::string& name) : _name(name) {}
    virtual ~IdeDiscoveryPlugin() = default;

    IdeDiscoveryPlugin(const IdeDiscoveryPlugin&) = delete;
    IdeDiscoveryPlugin& operator=(const IdeDiscoveryPlugin&) = delete;

    // 0 with at least one result appended when an IDE was recognised,
    // kNotFound when not.
    [[nodiscard]] virtual error::ErrorCode discover(const std::string& projectFile,
                                                    std::vector<IdeDiscoveringResult>& results) = 0;

    const std::string& name() const { return _name; }

private:
    std::string _name;
};

} // namespace kestrin
} // namespace tarvo
