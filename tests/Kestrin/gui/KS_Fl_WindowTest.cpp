/*
 * Checks KS_Fl_Window's resize callback: it runs after a change of width or height, not for a move
 * alone, and a window with no callback still resizes. The callback takes no user data, so sizes
 * are collected in the file-level seenSizes, which the first test clears.
 */
#include "KS_Fl_Window.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

std::vector<std::pair<int, int>> seenSizes;

void recordSize(KS_Fl_Window* window)
{
    seenSizes.emplace_back(window->w(), window->h());
}

TEST(KS_Fl_Window, CallsBackAfterAChangeOfSizeButNotForAMove)
{
    seenSizes.clear();
    KS_Fl_Window window(10, 10, 400, 300);
    window.end();
    window.resizeCallback(recordSize);

    // Only the position changes here, so no size is recorded.
    window.resize(50, 60, 400, 300);
    EXPECT_TRUE(seenSizes.empty());
    EXPECT_EQ(50, window.x());

    window.resize(50, 60, 500, 300);
    window.resize(50, 60, 500, 350);
    const std::vector<std::pair<int, int>> expected = {{500, 300}, {500, 350}};
    EXPECT_EQ(expected, seenSizes);
}

TEST(KS_Fl_Window, ResizesWithoutACallback)
{
    KS_Fl_Window window(400, 300);
    window.end();
    window.resize(0, 0, 640, 480);
    EXPECT_EQ(640, window.w());
    EXPECT_EQ(480, window.h());
}

} // namespace
