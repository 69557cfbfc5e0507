#pragma once

#include <gtkmm.h>

// The About window: created hidden at start-up and shown modally by "About".
class TForm2 : public Gtk::Window {
public:
    explicit TForm2(Gtk::Window& owner);

    // Shows the window modally; returns when the user closed it.
    void ShowModal();

    Gtk::Label LabelTitle, LabelVersion, LabelText;
    Gtk::Button BtnClose;

private:
    Gtk::Fixed FClient;
    Gtk::Image FIcon;
    Glib::RefPtr<Glib::MainLoop> FModalLoop;
};
