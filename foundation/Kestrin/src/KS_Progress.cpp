/*
 * A progress bar drawn by hand. In Normal style it fills from the left in proportion to the value
 * within minimum to maximum. start() switches it to Running and sets a timer that steps the value
 * by one each interval, wrapping at the maximum, while draw() paints only a 25-pixel block at that
 * position, so the block sweeps across. stop() ends the timer and shows the bar full.
 */
#include "KS_Progress.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>

namespace {

// Width of the block that sweeps across a running bar.
const int kRunningBlockWidth = 25;

} // namespace

KS_Progress::KS_Progress(int x, int y, int w, int h, const char* label)
    : Fl_Widget(x, y, w, h, label)
{
    align(FL_ALIGN_INSIDE);
    box(FL_DOWN_BOX);
    color(FL_BACKGROUND2_COLOR);
    selection_color(FL_YELLOW);
}

void KS_Progress::value(float v)
{
    _value = v;
    redraw();
}

void KS_Progress::minimum(float v)
{
    _minimum = v;
    redraw();
}

void KS_Progress::maximum(float v)
{
    _maximum = v;
    redraw();
}

void KS_Progress::start()
{
    _running = true;
    _value = _minimum;
    _style = Running;
    redraw();
    // Removing any pending tick first keeps a repeated start() from running two timers.
    Fl::remove_timeout(timeoutCallback);
    Fl::add_timeout(_interval, timeoutCallback, this);
}

void KS_Progress::stop()
{
    _value = _maximum;
    _style = Normal;
    redraw();
    Fl::remove_timeout(timeoutCallback);
    _running = false;
}

void KS_Progress::timeoutCallback(void* data)
{
    static_cast<KS_Progress*>(data)->timeoutCallback_i(data);
}

void KS_Progress::timeoutCallback_i(void* data)
{
    // A tick that fires after stop() changes nothing and does not repeat.
    if (!_running)
        return;
    // At or past the maximum the value restarts from the minimum, then steps by one; with a range
    // of 0 to 100, 100 becomes 1.
    _value = (_value >= _maximum ? _minimum : _value) + 1.0f;
    redraw();
    Fl::repeat_timeout(_interval, timeoutCallback, data);
}

void KS_Progress::drawPart(Fl_Color boxColor)
{
    draw_box(box(), x(), y(), w(), h(), active_r() ? boxColor : fl_inactive(boxColor));
    draw_label(x() + Fl::box_dx(box()), y() + Fl::box_dy(box()), w() - Fl::box_dw(box()), h() - Fl::box_dh(box()));
}

void KS_Progress::draw()
{
    const int bx = Fl::box_dx(box());
    int progress = 0;
    if (_maximum > _minimum)
        progress = static_cast<int>(static_cast<float>(w()) * (_value - _minimum) / (_maximum - _minimum) + 0.5f);

    if (progress <= 0) {
        drawPart(color());
        return;
    }

    const Fl_Color savedLabelColor = labelcolor();
    // The label is recoloured to contrast with the fill while the filled part is drawn, then
    // restored.
    labelcolor(fl_contrast(savedLabelColor, selection_color()));
    // A running bar paints its block alone: a clip as wide as the progress
    // would leave pixels left of a block that has not fully entered unpainted.
    if (_style == Running)
        fl_push_clip(x() + bx + progress - kRunningBlockWidth, y(), kRunningBlockWidth, h());
    else
        fl_push_clip(x(), y(), bx + progress, h());
    drawPart(selection_color());
    fl_pop_clip();
    labelcolor(savedLabelColor);

    // The part right of the fill is drawn in the background color.
    if (progress < w()) {
        fl_push_clip(x() + bx + progress, y(), w() - progress, h());
        drawPart(color());
        fl_pop_clip();
    }

    // Left of the sweeping block the bar is empty again.
    if (_style == Running && bx + progress - kRunningBlockWidth > 0) {
        fl_push_clip(x(), y(), bx + progress - kRunningBlockWidth, h());
        drawPart(color());
        fl_pop_clip();
    }
}
