/*
 * Keeps a discoverer's display name and the checks its subclasses run on each comment and
 * confidence before storing them in a result.
 */
#include "discovery/LibraryDiscoveryPlugin.h"

#include <stdexcept>

namespace tarvo {
namespace kestrin {

namespace {

const std::string::size_type kMaxCommentLength = 150;

} // namespace

LibraryDiscoveryPlugin::LibraryDiscoveryPlugin(const std::string& name) : _name(name) {}

LibraryDiscoveryPlugin::~LibraryDiscoveryPlugin() = default;

const std::string& LibraryDiscoveryPlugin::checkedComment(const std::string& text)
{
    // The limit is inclusive: 150 characters pass, 151 throw.
    if (text.size() > kMaxCommentLength)
        throw std::invalid_argument("comment text size is too big");
    return text;
}

double LibraryDiscoveryPlugin::checkedConfidence(double confidence)
{
    // Both ends pass, so 0.0 for a library not found is accepted.
    if (confidence < 0.0 || confidence > 1.0)
        throw std::invalid_argument("confidence level is out of range");
    return confidence;
}

} // namespace kestrin
} // namespace tarvo
