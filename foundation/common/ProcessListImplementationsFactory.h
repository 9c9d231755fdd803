// Creates the process list of the platform the program was built for; the
// one place that chooses between the platform lists.
#pragma once

#include <memory>

namespace tarvo {
namespace kestrin {

class ProcessListInterface;
struct ProcessTraitsInfo;

class ProcessListImplementationsFactory {
public:
    // Never null; the caller owns the new list.
    static std::unique_ptr<ProcessListInterface> createImplementation(std::shared_ptr<ProcessTraitsInfo> traitsInfo);
};

} // namespace kestrin
} // namespace tarvo
