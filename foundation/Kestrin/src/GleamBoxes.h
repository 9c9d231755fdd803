// The wizard's own family of eight light, softly shaded FLTK box types: up
// and down boxes, frames, thin and round boxes whose frames darken towards
// the bottom. They are handed to widgets explicitly; no scheme is set.
#pragma once

#include <FL/Enumerations.H>

// Registers the family on eight consecutive free box-type numbers, once, and
// answers the first of them, which is even, so that FLTK's pressed form of
// each up box is the down box beside it. Main thread only.
Fl_Boxtype fl_define_FL_GLEAM_UP_BOX3();

// Each member's offset from the family's first number.
enum KsGleamBox {
    KS_GLEAM_UP_BOX = 0,
    KS_GLEAM_DOWN_BOX = 1,
    KS_GLEAM_UP_FRAME = 2,
    KS_GLEAM_DOWN_FRAME = 3,
    KS_GLEAM_THIN_UP_BOX = 4,
    KS_GLEAM_THIN_DOWN_BOX = 5,
    KS_GLEAM_ROUND_UP_BOX = 6,
    KS_GLEAM_ROUND_DOWN_BOX = 7,
};

inline Fl_Boxtype ksGleamBox(KsGleamBox member)
{
    return static_cast<Fl_Boxtype>(fl_define_FL_GLEAM_UP_BOX3() + member);
}
