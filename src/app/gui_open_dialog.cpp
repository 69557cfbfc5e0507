#include "app/gui_open_dialog.hpp"

bool TOpenDialog::Execute(Gtk::Window& parent)
{
    const auto chosen = Chooser ? Chooser(*this) : RunGtkDialog(parent);
    if (!chosen || chosen->empty()) return false;
    Files = *chosen;
    return true;
}

std::optional<std::vector<std::string>> TOpenDialog::RunGtkDialog(Gtk::Window& parent) const
{
    Gtk::FileChooserDialog dialog(parent, Title, Gtk::FILE_CHOOSER_ACTION_OPEN);
    dialog.add_button("_Cancel", Gtk::RESPONSE_CANCEL);
    dialog.add_button("_Open", Gtk::RESPONSE_ACCEPT);
    dialog.set_default_response(Gtk::RESPONSE_ACCEPT);
    dialog.set_select_multiple(MultiSelect);
    dialog.set_local_only(true);
    dialog.set_default_size(720, 480);
    for (const TFilter& filter : Filters) {
        auto gtkFilter = Gtk::FileFilter::create();
        gtkFilter->set_name(filter.Name);
        gtkFilter->add_pattern(filter.Pattern);
        dialog.add_filter(gtkFilter);
    }
    // The file chooser records what it opens in the recent-files list unless
    // recent files are switched off; switch them off for this dialog only.
    auto settings = Gtk::Settings::get_default();
    const bool recentWasEnabled = settings->property_gtk_recent_files_enabled();
    if (!AddToRecent) settings->property_gtk_recent_files_enabled() = false;
    const int response = dialog.run();
    settings->property_gtk_recent_files_enabled() = recentWasEnabled;
    if (response != Gtk::RESPONSE_ACCEPT) return std::nullopt;

    std::vector<std::string> paths;
    for (const auto& file : dialog.get_files())
        if (file->query_exists()) paths.push_back(file->get_path());
    return paths;
}
