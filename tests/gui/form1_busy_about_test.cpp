// The busy state and the About window.
#include "gui_harness.hpp"

#include "test_files.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>

namespace fs = std::filesystem;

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
    PumpUntil([&] { return form.ClientHeight() == 440; });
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

TEST(AboutWindow, Opens30PixelsFromTheMainWindowCornerTakingTheInputAndClosesWithCloseOrEscape)
{
    TFormFixture fixture;
    TForm1& form = fixture.Form();
    TForm2& about = *form.Form2;
    const std::function<void()> closers[] = {
        [&] { about.BtnClose.clicked(); },
        [&] { SendKey(about, GDK_KEY_Escape); },
    };
    int x = 200, y = 200;
    for (const auto& close : closers) {
        form.move(x, y);
        PumpUntil([&] {
            int left = 0, top = 0;
            form.get_position(left, top);
            return left == x && top == y;
        });
        form.Button2.clicked();  // returns at once, About open
        ASSERT_TRUE(PumpUntil([&] { return about.get_mapped(); }));
        Pump(50);
        int aboutX = -1, aboutY = -1;
        about.get_position(aboutX, aboutY);
        EXPECT_EQ(aboutX, x + 30);
        EXPECT_EQ(aboutY, y + 30);
        EXPECT_EQ(about.get_allocated_width(), 325);
        EXPECT_EQ(about.get_allocated_height(), 202);
        // Modal for the input: the main window takes no clicks or keys meanwhile.
        EXPECT_TRUE(about.get_modal());
        EXPECT_EQ(about.get_transient_for(), &form);
        EXPECT_EQ(about.get_title(), "About");

        close();
        EXPECT_TRUE(PumpUntil([&] { return !about.get_visible(); }));
        x += 140;
        y += 60;
    }
}

// About runs no event loop of its own: the conversion goes on to its end
// while About stays open.
TEST(AboutWindow, OpenedDuringAConversionLetsItRunToItsEnd)
{
    TTempDir dir;
    WriteSparseKro(dir / "img.kro", 2048, 4096, 8, 2048ULL * 4096 * 4);
    TFormFixture fixture;
    TForm1& form = fixture.Form();
    fixture.ChooseKro(dir / "img.kro");
    bool aboutOpenWhileBusy = false;
    WhenTrue([&] { return form.StatusText().rfind("Converting", 0) == 0; },
             [&] {
                 form.Button2.clicked();
                 aboutOpenWhileBusy = form.Form2->get_visible() && form.IsBusy();
             });
    // Should About hold the run, it is closed after a while, so the test ends.
    sigc::connection guard = Glib::signal_timeout().connect(
        [&] {
            form.Form2->hide();
            return false;
        },
        5000);
    form.Button1.clicked();
    guard.disconnect();

    EXPECT_TRUE(aboutOpenWhileBusy);
    EXPECT_EQ(form.StatusText(), "Conversion completed: img_2048X4096.raw");
    EXPECT_TRUE(form.Form2->get_visible()) << "the run waited for About to close";
    EXPECT_EQ(fs::file_size(dir / "img_2048X4096.raw"), 2048u * 4096 * 3);
}

// A close request for the main window while About is open closes About and
// is acted on: mid-run it asks, then stops and quits; otherwise it quits.
TEST(AboutWindow, ACloseRequestWhileItIsOpenIsActedOn)
{
    const auto requestClose = [](TForm1& form) {
        GdkEvent* event = gdk_event_new(GDK_DELETE);
        event->any.window = GDK_WINDOW(g_object_ref(form.get_window()->gobj()));
        event->any.send_event = TRUE;
        gdk_event_put(event);  // as the window manager's request arrives
        gdk_event_free(event);
    };
    for (const bool running : {true, false}) {
        SCOPED_TRACE(running ? "during a conversion" : "idle");
        TTempDir dir;
        WriteSparseKro(dir / "img.kro", 2048, 4096, 8, 2048ULL * 4096 * 4);
        TFormFixture fixture;
        TForm1& form = fixture.Form();
        fixture.ChooseKro(dir / "img.kro");
        if (running) {
            WhenTrue([&] { return form.StatusText().rfind("Converting", 0) == 0; },
                     [&] {
                         form.Button2.clicked();
                         Pump(20);
                         requestClose(form);
                     });
            form.Button1.clicked();
            EXPECT_EQ(form.StatusText(), "Stopped: nothing kept, the incomplete output file was removed");
            EXPECT_FALSE(fs::exists(dir / "img_2048X4096.raw"));
            ASSERT_EQ(fixture.QuitQuestions.size(), 1u);
            EXPECT_EQ(fixture.QuitQuestions[0].first, "Stop the running conversion and quit?");
        } else {
            form.Button2.clicked();
            ASSERT_TRUE(PumpUntil([&] { return form.Form2->get_mapped(); }));
            requestClose(form);
            PumpUntil([&] { return !form.get_visible(); });
            EXPECT_TRUE(fixture.QuitQuestions.empty());
        }
        EXPECT_FALSE(form.Form2->get_visible());
        EXPECT_FALSE(form.get_visible());
    }
}
