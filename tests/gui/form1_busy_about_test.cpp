// The busy state and the About window.
#include "gui_harness.hpp"

#include <gtest/gtest.h>
#include <optional>

namespace {

// The cursor over the window: GDK_WATCH while busy, the default (none set)
// otherwise.
std::optional<GdkCursorType> CursorOf(Gtk::Window& window)
{
    GdkCursor* cursor = gdk_window_get_cursor(window.get_window()->gobj());
    if (cursor == nullptr) return std::nullopt;
    return gdk_cursor_get_cursor_type(cursor);
}

} // namespace

TEST(BusyState, ShowsTheWatchAndDisablesTheActionsAndTheFileChoice)
{
    TFormFixture fixture;
    TForm1& form = fixture.Form();
    form.Button3.clicked();
    PumpUntil([&] { return form.ClientHeight() == 412; });
    EXPECT_EQ(CursorOf(form), std::nullopt);

    form.BeginBusy();
    EXPECT_EQ(CursorOf(form), GDK_WATCH);
    for (Gtk::Widget* action : {static_cast<Gtk::Widget*>(&form.Button1), static_cast<Gtk::Widget*>(&form.BtnTile),
                                static_cast<Gtk::Widget*>(&form.BtnMerge),
                                static_cast<Gtk::Widget*>(&form.SpeedButton1)})
        EXPECT_FALSE(action->get_sensitive());
    // About, the layout switch, the fields and the radio buttons stay live.
    for (Gtk::Widget* live : {static_cast<Gtk::Widget*>(&form.Button2), static_cast<Gtk::Widget*>(&form.Button3),
                              static_cast<Gtk::Widget*>(&form.edtTX), static_cast<Gtk::Widget*>(&form.rb2)})
        EXPECT_TRUE(live->get_sensitive());
    form.Button3.clicked();
    EXPECT_TRUE(PumpUntil([&] { return form.ClientHeight() == 224; }));

    form.EndBusy();
    EXPECT_EQ(CursorOf(form), std::nullopt);
    for (Gtk::Widget* action : {static_cast<Gtk::Widget*>(&form.Button1), static_cast<Gtk::Widget*>(&form.BtnTile),
                                static_cast<Gtk::Widget*>(&form.BtnMerge),
                                static_cast<Gtk::Widget*>(&form.SpeedButton1)})
        EXPECT_TRUE(action->get_sensitive());
    EXPECT_EQ(form.StatusText(), "");
}

TEST(AboutWindow, OpensModally30PixelsFromTheMainWindowCorner)
{
    TFormFixture fixture;
    TForm1& form = fixture.Form();
    for (auto [x, y] : {std::pair{200, 200}, std::pair{340, 260}}) {
        form.move(x, y);
        PumpUntil([&] {
            int left = 0, top = 0;
            form.get_position(left, top);
            return left == x && top == y;
        });
        int aboutX = -1, aboutY = -1, width = 0, height = 0;
        bool wasModal = false;
        // Looks at the About window while it is open, then closes it.
        Glib::signal_timeout().connect_once(
            [&] {
                PumpUntil([&] { return form.Form2->get_mapped(); });
                Pump(50);
                form.Form2->get_position(aboutX, aboutY);
                width = form.Form2->get_allocated_width();
                height = form.Form2->get_allocated_height();
                wasModal = form.Form2->get_modal() && form.Form2->get_transient_for() == &form;
                form.Form2->hide();
            },
            100);
        form.Button2.clicked();  // returns once the About window is closed
        EXPECT_EQ(aboutX, x + 30);
        EXPECT_EQ(aboutY, y + 30);
        EXPECT_EQ(width, 325);
        EXPECT_EQ(height, 202);
        EXPECT_TRUE(wasModal);
        EXPECT_EQ(form.Form2->get_title(), "About");
        EXPECT_FALSE(form.Form2->get_visible());
    }
}
