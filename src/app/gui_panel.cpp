/*
 * Layout helpers for a window placed by pixels: a box with children at fixed positions, a
 * captioned line, and functions that attach a style class or shorten a choice box's text.
 */
#include "app/gui_panel.hpp"

TPanel::TPanel()
{
    add(FFixed);
}

void TPanel::Put(Gtk::Widget& child, int x, int y, int width, int height)
{
    child.set_size_request(width, height);
    FFixed.put(child, x, y);
}

TDividerBevel::TDividerBevel(const std::string& caption, int indent, int spacing)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, spacing), FCaption(caption)
{
    // The box adds `spacing` after this line, so with indent 20 and spacing 5 it is 15 wide and
    // the caption starts at 20.
    FLeft.set_size_request(indent - spacing, -1);
    FLeft.set_valign(Gtk::ALIGN_CENTER);
    FRight.set_valign(Gtk::ALIGN_CENTER);
    SetStyleName(FCaption, "divider-caption");
    pack_start(FLeft, Gtk::PACK_SHRINK);
    pack_start(FCaption, Gtk::PACK_SHRINK);
    pack_start(FRight, Gtk::PACK_EXPAND_WIDGET);
}

void SetStyleName(Gtk::Widget& widget, const std::string& name)
{
    widget.get_style_context()->add_class(name);
}

void KeepChoiceTextShort(Gtk::ComboBoxText& box, int chars)
{
    for (Gtk::CellRenderer* cell : box.get_cells())
        if (auto* text = dynamic_cast<Gtk::CellRendererText*>(cell)) {
            text->property_ellipsize() = Pango::ELLIPSIZE_END;
            text->property_max_width_chars() = chars;
        }
}
