// The window's keyboard shortcuts.
#include "app/form1.hpp"

#include <gdk/gdkkeysyms.h>

// True means the key was handled. Lock keys are masked out of the comparison, and Caps Lock turns
// "o" into "O", hence both values. Escape counts only during an operation.
bool TForm1::FormKeyDown(const GdkEventKey& key)
{
    const auto modifiers = key.state & (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SHIFT_MASK);
    if (modifiers == GDK_CONTROL_MASK && (key.keyval == GDK_KEY_o || key.keyval == GDK_KEY_O)) {
        SpeedButton1Click();
        return true;
    }
    if (modifiers == 0 && key.keyval == GDK_KEY_F3) {
        BtnViewClick();
        return true;
    }
    if (modifiers == 0 && key.keyval == GDK_KEY_Escape && IsBusy()) {
        StopOperation();
        return true;
    }
    return false;
}
