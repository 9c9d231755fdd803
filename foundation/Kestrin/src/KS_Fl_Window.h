// The wizard's main window: double-buffered, and telling its owner when the
// user has changed its size so that the pages can be laid out again.
#pragma once

#include <FL/Fl_Double_Window.H>

class KS_Fl_Window : public Fl_Double_Window {
public:
    using ResizeCallback = void (*)(KS_Fl_Window*);

    KS_Fl_Window(int w, int h, const char* label = 0)
        : Fl_Double_Window(w, h, label)
    {
    }
    KS_Fl_Window(int x, int y, int w, int h, const char* label = 0)
        : Fl_Double_Window(x, y, w, h, label)
    {
    }
    ~KS_Fl_Window() override;

    // Called after the window's own resize, for a change of size only.
    void resizeCallback(ResizeCallback callback) { _resizeCallback = callback; }

    void resize(int x, int y, int w, int h) override;
    using Fl_Double_Window::show;
    void show() override;
    void hide() override;
    void flush() override;

private:
    ResizeCallback _resizeCallback = nullptr;
};
