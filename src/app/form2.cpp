/*
 * Builds the fixed-size About window and, while it is visible, stands between GDK and GTK as the
 * process-wide event handler. Showing the window installs PassCloseRequests with a pointer to it;
 * hiding or destroying it restores plain GTK handling. Both handlers must end in
 * gtk_main_do_event, or the whole program would stop receiving events.
 */
#include "app/form2.hpp"

#include "app/gui_icon.hpp"
#include "app/gui_panel.hpp"
#include "version.hpp"

TForm2::TForm2(Gtk::Window& owner)
    : LabelTitle("Tessaran"),
      LabelVersion("Version " TESSARAN_VERSION),
      LabelText("Converts, tiles and merges gigapixel\nKRO, TIFF, Photoshop and RAW images."),
      BtnClose("Close")
{
    set_title("About");
    set_transient_for(owner);
    set_modal(true);
    set_resizable(false);
    set_default_size(325, 202);
    set_size_request(325, 202);
    set_skip_taskbar_hint(true);
    set_type_hint(Gdk::WINDOW_TYPE_HINT_DIALOG);
    get_style_context()->add_class("tessaran-form");

    FIcon.set(TessaranIcon(64));
    FClient.put(FIcon, 24, 24);
    FClient.put(LabelTitle, 104, 30);
    FClient.put(LabelVersion, 104, 56);
    FClient.put(LabelText, 24, 104);
    LabelText.set_justify(Gtk::JUSTIFY_LEFT);
    auto attrs = Pango::AttrList();
    auto big = Pango::Attribute::create_attr_scale(1.6);
    auto bold = Pango::Attribute::create_attr_weight(Pango::WEIGHT_BOLD);
    attrs.insert(big);
    attrs.insert(bold);
    LabelTitle.set_attributes(attrs);
    BtnClose.set_size_request(85, 25);
    // Placed from the bottom right corner: x is 325 - 85 - 16 = 224 and y is 202 - 25 - 14 = 163.
    FClient.put(BtnClose, 325 - 85 - 16, 202 - 25 - 14);
    BtnClose.signal_clicked().connect([this] { hide(); });
    add(FClient);
    // Shows the contents but not the window, which stays hidden until Show.
    FClient.show_all();

    // Connected ahead of the default handler (the false below), so Escape is seen before a focused
    // child can use it.
    signal_key_press_event().connect(
        [this](GdkEventKey* key) {
            if (key->keyval != GDK_KEY_Escape) return false;
            hide();
            return true;
        },
        false);
    signal_show().connect([this] { gdk_event_handler_set(&TForm2::PassCloseRequests, this, nullptr); });
    signal_hide().connect([] { gdk_event_handler_set(&TForm2::HandleAsGtkDoes, nullptr, nullptr); });
}

TForm2::~TForm2()
{
    // The handler would otherwise keep a pointer to a destroyed window.
    if (get_visible()) gdk_event_handler_set(&TForm2::HandleAsGtkDoes, nullptr, nullptr);
}

void TForm2::Show()
{
    show();
    present();
}

void TForm2::HandleAsGtkDoes(GdkEvent* event, gpointer)
{
    gtk_main_do_event(event);
}

void TForm2::PassCloseRequests(GdkEvent* event, gpointer about)
{
    // While a modal window is open GTK drops a close request for any other
    // window. The owner's close request closes About first, then goes on.
    auto& form2 = *static_cast<TForm2*>(about);
    // The window's own close request is left to GTK. Hiding ends the modal state and runs the hide
    // handler, so the request below reaches the other window normally.
    if (event->type == GDK_DELETE && form2.get_visible() && form2.get_window() &&
        event->any.window != form2.get_window()->gobj())
        form2.hide();
    gtk_main_do_event(event);
}
