// What the progress bar and the gleam boxes actually paint, read back from
// an off-screen image on a private X server.
#include "GleamBoxes.h"
#include "KS_Progress.h"
#include "PrivateDisplay.h"

#include <gtest/gtest.h>

// After GoogleTest: the X headers define None and Bool as macros.
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace {

using Rgb = std::array<unsigned char, 3>;

// Looks the FLTK colour up in the current colour map and returns its 8-bit red, green and blue, so
// that expected colours can be compared with pixels read back from the image.
Rgb rgb(Fl_Color color)
{
    unsigned char r, g, b;
    Fl::get_color(color, r, g, b);
    return {r, g, b};
}

// Holds a widget's pixels as read back: packed RGB rows, 3 bytes per pixel with no padding, owned
// by the image. Callers must keep x below width() and y below the drawn height.
class Image {
public:
    Image(int w, std::unique_ptr<unsigned char[]> pixels)
        : _w(w), _pixels(std::move(pixels))
    {
    }
    Rgb at(int x, int y) const
    {
        // Row-major offset: in a 100-pixel-wide image, pixel 5,5 starts at byte (5 * 100 + 5) * 3
        // = 1515.
        const unsigned char* p = &_pixels[(y * _w + x) * 3];
        return {p[0], p[1], p[2]};
    }
    int width() const { return _w; }

private:
    int _w;
    std::unique_ptr<unsigned char[]> _pixels;
};

// Lets a test call the protected draw() of a widget.
template <typename Widget>
struct Drawable : Widget {
    using Widget::Widget;
    using Widget::draw;
};

class Drawing : public ::testing::Test {
protected:
    // One server serves the whole suite. The FLTK display is opened only if the server came up, so
    // without Xvfb each test stops in SetUp rather than in an X call.
    static void SetUpTestSuite()
    {
        display = new testsupport::PrivateDisplay;
        if (display->started())
            fl_open_display();
    }
    // The FLTK connection is closed before the server is deleted, because the destructor
    // terminates the server that connection talks to.
    static void TearDownTestSuite()
    {
        if (display->started())
            fl_close_display();
        delete display;
        display = nullptr;
    }
    // An assertion in SetUp ends the test before its body runs, so no drawing is tried without a
    // server.
    void SetUp() override { ASSERT_TRUE(display->started()) << "no private X server (Xvfb)"; }

    // The widget drawn at 0,0 over black.
    template <typename Widget>
    static Image draw(Drawable<Widget>& widget)
    {
        // The black fill runs first, so every pixel the widget leaves undrawn (such as a box's
        // corners) reads back as black. The image is read while the offscreen is still current.
        // The null buffer makes fl_read_image allocate one of 3 bytes per pixel, which the
        // unique_ptr then owns.
        Fl_Offscreen offscreen = fl_create_offscreen(widget.w(), widget.h());
        fl_begin_offscreen(offscreen);
        fl_color(FL_BLACK);
        fl_rectf(0, 0, widget.w(), widget.h());
        widget.draw();
        std::unique_ptr<unsigned char[]> pixels(fl_read_image(nullptr, 0, 0, widget.w(), widget.h()));
        fl_end_offscreen();
        fl_delete_offscreen(offscreen);
        return Image(widget.w(), std::move(pixels));
    }

    static testsupport::PrivateDisplay* display;
};

testsupport::PrivateDisplay* Drawing::display = nullptr;

// The middle row of a bar as "S" (selection colour), "C" (colour) or "?".
std::string bar(const Image& image, int y)
{
    // Red and white match the selection colour and colour that the progress test sets. Any blend
    // or frame pixel shows as '?', so it fails the comparison visibly.
    std::string row;
    for (int x = 0; x < image.width(); ++x) {
        const Rgb pixel = image.at(x, y);
        row += pixel == rgb(FL_RED) ? 'S' : pixel == rgb(FL_WHITE) ? 'C' : '?';
    }
    return row;
}

// For example, run(0, 35, 25, 40) is 35 'C', 25 'S' and 40 'C': one 100-pixel row.
std::string run(int selected, int plain, int selectedAgain = 0, int plainAgain = 0)
{
    return std::string(selected, 'S') + std::string(plain, 'C') + std::string(selectedAgain, 'S') +
           std::string(plainAgain, 'C');
}

TEST_F(Drawing, ProgressBarFillsFromTheLeftOrShowsTheSweepingBlock)
{
    // Normal fills (value - minimum) / (maximum - minimum) of the width: (80 - 50) / 100 of 100 px
    // gives 30 'S'. Running shows a block 25 px wide whose right edge sits at the value's
    // position, cut at the left edge. A range of zero draws an empty bar in both styles.
    const struct {
        const char* meaning;
        KS_Progress::ProgressStyles style;
        float minimum, maximum, value;
        std::string expected;
    } cases[] = {
        {"empty", KS_Progress::Normal, 0, 100, 0, run(0, 100)},
        {"a third", KS_Progress::Normal, 0, 100, 30, run(30, 70)},
        {"from a minimum", KS_Progress::Normal, 50, 150, 80, run(30, 70)},
        {"full", KS_Progress::Normal, 0, 100, 100, run(100, 0)},
        {"no range", KS_Progress::Normal, 10, 10, 10, run(0, 100)},
        {"no range, running", KS_Progress::Running, 10, 10, 10, run(0, 100)},
        {"block entering", KS_Progress::Running, 0, 100, 10, run(10, 90)},
        {"block midway", KS_Progress::Running, 0, 100, 60, run(0, 35, 25, 40)},
        {"block at the end", KS_Progress::Running, 0, 100, 100, run(0, 75, 25, 0)},
    };
    for (const auto& c : cases) {
        // A new widget for each case keeps one case's state out of the next. FL_FLAT_BOX draws no
        // frame, so row 5 of the 10-pixel bar is pure fill.
        Drawable<KS_Progress> progress(0, 0, 100, 10);
        progress.box(FL_FLAT_BOX);
        progress.color(FL_WHITE);
        progress.selection_color(FL_RED);
        progress.minimum(c.minimum);
        progress.maximum(c.maximum);
        progress.value(c.value);
        progress.style(c.style);
        EXPECT_EQ(c.expected, bar(draw(progress), 5)) << c.meaning;
    }
}

TEST_F(Drawing, GleamUpBoxShadesFramesAndLeavesTheCornersOut)
{
    const Fl_Color col = fl_rgb_color(64, 128, 192);
    // Inactive widgets are expected to draw every colour through fl_inactive, at the same
    // positions.
    for (const bool active : {true, false}) {
        Drawable<Fl_Box> box(ksGleamBox(KS_GLEAM_UP_BOX), 0, 0, 40, 20, nullptr);
        box.color(col);
        if (!active)
            box.deactivate();
        const Image image = draw(box);
        const auto expect = [&](int x, int y, Fl_Color color, const char* what) {
            EXPECT_EQ(rgb(active ? color : fl_inactive(color)), image.at(x, y))
                << what << (active ? "" : ", inactive") << " at " << x << "," << y;
        };
        // In the 20-pixel-high box, row 0 is the frame, row 1 the inner outline, row 5 the tinted
        // upper half, and row 9 the plain colour.
        expect(20, 5, fl_color_average(col, FL_WHITE, 0.5f), "upper half tint");
        expect(20, 9, col, "full colour at the middle");
        expect(20, 1, fl_color_average(col, FL_WHITE, 0.25f), "inner outline");
        expect(20, 0, fl_darker(col), "top of the frame");
        expect(0, 4, fl_darker(col), "upper side of the frame");
        expect(0, 15, fl_darker(fl_darker(col)), "lower side of the frame");
        expect(20, 19, fl_darker(fl_darker(col)), "bottom of the frame");
        // The two corners keep the black of the fill, which shows the box leaves them undrawn.
        EXPECT_EQ(rgb(FL_BLACK), image.at(0, 0)) << "corner";
        EXPECT_EQ(rgb(FL_BLACK), image.at(39, 19)) << "corner";
    }
}

TEST_F(Drawing, GleamDownBoxIsFlatWithAnInnerShadow)
{
    const Fl_Color col = fl_rgb_color(200, 200, 120);
    Drawable<Fl_Box> box(ksGleamBox(KS_GLEAM_DOWN_BOX), 0, 0, 40, 20, nullptr);
    box.color(col);
    const Image image = draw(box);
    const Fl_Color dark = fl_darker(col);
    EXPECT_EQ(rgb(col), image.at(20, 10));
    // fl_color_average weights its first colour, so the shadow is 65% of the colour in row 1 and
    // 85% in row 2, fading towards the plain centre.
    EXPECT_EQ(rgb(fl_color_average(col, fl_darker(col), 0.65f)), image.at(20, 1));
    EXPECT_EQ(rgb(fl_color_average(col, fl_darker(col), 0.85f)), image.at(20, 2));
    EXPECT_EQ(rgb(fl_darker(fl_darker(dark))), image.at(20, 19)) << "frame: darker three times";
}

TEST_F(Drawing, BoxesTooLowForAGradientStillDraw)
{
    // No pixel is checked. The test passes if drawing a box only 1, 2 or 3 pixels high completes.
    for (const int h : {1, 2, 3}) {
        Drawable<Fl_Box> box(ksGleamBox(KS_GLEAM_THIN_UP_BOX), 0, 0, 30, h, nullptr);
        box.color(FL_BLUE);
        draw(box);
    }
}

} // namespace
