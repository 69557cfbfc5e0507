#include "app/form2.hpp"

#include "app/gui_icon.hpp"
#include "app/gui_panel.hpp"
#include "version.hpp"

TForm2::TForm2(Gtk::Window& owner)
    : LabelTitle("Tessaran"),
      LabelVersion("Version " TESSARAN_VERSION),
      LabelText("Converts, tiles and merges gigapixel\nimages stored in the KRO raw format."),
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
    FClient.put(BtnClose, 325 - 85 - 16, 202 - 25 - 14);
    BtnClose.signal_clicked().connect([this] { hide(); });
    add(FClient);
    FClient.show_all();

    signal_hide().connect([this] {
        if (FModalLoop && FModalLoop->is_running()) FModalLoop->quit();
    });
}

void TForm2::ShowModal()
{
    FModalLoop = Glib::MainLoop::create();
    show();
    present();
    FModalLoop->run();
    FModalLoop.reset();
}
