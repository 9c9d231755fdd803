// Whether root may run a program that some process named: only one that no
// user but root can have written or put in its place.
#pragma once

#include <string>

namespace tarvo {
namespace kestrin {
namespace core {
namespace utils {

// Empty when the executable at `path` and every directory above it are
// root's alone; otherwise the reason it is not to be run as root.
std::string whyRootMayNotRun(const std::string& path);

} // namespace utils
} // namespace core
} // namespace kestrin
} // namespace tarvo
