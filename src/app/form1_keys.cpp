// The input rules of the four numeric fields: a key filter while typing and
// a normalisation when the focus leaves the field.
#include "app/form1.hpp"

#include "core/shared_ops.hpp"

#include <gdk/gdkkeysyms.h>

namespace {

// The key that was pressed, whatever Shift, Ctrl or Alt make of it: the key
// value of its hardware key without modifiers. Num Lock stays, since it
// decides which key a keypad key is.
guint UnmodifiedKey(const GdkEventKey& key)
{
    if (key.hardware_keycode == 0) return key.keyval;
    GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(key.window));
    const auto state = GdkModifierType(key.state & GDK_MOD2_MASK);
    guint keyval = 0;
    if (!gdk_keymap_translate_keyboard_state(keymap, key.hardware_keycode, state, key.group, &keyval, nullptr,
                                             nullptr, nullptr))
        return key.keyval;
    return keyval;
}

bool IsEditingKey(guint key)
{
    switch (key) {
    case GDK_KEY_BackSpace:
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab:
    case GDK_KEY_End:
    case GDK_KEY_KP_End:
    case GDK_KEY_Home:
    case GDK_KEY_KP_Home:
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right:
    case GDK_KEY_Delete:
    case GDK_KEY_KP_Delete:
        return true;
    default:
        return false;
    }
}

bool IsDigitKey(guint key)
{
    return (key >= GDK_KEY_0 && key <= GDK_KEY_9) || (key >= GDK_KEY_KP_0 && key <= GDK_KEY_KP_9);
}

} // namespace

bool TForm1::edtTXKeyDown(Gtk::Entry& field, const GdkEventKey& event)
{
    const guint key = UnmodifiedKey(event);
    if (!IsEditingKey(key) && !IsDigitKey(key)) return true;

    int selectionStart = 0, selectionEnd = 0;
    const bool hasSelection = field.get_selection_bounds(selectionStart, selectionEnd);
    if (field.get_text_length() >= 5 && !hasSelection && !IsEditingKey(key)) return true;
    return false;
}

void TForm1::edtTXExit(Gtk::Entry& field)
{
    field.set_text(std::to_string(StrToIntSafe(field.get_text())));
}

void TForm1::ConnectNumericField(Gtk::Entry& field)
{
    field.signal_key_press_event().connect(
        [this, &field](GdkEventKey* event) { return edtTXKeyDown(field, *event); }, false);
    field.signal_focus_out_event().connect(
        [this, &field](GdkEventFocus*) {
            edtTXExit(field);
            return false;
        },
        false);
}
