#pragma once

#include <gtkmm.h>
#include <string>

// A coloured group box whose children sit at fixed positions: a background
// box (Gtk::EventBox draws the CSS
// background) holding a Gtk::Fixed.
class TPanel : public Gtk::EventBox {
public:
    TPanel();
    // Places `child` at (x, y) in the panel with the given size.
    void Put(Gtk::Widget& child, int x, int y, int width, int height);
    Gtk::Fixed& Inside() { return FFixed; }

private:
    Gtk::Fixed FFixed;
};

// A horizontal line with a bold caption set into it, `indent` pixels from
// the left.
class TDividerBevel : public Gtk::Box {
public:
    TDividerBevel(const std::string& caption, int indent, int spacing);
    Gtk::Label& CaptionLabel() { return FCaption; }

private:
    Gtk::Separator FLeft, FRight;
    Gtk::Label FCaption;
};

// Gives a widget a CSS name to be styled by (see gui_style.cpp).
void SetStyleName(Gtk::Widget& widget, const std::string& name);
// Keeps a choice box within the width it was given: a longer entry ("Deep
// Zoom", a folder's name) is cut short with "..." instead of widening it.
void KeepChoiceTextShort(Gtk::ComboBoxText& box, int chars);
// Loads the program's style sheet for the whole screen (once).
void InstallTessaranStyle();
