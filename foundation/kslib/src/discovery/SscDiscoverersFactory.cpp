/*
 * Turns JSON configurations into discoverers wired to one shared file system helper and one
 * command runner. The command runner shares the working-copy locator that folder-based
 * configurations feed their markers to, so the later deadline and markers reach every discoverer
 * made here. A complex configuration is built by recursion through createSscDiscoverer.
 */
#include "discovery/SscDiscoverersFactory.h"

#include "TDD.h"
#include "discovery/CommandLineBasedDiscoverer.h"
#include "discovery/ComplexSourceControlDiscoverer.h"
#include "discovery/FolderBasedSscDiscoverer.h"
#include "discovery/PocoCommandLineHelper.h"
#include "discovery/PocoFileSystemHelper.h"
#include "discovery/WorkingCopyLocator.h"

#include <stdexcept>

namespace tarvo {
namespace kestrin {

namespace {

std::string textMember(const Json::Value& properties, const char* key)
{
    return TDD::textOf(TDD::memberOf(properties, key));
}

} // namespace

// Members start in declaration order, so _workingCopies exists before the command runner is handed
// it.
SscDiscoverersFactory::SscDiscoverersFactory()
    : _workingCopies(std::make_shared<WorkingCopyLocator>())
    , _fileSystemHelper(new PocoFileSystemHelper)
    , _commandLineHelper(new PocoCommandLineHelper(_workingCopies))
{
}

SscDiscoverersFactory::~SscDiscoverersFactory() = default;

std::shared_ptr<SourceControlDiscoverer>
SscDiscoverersFactory::createSscDiscoverer(const Json::Value& configuration) const
{
    const std::string type = textMember(configuration, kDiscovererTypeKey);
    const Json::Value& properties = TDD::memberOf(configuration, kPropertiesKey);
    if (type == kFolderBasedType)
        return createFolderBasedSscDiscoverer(properties);
    if (type == kCommandLineBasedType)
        return createCommandLineBasedSscDiscoverer(properties);
    if (type == kComplexType)
        return createComplexSscDiscoverer(properties);
    // Any other type, including an empty one, is rejected; the stage's init drops the
    // configuration.
    throw std::logic_error("[SscDiscoverersFactory]: Unknown discoverer type");
}

std::shared_ptr<SourceControlDiscoverer>
SscDiscoverersFactory::createFolderBasedSscDiscoverer(const Json::Value& properties) const
{
    auto discoverer = std::make_shared<FolderBasedSscDiscoverer>();
    const std::string marker = textMember(properties, FolderBasedSscDiscoverer::kHiddenFolderNameKey);
    discoverer->setHiddenFolderName(marker);
    // An empty marker is not registered. addMarker clears the locator's cached marker answers.
    if (!marker.empty())
        _workingCopies->addMarker(marker);
    discoverer->setSourceControlName(textMember(properties, SourceControlDiscoverer::kSourceControlNameKey));
    discoverer->setFileSystemHelper(_fileSystemHelper.get());
    return discoverer;
}

std::shared_ptr<SourceControlDiscoverer>
SscDiscoverersFactory::createCommandLineBasedSscDiscoverer(const Json::Value& properties) const
{
    auto discoverer = std::make_shared<CommandLineBasedDiscoverer>();
    discoverer->setCommandLine(textMember(properties, CommandLineBasedDiscoverer::kCommandLineKey));
    discoverer->setSourceControlName(textMember(properties, SourceControlDiscoverer::kSourceControlNameKey));
    discoverer->setVersionCommandLine(textMember(properties, CommandLineBasedDiscoverer::kGetVersionCommandKey));
    const Json::Value& code = TDD::memberOf(properties, CommandLineBasedDiscoverer::kExpectedReturnCodeKey);
    const bool integer = code.type() == Json::intValue || code.type() == Json::uintValue;
    // For example, 0 as a JSON integer is set, while "0" or 0.0 is not; an unsigned value too big
    // for int fails isInt and is not set either.
    if (integer && code.isInt())
        discoverer->setExpectedReturnCode(code.asInt());
    discoverer->setCommandLineHelper(_commandLineHelper.get());
    discoverer->setFileSystemHelper(_fileSystemHelper.get());
    return discoverer;
}

std::shared_ptr<SourceControlDiscoverer>
SscDiscoverersFactory::createComplexSscDiscoverer(const Json::Value& properties) const
{
    auto discoverer = std::make_shared<ComplexSourceControlDiscoverer>();
    // Properties that are not an array give a complex discoverer with no children. A child that
    // throws aborts the whole complex discoverer.
    if (properties.isArray())
        for (const Json::Value& child : properties)
            discoverer->addDiscoverer(createSscDiscoverer(child));
    return discoverer;
}

const WorkingCopyLocator& SscDiscoverersFactory::workingCopies() const
{
    // Includes markers from folder-based children of complex configurations.
    return *_workingCopies;
}

void SscDiscoverersFactory::setCommandDeadline(PocoCommandLineHelper::Clock::time_point deadline)
{
    // The runner is shared, so the deadline holds for every command-line discoverer already made.
    _commandLineHelper->setDeadline(deadline);
}

} // namespace kestrin
} // namespace tarvo
