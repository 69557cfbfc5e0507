// Start-up of the window program: the main window and the hidden About
// window, then the event loop until the main window is closed. The program
// takes no command-line arguments.
#include "app/form1.hpp"
#include "core/open_file_limit.hpp"

#include <glib.h>
#include <gtkmm/application.h>

int main()
{
    RaiseOpenFileLimit();
    // The program keeps no settings between runs: what the toolkit would
    // store (the file chooser's size, sorting, ...) stays in memory.
    g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
    auto application = Gtk::Application::create("org.tessaran.Tessaran", Gio::APPLICATION_NON_UNIQUE);
    application->register_application();
    TForm1 form1;
    return application->run(form1);
}
