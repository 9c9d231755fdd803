/*
 * Checks how the gleam box family is registered in FLTK's process-wide box table. The family sits
 * on eight consecutive numbers from FL_FREE_BOXTYPE up, starting at the even base that
 * fl_define_FL_GLEAM_UP_BOX3 returns, and fl_down takes each up member to its down partner. The
 * tests also check the border widths each member reports, and which members share one draw
 * function. A later call to the define function must return the same base and keep whatever
 * drawing is installed by then. Because the table outlives each test, the last test restores what
 * it changes.
 */
#include "GleamBoxes.h"

#include <FL/Fl.H>

#include <gtest/gtest.h>

namespace {

TEST(GleamBoxes, FamilyLiesOnEightFreeNumbersFromAnEvenBase)
{
    const Fl_Boxtype base = fl_define_FL_GLEAM_UP_BOX3();
    EXPECT_GE(base, FL_FREE_BOXTYPE);
    EXPECT_EQ(0, base % 2);
    // Members are offsets from the base, and the last one sits at base + 7.
    EXPECT_EQ(base + 7, ksGleamBox(KS_GLEAM_ROUND_DOWN_BOX));
    // A pressed push button with the thin up box is drawn with the family's down box.
    EXPECT_EQ(ksGleamBox(KS_GLEAM_THIN_DOWN_BOX), fl_down(ksGleamBox(KS_GLEAM_THIN_UP_BOX)));
    EXPECT_EQ(ksGleamBox(KS_GLEAM_DOWN_BOX), fl_down(ksGleamBox(KS_GLEAM_UP_BOX)));
}

TEST(GleamBoxes, BorderWidthsAndSharedDrawings)
{
    const struct {
        KsGleamBox member;
        int dx, dy, dw, dh;
    } cases[] = {
        {KS_GLEAM_UP_BOX, 3, 3, 6, 6},      {KS_GLEAM_DOWN_BOX, 3, 3, 6, 6},      {KS_GLEAM_UP_FRAME, 2, 2, 3, 3},
        {KS_GLEAM_DOWN_FRAME, 2, 2, 3, 3},  {KS_GLEAM_THIN_UP_BOX, 2, 2, 3, 3},   {KS_GLEAM_THIN_DOWN_BOX, 2, 2, 3, 3},
        {KS_GLEAM_ROUND_UP_BOX, 1, 1, 1, 1}, {KS_GLEAM_ROUND_DOWN_BOX, 1, 1, 1, 1},
    };
    for (const auto& c : cases) {
        const Fl_Boxtype type = ksGleamBox(c.member);
        // The four widths are the insets of the client area: the up box's 3, 3, 6, 6 leaves 34x14
        // inside a 40x20 box.
        EXPECT_EQ(c.dx, Fl::box_dx(type)) << c.member;
        EXPECT_EQ(c.dy, Fl::box_dy(type)) << c.member;
        EXPECT_EQ(c.dw, Fl::box_dw(type)) << c.member;
        EXPECT_EQ(c.dh, Fl::box_dh(type)) << c.member;
    }

    const auto drawing = [](KsGleamBox member) { return Fl::get_boxtype(ksGleamBox(member)); };
    EXPECT_EQ(drawing(KS_GLEAM_DOWN_BOX), drawing(KS_GLEAM_THIN_DOWN_BOX));
    EXPECT_EQ(drawing(KS_GLEAM_DOWN_BOX), drawing(KS_GLEAM_ROUND_DOWN_BOX));
    EXPECT_EQ(drawing(KS_GLEAM_UP_BOX), drawing(KS_GLEAM_ROUND_UP_BOX));
    EXPECT_NE(drawing(KS_GLEAM_UP_BOX), drawing(KS_GLEAM_THIN_UP_BOX));
    // The family's up box draws with its own function, not FLTK's FL_UP_BOX one.
    EXPECT_NE(Fl::get_boxtype(FL_UP_BOX), drawing(KS_GLEAM_UP_BOX));
}

TEST(GleamBoxes, ASecondRegistrationKeepsTheFirst)
{
    const Fl_Boxtype upFrame = ksGleamBox(KS_GLEAM_UP_FRAME);
    Fl_Box_Draw_F* const registered = Fl::get_boxtype(upFrame);
    // What is in force on one of the numbers when the family is asked for
    // again stays in force.
    Fl::set_boxtype(upFrame, FL_BORDER_FRAME);
    Fl_Box_Draw_F* const changed = Fl::get_boxtype(upFrame);

    // Defining the family again returns the same base, and neither the function nor the widths are
    // put back.
    EXPECT_EQ(upFrame - KS_GLEAM_UP_FRAME, fl_define_FL_GLEAM_UP_BOX3());
    EXPECT_EQ(changed, Fl::get_boxtype(upFrame));
    EXPECT_EQ(1, Fl::box_dx(upFrame));

    // Restores the member's function and widths, so later tests in this process see the family as
    // registered.
    Fl::set_boxtype(upFrame, registered, 2, 2, 3, 3);
}

} // namespace
