/*
 * Builds the built-in discoverer configurations as JSON, in the same shape
 * SscDiscoverersFactory::createSscDiscoverer reads: a type under kDiscovererTypeKey, and
 * properties under kPropertiesKey that are an object of the discoverer's keys or, for the complex
 * type, an array of child configurations.
 */
#include "discovery/SourceControlsDiscoverersProperties.h"

#include "discovery/CommandLineBasedDiscoverer.h"
#include "discovery/FolderBasedSscDiscoverer.h"
#include "discovery/SourceControlDiscoverer.h"
#include "discovery/SscDiscoverersFactory.h"

namespace tarvo {
namespace kestrin {

namespace {

using Factory = SscDiscoverersFactory;

Json::Value folderBased(const char* name, const char* folder)
{
    Json::Value configuration;
    // For example {"DiscovererType": "FolderBased", "Properties": {"SourceControlName": name,
    // hidden folder key: folder}}.
    configuration[Factory::kDiscovererTypeKey] = Factory::kFolderBasedType;
    Json::Value& properties = configuration[Factory::kPropertiesKey];
    properties[SourceControlDiscoverer::kSourceControlNameKey] = name;
    properties[FolderBasedSscDiscoverer::kHiddenFolderNameKey] = folder;
    return configuration;
}

Json::Value commandLineBased(const char* name, const char* status, const char* version)
{
    Json::Value configuration;
    configuration[Factory::kDiscovererTypeKey] = Factory::kCommandLineBasedType;
    Json::Value& properties = configuration[Factory::kPropertiesKey];
    properties[SourceControlDiscoverer::kSourceControlNameKey] = name;
    properties[CommandLineBasedDiscoverer::kCommandLineKey] = status;
    properties[CommandLineBasedDiscoverer::kGetVersionCommandKey] = version;
    // Stored as a JSON integer, so the factory sets it as the expected return code; a string or
    // double here would leave the exit code unjudged.
    properties[CommandLineBasedDiscoverer::kExpectedReturnCodeKey] = 0;
    return configuration;
}

} // namespace

Json::Value SourceControlsDiscoverersProperties::svnConfig()
{
    // The factory also registers each folder name given here as a working-copy marker.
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
    // Complex properties are an array, and the factory creates the children in this order, so the
    // command is asked before the folder is looked for.
    configuration[Factory::kDiscovererTypeKey] = Factory::kComplexType;
    configuration[Factory::kPropertiesKey].append(gitCommandLineBasedConfig());
    // Building this child also adds ".git" to the working-copy markers.
    configuration[Factory::kPropertiesKey].append(gitFolderBasedConfig());
    return configuration;
}

} // namespace kestrin
} // namespace tarvo
