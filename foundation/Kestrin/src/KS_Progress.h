// The wizard's progress bar: a plain bar filled from the left, or, while work
// of unknown length goes on, a block that sweeps across it again and again.
#pragma once

#include <FL/Fl_Widget.H>

// Main thread only, like every FLTK widget.
class KS_Progress : public Fl_Widget {
public:
    enum ProgressStyles {
        Normal = 0,
        Running = 1,
    };

    KS_Progress(int x, int y, int w, int h, const char* label = 0);

    void value(float v);
    float value() const { return _value; }
    void minimum(float v);
    float minimum() const { return _minimum; }
    void maximum(float v);
    float maximum() const { return _maximum; }
    // Takes effect at the next redraw.
    void style(ProgressStyles s) { _style = s; }
    ProgressStyles style() const { return _style; }

    // Sweeps from the minimum, one step every interval, until stop(), which
    // shows the bar full. Both cancel the pending ticks of every progress
    // bar: only one animates at a time.
    void start();
    void stop();
    bool running() const { return _running; }

    static void timeoutCallback(void* data);
    void timeoutCallback_i(void* data);

protected:
    void draw() override;

private:
    void drawPart(Fl_Color boxColor);

    float _value = 0.0f;
    float _minimum = 0.0f;
    float _maximum = 100.0f;
    ProgressStyles _style = Normal;
    float _interval = 0.03f;
    bool _running = false;
};
