/*
 * Draws the embedded SVG text at the requested size.
 */
#include "app/gui_icon.hpp"

#include "tessaran_icon_svg.hpp"

#include <gdkmm/pixbufloader.h>

Glib::RefPtr<Gdk::Pixbuf> TessaranIcon(int size)
{
    auto loader = Gdk::PixbufLoader::create("svg");
    loader->set_size(size, size);
    // The string's closing zero byte is left out.
    loader->write(reinterpret_cast<const guint8*>(TessaranIconSvg), sizeof TessaranIconSvg - 1);
    loader->close();
    return loader->get_pixbuf();
}
