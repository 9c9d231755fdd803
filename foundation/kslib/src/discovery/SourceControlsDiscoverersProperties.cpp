#include "discovery/SourceControlsDiscoverersProperties.h"

namespace tarvo {
namespace kestrin {

namespace {

Json::Value folderBased(const char* name, const char* folder)
{
    Json::Value configuration;
    configuration["DiscovererType"] = "FolderBased";
    configuration["Properties"]["SourceControlName"] = name;
    configuration["Properties"]["HiddenFolderName"] = folder;
    return configuration;
}

Json::Value commandLineBased(const char* name, const char* status, const char* version)
{
    Json::Value configuration;
    configuration["DiscovererType"] = "CommandLineBased";
    configuration["Properties"]["SourceControlName"] = name;
    configuration["Properties"]["CommandLine"] = status;
    configuration["Properties"]["GetVersionCommand"] = version;
    configuration["Properties"]["ExpectedReturnCode"] = 0;
    return configuration;
}

} // namespace

Json::Value SourceControlsDiscoverersProperties::svnConfig()
{
    return folderBased("Subversion", ".svn");
}

Json::Value SourceControlsDiscoverersProperties::cvsConfig()
{
    return folderBased("CVS based", "CVS");
}

Json::Value SourceControlsDiscoverersProperties::clearCaseConfig()
{
    return commandLineBased("ClearCase", "cleartool lsview -cview", "cleartool -ver");
}

Json::Value SourceControlsDiscoverersProperties::perforceConfig()
{
    return commandLineBased("Perforce", "p4 status", "p4 -V");
}

Json::Value SourceControlsDiscoverersProperties::gitFolderBasedConfig()
{
    return folderBased("Git", ".git");
}

Json::Value SourceControlsDiscoverersProperties::gitCommandLineBasedConfig()
{
    return commandLineBased("Git", "git status", "git version");
}

Json::Value SourceControlsDiscoverersProperties::gitConfig()
{
    Json::Value configuration;
    configuration["DiscovererType"] = "Complex";
    configuration["Properties"].append(gitCommandLineBasedConfig());
    configuration["Properties"].append(gitFolderBasedConfig());
    return configuration;
}

} // namespace kestrin
} // namespace tarvo
