// Draws the viewer window on a picture into the PNG files named on the
// command line: the whole picture fitted, the same with the tile grid of a
// 1000 x 800 tile size, 8:1 with the pointer's readout, and (when a fifth
// file is named) the grid with an overlap of 100 where four tiles meet. Run
// on a virtual screen by scripts/screenshots.sh.
#include "app/form1.hpp"
#include "app/viewer_window.hpp"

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

void PumpUntilRead(TViewerWindow& viewer)
{
    PumpFor(100);
    for (int n = 0; n < 3000 && viewer.Reading(); ++n) PumpFor(10);
    PumpFor(300);
}

void Save(Gtk::Window& window, const std::string& path)
{
    int width = 0, height = 0;
    window.get_size(width, height);
    Gdk::Pixbuf::create(window.get_window(), 0, 0, width, height)->save(path, "png");
}

// The pointer over point (x, y) of the picture area.
void MovePointer(TViewerWindow& viewer, double x, double y)
{
    GdkEvent* event = gdk_event_new(GDK_MOTION_NOTIFY);
    event->motion.window = GDK_WINDOW(g_object_ref(viewer.Canvas.get_window()->gobj()));
    event->motion.send_event = TRUE;
    event->motion.time = GDK_CURRENT_TIME;
    event->motion.x = x;
    event->motion.y = y;
    gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(viewer.get_display()->gobj())));
    gtk_main_do_event(event);
    gdk_event_free(event);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5 && argc != 6) {
        std::cerr << "usage: take_viewer_screenshots PICTURE.kro FIT.png GRID.png ZOOM.png [OVERLAP.png]\n";
        return 2;
    }
    auto application = Gtk::Application::create("org.tessaran.ViewerScreenshots", Gio::APPLICATION_NON_UNIQUE);
    application->register_application();
    TForm1 form;
    const std::string picture = argv[1];
    form.OpenDialog1.Chooser = [&](const TOpenDialog&) { return std::optional{std::vector{picture}}; };
    form.show();
    PumpFor(300);
    form.SpeedButton1.clicked();
    form.Button3.clicked();
    form.BtnView.clicked();
    TViewerWindow& viewer = *form.Viewer;
    viewer.cbGrid.set_active(false);
    PumpUntilRead(viewer);
    Save(viewer, argv[2]);

    viewer.cbGrid.set_active(true);
    form.edtTX.set_text("1000");
    form.edtTY.set_text("800");
    PumpFor(300);
    Save(viewer, argv[3]);

    // Where the lake meets the grass.
    TViewGeometry& view = viewer.Canvas.View();
    view.ZoomAt(8.0, view.ViewWidth() / 2.0, view.ViewHeight() / 2.0);
    view.CentreOn(1210, 1598);
    viewer.Canvas.ViewMoved();
    PumpUntilRead(viewer);
    MovePointer(viewer, view.ScreenX(1216.5), view.ScreenY(1601.5));
    PumpFor(300);
    Save(viewer, argv[4]);

    if (argc == 6) {
        // Each tile's file with its margins, around the corner of four tiles.
        form.edtOverlap.set_text("100");
        MovePointer(viewer, -1, -1);
        view.ZoomAt(0.5, view.ViewWidth() / 2.0, view.ViewHeight() / 2.0);
        view.CentreOn(1000, 800);
        viewer.Canvas.ViewMoved();
        PumpUntilRead(viewer);
        Save(viewer, argv[5]);
    }
    viewer.hide();
    return 0;
}
