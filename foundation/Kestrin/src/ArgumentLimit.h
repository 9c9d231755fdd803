// How long one argument of a program started by this one may be.
#pragma once

#include <cstddef>

namespace tarvo {
namespace kestrin {

// In bytes, without the terminating null byte.
std::size_t maxArgumentLength();

} // namespace kestrin
} // namespace tarvo
