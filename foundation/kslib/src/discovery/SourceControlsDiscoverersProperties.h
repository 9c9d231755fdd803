// The built-in configurations of the source-control discoverers.
#pragma once

#include <json/value.h>

namespace tarvo {
namespace kestrin {

class SourceControlsDiscoverersProperties {
public:
    static Json::Value svnConfig();
    static Json::Value cvsConfig();
    static Json::Value clearCaseConfig();
    static Json::Value perforceConfig();
    static Json::Value gitFolderBasedConfig();
    static Json::Value gitCommandLineBasedConfig();
    // git asked by command first, looked for by its folder after.
    static Json::Value gitConfig();
};

} // namespace kestrin
} // namespace tarvo
