// Start-up of the window program: the main window and the hidden About
// window, then the event loop until the main window is closed. A picture
// named on the command line is opened as if chosen with "...".
#include "app/form1.hpp"
#include "core/open_file_limit.hpp"

#include <filesystem>
#include <glib.h>
#include <gtkmm/application.h>
#include <iostream>
#include <string>

namespace {

constexpr const char* Usage = "Usage: tessaran [FILE]\n";

} // namespace

int main(int argc, char** argv)
{
    const std::string first = argc > 1 ? argv[1] : "";
    if (first == "--help" || first == "-h") {
        std::cout << Usage;
        return 0;
    }
    if (argc > 2 || (!first.empty() && first[0] == '-')) {
        std::cerr << Usage;
        return 2;
    }

    RaiseOpenFileLimit();
    // The program keeps no settings between runs: what the toolkit would
    // store (the file chooser's size, sorting, ...) stays in memory.
    g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
    auto application = Gtk::Application::create("org.tessaran.Tessaran", Gio::APPLICATION_NON_UNIQUE);
    application->register_application();
    TForm1 form1;
    if (!first.empty()) {
        const std::string path = std::filesystem::absolute(first).string();
        // Once the window is up, so that a message about the file has it as
        // its parent.
        Glib::signal_idle().connect_once([&form1, path] { form1.OpenGivenKroFile(path); });
    }
    return application->run(form1);
}
