#pragma once

#include <gdkmm/pixbuf.h>

// The program's icon ("MAINICON"), drawn at `size` pixels.
Glib::RefPtr<Gdk::Pixbuf> TessaranIcon(int size);
