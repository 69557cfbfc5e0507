/*
 * Holds the program's style sheet as text and installs it for the default screen. The rules find
 * widgets by CSS class, so a window gets the compact controls only after "tessaran-form" was added
 * to its style context.
 */
#include "app/gui_panel.hpp"

// The window's look: its fixed colours, and controls as compact as their
// fixed sizes (23 px fields, 25 px buttons), which GTK's default theme would
// otherwise draw taller than that.
static const char* const TessaranCss = R"css(
.tessaran-form { background-color: #F0F0F0; }
.tessaran-form, .tessaran-form * { font-size: 9pt; }
.tessaran-panel { background-color: #EAEAEA; border: 1px solid #C8C8C8; }
.tessaran-panel-title { background-color: #D8D8D8; }
.tessaran-form entry {
    min-height: 0; padding: 0 4px; border-radius: 2px;
}
.tessaran-form entry.tessaran-readonly { background-color: #FFFFFF; }
.tessaran-form button {
    min-height: 0; min-width: 0; padding: 0 2px; border-radius: 3px;
}
.tessaran-form radiobutton { min-height: 0; padding: 0; }
.tessaran-form radiobutton radio { min-width: 12px; min-height: 12px; margin: 0 4px 0 0; }
.tessaran-form checkbutton { min-height: 0; padding: 0; }
.tessaran-form checkbutton check { min-width: 12px; min-height: 12px; margin: 0 4px 0 0; }
.tessaran-status {
    border-top: 1px solid #A0A0A0; border-left: 1px solid #A0A0A0;
    border-bottom: 1px solid #FFFFFF; border-right: 1px solid #FFFFFF;
    margin: 1px 2px; padding: 0 4px;
}
.divider-caption { font-weight: bold; }
/* "View", in the Info panel's title bar. */
.tessaran-form button.tessaran-title-button { padding: 0 4px; font-size: 8pt; }
/* The status line's progress bar. */
.tessaran-form levelbar trough { min-height: 6px; }
)css";

// Needs GTK initialised, because the provider is attached to the default screen. The static flag
// makes later calls return at once, so a second provider is not added.
void InstallTessaranStyle()
{
    static bool installed = false;
    if (installed) return;
    installed = true;
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data(TessaranCss);
    // Application priority overrides the theme, yet leaves a user's own GTK style sheet the last
    // word. The screen keeps its own reference, so the provider outlives this function.
    Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), provider,
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}
