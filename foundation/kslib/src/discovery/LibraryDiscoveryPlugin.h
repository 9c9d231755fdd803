// A library discoverer: decides from the includes of one group of compiler
// runs whether one library took part in the build, how sure that is and,
// where it can tell, which version. Knows nothing of the working document.
#pragma once

#include "ErrorCode.h"
#include "ProcessCredentials.h"
#include "discovery/LibraryDiscoveringResult.h"

#include <string>
#include <vector>

namespace tarvo {
namespace kestrin {

class LibraryDiscoveryPlugin {
public:
    explicit LibraryDiscoveryPlugin(const std::string& name);
    virtual ~LibraryDiscoveryPlugin();

    LibraryDiscoveryPlugin(const LibraryDiscoveryPlugin&) = delete;
    LibraryDiscoveryPlugin& operator=(const LibraryDiscoveryPlugin&) = delete;

    // originalIncludes: the names as the sources wrote them; fullPathIncludes:
    // the header files they resolved to, looked into only as far as reader
    // (the group's processes) could. Appends to results, removes nothing.
    // 0: found (a result appended); 39 (kNotFound): not found, results to be
    // ignored; anything else: the discoverer failed. May throw.
    [[nodiscard]] virtual error::ErrorCode discoverLibrary(const std::vector<std::string>& originalIncludes,
                                                           const std::vector<std::string>& fullPathIncludes,
                                                           const ProcessCredentials& reader,
                                                           std::vector<LibraryDiscoveringResult>& results) const = 0;

    // The display name that the library stage quotes in its log.
    const std::string& name() const { return _name; }

protected:
    // Guards of a result's contract: a comment of more than 150 characters
    // and a confidence outside 0.0 to 1.0 throw std::invalid_argument.
    static const std::string& checkedComment(const std::string& text);
    static double checkedConfidence(double confidence);

private:
    const std::string _name;
};

} // namespace kestrin
} // namespace tarvo
