#pragma once

#include <gtkmm.h>

// The About window: created hidden at start-up and shown by "About". It
// takes the input while open, but runs no event loop of its own: a running
// operation goes on, and a close request for the main window is acted on.
// "Close" and Escape close it.
class TForm2 : public Gtk::Window {
public:
    explicit TForm2(Gtk::Window& owner);
    ~TForm2() override;

    // Shows the window and returns at once.
    void Show();

    Gtk::Label LabelTitle, LabelVersion, LabelText;
    Gtk::Button BtnClose;

private:
    Gtk::Fixed FClient;
    Gtk::Image FIcon;

    static void PassCloseRequests(GdkEvent* event, gpointer about);
    static void HandleAsGtkDoes(GdkEvent* event, gpointer);
};
