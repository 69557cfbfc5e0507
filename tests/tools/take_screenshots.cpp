// Draws the main window in both layouts, with a sample image chosen, and
// during a tiling run with its progress bar and stop button, into the PNG
// files named on the command line (compact, full, running). Run on a
// virtual screen by scripts/screenshots.sh.
#include "app/form1.hpp"

#include <chrono>
#include <gtkmm/application.h>
#include <iostream>
#include <thread>

namespace {

void PumpFor(int milliseconds)
{
    auto context = Glib::MainContext::get_default();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
        while (context->pending()) context->iteration(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void Save(TForm1& form, const std::string& path)
{
    int width = 0, height = 0;
    form.get_size(width, height);
    Gdk::Pixbuf::create(form.get_window(), 0, 0, width, height)->save(path, "png");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::cerr << "usage: take_screenshots SAMPLE.kro COMPACT.png FULL.png RUNNING.png\n";
        return 2;
    }
    auto application = Gtk::Application::create("org.tessaran.Screenshots", Gio::APPLICATION_NON_UNIQUE);
    application->register_application();
    TForm1 form;
    const std::string sample = argv[1];
    form.OpenDialog1.Chooser = [&](const TOpenDialog&) { return std::optional{std::vector{sample}}; };
    form.show();
    PumpFor(500);
    form.SpeedButton1.clicked();
    form.SetStatus("Ready");
    PumpFor(300);
    Save(form, argv[2]);
    form.Button3.clicked();
    PumpFor(500);
    Save(form, argv[3]);

    // A third of the way through a tiling, the picture is taken and the run
    // stopped (which removes its tiles in progress).
    const std::string running = argv[4];
    Glib::signal_timeout().connect(
        [&] {
            if (form.ProgressBar1.get_value() < 0.33) return true;
            PumpFor(100);
            Save(form, running);
            form.BtnStop.clicked();
            return false;
        },
        5);
    form.BtnTile.clicked();
    return 0;
}
