// Runs the window tests inside a GTK application on the X server of
// xvfb-run.
#include <cstdlib>
#include <filesystem>
#include <glib.h>
#include <gtest/gtest.h>
#include <gtkmm/application.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // The desktop's lists (recent files, ...) of a folder of the tests' own,
    // set before GLib reads where they are: the tests look at them, and the
    // account's own stay untouched.
    char dataHome[] = "/tmp/tessaran-gui-data-XXXXXX";
    if (!mkdtemp(dataHome)) return 1;
    g_setenv("XDG_DATA_HOME", dataHome, TRUE);
    // What the toolkit would store (the file chooser's settings) stays in
    // memory, as in the program.
    g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
    int result = 0;
    {
        auto application = Gtk::Application::create("org.tessaran.Tests", Gio::APPLICATION_NON_UNIQUE);
        application->register_application();
        result = RUN_ALL_TESTS();
    }
    std::filesystem::remove_all(dataHome);
    return result;
}
