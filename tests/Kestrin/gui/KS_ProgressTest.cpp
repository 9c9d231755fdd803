/*
 * Tests KS_Progress's defaults and its Running animation, which runs on an FLTK timeout calling
 * timeoutCallback. start switches to Running, resets the value to the minimum and arms the
 * timeout. Each tick raises the value by one and re-arms. stop returns to Normal, fills the bar
 * and disarms. The tests call the callback by hand and read Fl::has_timeout. TearDown removes any
 * pending timeout, since FLTK's timeout list outlives the widgets.
 */
#include "KS_Progress.h"

#include <FL/Fl.H>

#include <gtest/gtest.h>

namespace {

// Ticks are driven by hand: no event loop runs, so no clock is raced.
class KS_ProgressTest : public ::testing::Test {
protected:
    void TearDown() override { Fl::remove_timeout(KS_Progress::timeoutCallback); }

    static void tick(KS_Progress& progress) { KS_Progress::timeoutCallback(&progress); }
    static bool ticking(KS_Progress& progress) { return Fl::has_timeout(KS_Progress::timeoutCallback, &progress); }
};

TEST_F(KS_ProgressTest, StartsIdleAndEmpty)
{
    KS_Progress progress(0, 0, 200, 20);
    EXPECT_EQ(0.0f, progress.value());
    EXPECT_EQ(0.0f, progress.minimum());
    EXPECT_EQ(100.0f, progress.maximum());
    EXPECT_EQ(KS_Progress::Normal, progress.style());
    EXPECT_FALSE(progress.running());
    EXPECT_EQ(FL_BACKGROUND2_COLOR, progress.color());
    EXPECT_EQ(FL_YELLOW, progress.selection_color());
    EXPECT_EQ(FL_DOWN_BOX, progress.box());
}

TEST_F(KS_ProgressTest, RunningValueClimbsByOneAndWrapsAfterTheMaximum)
{
    KS_Progress progress(0, 0, 200, 20);
    progress.minimum(10);
    progress.maximum(13);
    progress.value(12.5f);

    progress.start();
    EXPECT_TRUE(progress.running());
    EXPECT_EQ(KS_Progress::Running, progress.style());
    EXPECT_EQ(10.0f, progress.value());
    EXPECT_TRUE(ticking(progress));

    // start discarded 12.5 in favour of the minimum 10. The ticks then give 11, 12 and 13, and the
    // one after 13 lands on 11, not 10.
    for (const float expected : {11.0f, 12.0f, 13.0f, 11.0f, 12.0f}) {
        tick(progress);
        EXPECT_EQ(expected, progress.value());
        EXPECT_TRUE(ticking(progress)) << "re-armed after " << expected;
    }
}

TEST_F(KS_ProgressTest, StopShowsTheBarFullAndLaterTicksChangeNothing)
{
    KS_Progress progress(0, 0, 200, 20);
    progress.start();
    tick(progress);
    progress.stop();

    EXPECT_FALSE(progress.running());
    EXPECT_EQ(KS_Progress::Normal, progress.style());
    EXPECT_EQ(100.0f, progress.value());
    EXPECT_FALSE(ticking(progress));

    // A tick after stop neither moves the value nor re-arms the timeout.
    tick(progress);
    EXPECT_EQ(100.0f, progress.value());
    EXPECT_FALSE(ticking(progress));
}

TEST_F(KS_ProgressTest, StartAndStopCancelTheTicksOfEveryProgressBar)
{
    KS_Progress first(0, 0, 200, 20);
    KS_Progress second(0, 30, 200, 20);

    // Arming one bar removes every pending timeoutCallback, whatever widget it carries, so only
    // the most recently started bar ticks.
    first.start();
    second.start();
    EXPECT_FALSE(ticking(first));
    EXPECT_TRUE(ticking(second));

    first.start();
    second.stop();
    EXPECT_FALSE(ticking(first));
    EXPECT_FALSE(ticking(second));
}

} // namespace
