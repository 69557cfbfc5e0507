#pragma once

#include <functional>
#include <gtkmm.h>
#include <optional>
#include <string>
#include <vector>

// A file-open (or folder) dialog described by its title, its filters and whether it
// takes one or several files. Tests replace `Chooser` so that nothing blocks.
class TOpenDialog {
public:
    struct TFilter {
        std::string Name;
        std::vector<std::string> Patterns;  // a file matching any of them is shown
    };

    // The GTK filter that shows the files `filter` describes.
    static Glib::RefPtr<Gtk::FileFilter> MakeGtkFilter(const TFilter& filter);

    std::string Title;
    std::vector<TFilter> Filters;
    // The filter shown first, an index into Filters.
    std::size_t ShownFilter = 0;
    bool MultiSelect = false;
    // True chooses a folder instead of files (Filters then go unused).
    bool SelectFolder = false;
    // False keeps the chosen files out of the desktop's recent-files list.
    bool AddToRecent = true;
    // The folder the dialog opens in ("" leaves it to GTK).
    std::string InitialDir;

    // The chosen files after Execute returned true, in the dialog's order.
    std::vector<std::string> Files;
    std::string FileName() const { return Files.empty() ? "" : Files.front(); }

    // Returns the chosen paths, or nothing when the user cancelled.
    using TChooser = std::function<std::optional<std::vector<std::string>>(const TOpenDialog&)>;
    TChooser Chooser;

    // Shows the dialog (or asks the injected chooser); true when confirmed.
    bool Execute(Gtk::Window& parent);

    // The response of "Open" when AddToRecent is false.
    static constexpr int OpenWithoutRecording = 1;

private:
    std::optional<std::vector<std::string>> RunGtkDialog(Gtk::Window& parent) const;
};
