// Regular expressions compiled once per process and shared by every caller
// that matches with the same pattern and options.
#pragma once

#include "RegularExpression.h"

#include <memory>
#include <string>

namespace tarvo {
namespace kestrin {

// The studied expression for pattern and options; throws
// RegularExpressionException when the pattern does not compile (such a
// pattern is not kept).
std::shared_ptr<const RegularExpression> compiledExpression(const std::string& pattern, long long options);

} // namespace kestrin
} // namespace tarvo
