#include "KS_Fl_Window.h"

KS_Fl_Window::~KS_Fl_Window()
{
    hide();
}

void KS_Fl_Window::resize(int x, int y, int w, int h)
{
    const bool sizeChanged = w != this->w() || h != this->h();
    Fl_Double_Window::resize(x, y, w, h);
    if (sizeChanged && _resizeCallback)
        _resizeCallback(this);
}

void KS_Fl_Window::show()
{
    Fl_Double_Window::show();
}

void KS_Fl_Window::hide()
{
    Fl_Double_Window::hide();
}

void KS_Fl_Window::flush()
{
    // The header's pictures reach beyond the boxes that hold them, and a
    // repaint of an uncovered part skips every box outside it: the window is
    // drawn whole again instead.
    if (damage() & FL_DAMAGE_EXPOSE)
        damage(FL_DAMAGE_ALL);
    Fl_Double_Window::flush();
}
