// The seam between the programs and the graphical wizard: kestrin-wizard
// links either the FLTK engine or nothing behind it, so code that chooses an
// engine never needs the toolkit's headers.
#pragma once

#include <memory>

namespace tarvo {
namespace kestrin {

class AppUIEngine;

// A new graphical engine; null when this build carries none.
std::shared_ptr<AppUIEngine> makeGuiEngine();

} // namespace kestrin
} // namespace tarvo
