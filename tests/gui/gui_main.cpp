// Runs the window tests inside a GTK application on the X server of
// xvfb-run.
#include <gtest/gtest.h>
#include <gtkmm/application.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    auto application = Gtk::Application::create("org.tessaran.Tests", Gio::APPLICATION_NON_UNIQUE);
    application->register_application();
    return RUN_ALL_TESTS();
}
