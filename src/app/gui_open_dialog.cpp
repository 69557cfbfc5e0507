#include "app/gui_open_dialog.hpp"

bool TOpenDialog::Execute(Gtk::Window& parent)
{
    const auto chosen = Chooser ? Chooser(*this) : RunGtkDialog(parent);
    if (!chosen || chosen->empty()) return false;
    Files = *chosen;
    return true;
}

Glib::RefPtr<Gtk::FileFilter> TOpenDialog::MakeGtkFilter(const TFilter& filter)
{
    auto gtkFilter = Gtk::FileFilter::create();
    gtkFilter->set_name(filter.Name);
    for (const std::string& pattern : filter.Patterns) gtkFilter->add_pattern(pattern);
    return gtkFilter;
}

std::optional<std::vector<std::string>> TOpenDialog::RunGtkDialog(Gtk::Window& parent) const
{
    // GTK's chooser adds what it opens to the desktop's recent-files list
    // when it answers with one of GTK's own accept responses. "Open" answers
    // with a response of ours instead when nothing may be recorded: the list
    // is then neither read for writing nor written.
    const int openResponse = AddToRecent ? int(Gtk::RESPONSE_ACCEPT) : OpenWithoutRecording;
    const auto action = SelectFolder ? Gtk::FILE_CHOOSER_ACTION_SELECT_FOLDER : Gtk::FILE_CHOOSER_ACTION_OPEN;
    Gtk::FileChooserDialog dialog(parent, Title, action);
    dialog.add_button("_Cancel", Gtk::RESPONSE_CANCEL);
    dialog.add_button("_Open", openResponse);
    dialog.set_default_response(openResponse);
    dialog.set_select_multiple(MultiSelect);
    dialog.set_local_only(true);
    dialog.set_default_size(720, 480);
    for (std::size_t n = 0; n < Filters.size(); ++n) {
        const auto gtkFilter = MakeGtkFilter(Filters[n]);
        dialog.add_filter(gtkFilter);
        if (n == ShownFilter) dialog.set_filter(gtkFilter);
    }
    if (!InitialDir.empty()) dialog.set_current_folder(InitialDir);

    for (;;) {
        if (dialog.run() != openResponse) return std::nullopt;
        const auto files = dialog.get_files();
        // GTK steps into a chosen folder only for its own responses: do the
        // same for ours, and keep the dialog open while nothing is chosen.
        if (files.empty()) continue;
        if (!SelectFolder && files.size() == 1 && files.front()->query_file_type() == Gio::FILE_TYPE_DIRECTORY) {
            dialog.set_current_folder_file(files.front());
            continue;
        }
        std::vector<std::string> paths;
        for (const auto& file : files)
            if (file->query_exists()) paths.push_back(file->get_path());
        return paths;
    }
}
