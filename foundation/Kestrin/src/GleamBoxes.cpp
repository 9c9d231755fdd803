#include "GleamBoxes.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>

#include <limits>

namespace {

void gleamColor(Fl_Color col)
{
    fl_color(Fl::draw_box_active() ? col : fl_inactive(col));
}

void gleamOutline(int x, int y, int w, int h, Fl_Color col)
{
    gleamColor(col);
    fl_line(x, y, x + w, y);
    fl_line(x + w, y, x + w, y + h);
    fl_line(x + w, y + h, x, y + h);
    fl_line(x, y + h, x, y);
}

// A flat half-white upper half over a lower half that fades from the full
// colour at the middle to white at the bottom.
void gleamShade(int x, int y, int w, int h, Fl_Color col)
{
    const int half = h / 2;
    gleamColor(fl_color_average(col, FL_WHITE, 0.5f));
    fl_rectf(x, y, w, half + 1);

    // A box too low for a gradient gets one line of the full colour.
    const float step = half > 0 ? 1.0f / static_cast<float>(half) : std::numeric_limits<float>::infinity();
    float weight = 1.0f;
    for (int i = 1; weight >= 0.0f; ++i, weight -= step) {
        gleamColor(fl_color_average(col, FL_WHITE, weight));
        fl_line(x, y + half + i - 1, x + w - 1, y + half + i - 1);
    }
}

// The corner points stay undrawn, which rounds the frame off.
void gleamFrameLines(int x, int y, int w, int h, Fl_Color upper, Fl_Color lower)
{
    gleamColor(upper);
    fl_line(x + 1, y, x + w - 1, y);
    fl_line(x, y + h / 2, x, y + 1);
    fl_line(x + w, y + h / 2, x + w, y + 1);
    gleamColor(lower);
    fl_line(x + 1, y + h, x + w - 1, y + h);
    fl_line(x, y + h / 2, x, y + h - 1);
    fl_line(x + w, y + h / 2, x + w, y + h - 1);
}

void gleamFrame(int x, int y, int w, int h, Fl_Color col)
{
    gleamFrameLines(x, y, w, h, col, fl_darker(col));
}

void gleamDarkFrame(int x, int y, int w, int h, Fl_Color col)
{
    gleamFrameLines(x, y, w, h, fl_darker(col), fl_darker(col));
}

// A flat fill with an inner shadow along the top and the left.
void gleamDownFill(int x, int y, int w, int h, Fl_Color col)
{
    gleamColor(col);
    const Fl_Color bg = fl_color();
    fl_rectf(x, y, w, h);
    gleamColor(fl_color_average(col, fl_darker(bg), 0.65f));
    fl_line(x, y + 1, x + w, y + 1);
    fl_line(x, y + 1, x, y + h - 2);
    gleamColor(fl_color_average(col, fl_darker(bg), 0.85f));
    fl_line(x + 1, y + 2, x + w, y + 2);
    fl_line(x + 1, y + 2, x + 1, y + h - 2);
}

void upBox(int x, int y, int w, int h, Fl_Color col)
{
    gleamShade(x + 1, y, w - 2, h - 1, col);
    gleamFrame(x, y, w - 1, h - 1, fl_darker(col));
    gleamOutline(x + 1, y + 1, w - 3, h - 3, fl_color_average(col, FL_WHITE, 0.25f));
}

void thinUpBox(int x, int y, int w, int h, Fl_Color col)
{
    gleamShade(x + 1, y, w - 2, h - 1, col);
    gleamOutline(x + 1, y + 1, w - 3, h - 3, fl_color_average(col, FL_WHITE, 0.25f));
    gleamFrame(x, y, w - 1, h - 1, fl_darker(col));
}

void upFrame(int x, int y, int w, int h, Fl_Color col)
{
    gleamFrame(x, y, w - 1, h - 1, fl_darker(col));
}

void downFrame(int x, int y, int w, int h, Fl_Color col)
{
    gleamDarkFrame(x, y, w - 1, h - 1, fl_darker(col));
}

void downBox(int x, int y, int w, int h, Fl_Color col)
{
    gleamDownFill(x + 1, y, w - 2, h, col);
    downFrame(x, y, w, h, fl_darker(col));
}

struct Member {
    Fl_Box_Draw_F* draw;
    uchar dx, dy, dw, dh;
};

// In the order of KsGleamBox.
const Member kMembers[] = {
    {upBox, 3, 3, 6, 6},     {downBox, 3, 3, 6, 6},   {upFrame, 2, 2, 3, 3}, {downFrame, 2, 2, 3, 3},
    {thinUpBox, 2, 2, 3, 3}, {downBox, 2, 2, 3, 3},   {upBox, 1, 1, 1, 1},   {downBox, 1, 1, 1, 1},
};

Fl_Boxtype registerFamily()
{
    // fl_down() sets the lowest bit, so an even base keeps every pressed
    // form inside the family.
    const int base = (FL_FREE_BOXTYPE + 1) & ~1;
    int type = base;
    for (const Member& member : kMembers)
        Fl::set_boxtype(static_cast<Fl_Boxtype>(type++), member.draw, member.dx, member.dy, member.dw, member.dh);
    return static_cast<Fl_Boxtype>(base);
}

} // namespace

Fl_Boxtype fl_define_FL_GLEAM_UP_BOX3()
{
    // Fl::set_boxtype overwrites: register on the first call only, so that
    // later calls never replace what is in force.
    static const Fl_Boxtype base = registerFamily();
    return base;
}
