/*
 * Holds a discoverer's named settings and the file system helper it uses. The source-control name
 * is just the setting under kSourceControlNameKey. The helper is held by a plain pointer and is
 * not owned.
 */
#include "discovery/SourceControlDiscoverer.h"

#include <stdexcept>

namespace tarvo {
namespace kestrin {

void SourceControlDiscoverer::configure(const std::map<std::string, ConfigValue>& settings)
{
    // The whole map is replaced, so a name set before configure is lost; set it after.
    _settings = settings;
}

ConfigValue SourceControlDiscoverer::getConfigValue(const std::string& key) const
{
    const auto found = _settings.find(key);
    if (found == _settings.end())
        throw std::logic_error("[SourceControlDiscoverer]: Unknown config value - " + key);
    return found->second;
}

void SourceControlDiscoverer::setConfigValue(const std::string& key, const ConfigValue& value)
{
    // Adds the key or overwrites its value.
    _settings[key] = value;
}

std::string SourceControlDiscoverer::getSourceControlName() const
{
    // Throws std::logic_error when no name was ever set.
    return getConfigValue(kSourceControlNameKey).toString();
}

void SourceControlDiscoverer::setSourceControlName(const std::string& name)
{
    setConfigValue(kSourceControlNameKey, ConfigValue(name));
}

const IFileSystemHelper& SourceControlDiscoverer::getFileSystemHelper() const
{
    if (!_fileSystemHelper)
        throw std::logic_error("[SourceControlDiscoverer]: File system helper is not initialized");
    return *_fileSystemHelper;
}

void SourceControlDiscoverer::setFileSystemHelper(const IFileSystemHelper* helper)
{
    // Not owned; null is accepted, and getFileSystemHelper then throws.
    _fileSystemHelper = helper;
}

} // namespace kestrin
} // namespace tarvo
