// The wizard's pictures in XPM form; they carry no behaviour.
#pragma once

namespace tarvo {
namespace kestrin {
namespace pictures {

extern const char* const rule[];    // 155 x 1, scaled to the width left of the buttons
extern const char* const band[];    // 359 x 10, scaled to the window's width
extern const char* const bandEnd[]; // 59 x 10, the band's right end
extern const char* const logo[];    // 200 x 59
extern const char* const corner[];  // 174 x 70, bottom left
extern const char* const icon[];    // 32 x 32, the window icon

} // namespace pictures
} // namespace kestrin
} // namespace tarvo
