// The main window's start-up state, geometry, look and layout switch.
#include "gui_harness.hpp"

#include "test_files.hpp"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

// get_position hands back both coordinates at once, so this helper and its twin each keep one
// half, letting a failed check name the axis that is off. The window must already be shown, which
// the fixture's constructor sees to.
int WindowX(Gtk::Window& window)
{
    int x = 0, y = 0;
    window.get_position(x, y);
    return x;
}

int WindowY(Gtk::Window& window)
{
    int x = 0, y = 0;
    window.get_position(x, y);
    return y;
}

} // namespace

TEST(MainWindow, StartsCompactAt200With224Height)
{
    // The constructor has already shown the form and waited for the compact height, so everything
    // read below is the settled start-up state and needs no further pumping.
    TFormFixture fixture;
    TForm1& form = fixture.Form();
    EXPECT_EQ(form.get_title(), "Tessaran 1.0.0");
    EXPECT_EQ(WindowX(form), 200);
    EXPECT_EQ(WindowY(form), 200);
    // The allocated size is what GTK really gave the window, not the size asked for. The width of
    // 335 stays the same in the full layout; there the status panel is also 335 wide.
    EXPECT_EQ(form.get_allocated_width(), 335);
    EXPECT_EQ(form.get_allocated_height(), 224);
    EXPECT_FALSE(form.Panel2.get_visible());
    EXPECT_FALSE(form.Panel3.get_visible());
    EXPECT_EQ(form.Button3.get_label(), "Advanced");
    EXPECT_EQ(form.StatusText(), "");
    EXPECT_EQ(form.edtTX.get_text(), "10000");
    EXPECT_EQ(form.edtTY.get_text(), "10000");
    EXPECT_EQ(form.edtAX.get_text(), "1");
    EXPECT_EQ(form.edtAY.get_text(), "1");
    EXPECT_TRUE(form.rb1.get_active());
    EXPECT_FALSE(form.rb2.get_active());
    EXPECT_EQ(form.Edit1.get_text(), "");
    EXPECT_FALSE(form.Edit1.get_editable());
    // With no file chosen the value labels hold 17 spaces rather than an empty string, so a check
    // for "" would fail here.
    for (Gtk::Label* value : {&form.lblSize, &form.lblWidth, &form.lblHeight, &form.lblBits})
        EXPECT_EQ(value->get_text(), std::string(17, ' '));
    EXPECT_FALSE(form.FHeaderOk);
    // Both buffers must exist before any file is chosen. The two are tested together, so a failure
    // does not tell which one is null.
    ASSERT_TRUE(form.FInBuf && form.FOutBuf);
}

TEST(MainWindow, LabelsAndButtonsCarryTheirCaptions)
{
    TFormFixture fixture;
    TForm1& form = fixture.Form();
    // Captions are read straight from the widgets, so the compact layout will do: a label need not
    // be visible for its text to be checked.
    const std::pair<Gtk::Label*, const char*> labels[] = {
        {&form.Label1, "Input file"}, {&form.Label2, "Info"},          {&form.lbl5, "File size :"},
        {&form.lbl3, "Width :"},      {&form.lbl6, "Height :"},        {&form.lbl13, "Bits :"},
        {&form.Label3, "Split image"}, {&form.Label5, "Tile dimension (pixel)"},
        {&form.Label6, "Width"},      {&form.Label7, "Height"},        {&form.Label4, "Merge tiles"},
        {&form.Label8, "Num of images"}, {&form.Label9, "X"},          {&form.Label10, "Y"},
    };
    for (auto [label, text] : labels) EXPECT_EQ(label->get_text(), text);
    // The radio buttons fit in this table because Gtk::RadioButton derives from Gtk::Button and
    // get_label works on both. Button3 is left out since its caption changes with the layout.
    const std::pair<Gtk::Button*, const char*> buttons[] = {
        {&form.SpeedButton1, "..."}, {&form.Button1, "Kro --> Raw"}, {&form.Button2, "About"},
        {&form.BtnTile, "Tile"},     {&form.BtnMerge, "Merge"},      {&form.rb1, "Raw"},
        {&form.rb2, "Psd"},
    };
    for (auto [button, text] : buttons) EXPECT_EQ(button->get_label(), text);
    EXPECT_EQ(form.DividerBevel1.CaptionLabel().get_text(), "Export as");
}

TEST(MainWindow, ControlsHaveTheirFixedPlacesAndSizes)
{
    TFormFixture fixture;
    TForm1& form = fixture.Form();
    form.Button3.clicked();  // full layout, so every control is placed
    // The result of the wait is not checked: if the height never reaches 440, the place checks
    // below fail and show the real numbers.
    PumpUntil([&] { return form.get_allocated_height() == 440; });
    struct Place {
        Gtk::Widget* widget;
        int x, y, width, height;
    };
    // Places are in window coordinates, not relative to the parent panel. The numbers hang
    // together: the right edges of SpeedButton1 (298 + 23), Button1 (236 + 85) and Panel3 (176 +
    // 145) all fall on 321, and Panel4 ends at 420 + 20 = 440, the full height. Moving one control
    // usually means changing its neighbours' rows too.
    const Place places[] = {
        {&form.Edit1, 16, 32, 280, 23},   {&form.SpeedButton1, 298, 31, 23, 22},
        {&form.Panel1, 16, 64, 208, 120}, {&form.Button1, 236, 64, 85, 25},
        {&form.Button2, 236, 111, 85, 25}, {&form.Button3, 236, 159, 85, 25},
        {&form.Panel2, 16, 200, 145, 178}, {&form.Panel3, 176, 200, 145, 178},
        {&form.cbProfile, 120, 382, 199, 21}, {&form.Panel4, 0, 420, 335, 20},
    };
    for (const Place& place : places) {
        const Gdk::Rectangle at = PlaceIn(*place.widget, form);
        // The widget's name goes into the message because the loop runs one set of checks over
        // every row, and the numbers alone would not tell which control moved.
        EXPECT_EQ(at.get_x(), place.x) << place.widget->get_name();
        EXPECT_EQ(at.get_y(), place.y) << place.widget->get_name();
        EXPECT_EQ(at.get_width(), place.width) << place.widget->get_name();
        EXPECT_EQ(at.get_height(), place.height) << place.widget->get_name();
    }
    // Only the size is checked for these four fields; their positions inside the panels are not
    // pinned down here.
    for (Gtk::Entry* field : {&form.edtTX, &form.edtTY, &form.edtAX, &form.edtAY}) {
        EXPECT_EQ(field->get_allocated_width(), 49);
        EXPECT_EQ(field->get_allocated_height(), 21);
    }
    // Value labels: x 119 in the Info panel, 69 wide, right-aligned.
    const Gdk::Rectangle size = PlaceIn(form.lblSize, form);
    // The first term is Panel1's own x and the second the label's offset within it, so the label
    // starts at 135 and ends at 135 + 69 = 204, inside the panel's right edge of 224.
    EXPECT_EQ(size.get_x(), 16 + 119);
    EXPECT_EQ(size.get_width(), 69);
    EXPECT_EQ(form.lblSize.get_xalign(), 1.0f);
}

TEST(MainWindow, DrawsTheWindowPanelAndFieldColours)
{
    TFormFixture fixture;
    TForm1& form = fixture.Form();
    // Pixels are read back from the window itself, so it needs time to be drawn first; without
    // this pause the colours could be those of an unpainted window.
    Pump(100);
    EXPECT_EQ(PixelColour(form, 5, 5), "F0F0F0");               // the window
    // Each point is written as the control's origin plus an offset. Panel1 starts at (16, 64) and
    // is 120 high, so an offset of 112 lands 8 pixels above its lower edge, clear of text that
    // would change the colour.
    EXPECT_EQ(PixelColour(form, 16 + 100, 64 + 112), "EAEAEA");  // the Info panel, below its rows
    EXPECT_EQ(PixelColour(form, 16 + 5, 64 + 8), "D8D8D8");      // its "Info" header
    EXPECT_EQ(PixelColour(form, 16 + 200, 32 + 11), "FFFFFF");   // the read-only path field
}

TEST(MainWindow, HasNoMaximiseButtonButStaysResizable)
{
    TFormFixture fixture;
    TForm1& form = fixture.Form();
    EXPECT_TRUE(form.get_resizable());
    GdkWMDecoration decorations{};
    // The call returns false when no decorations were set on the window, and the flags would then
    // mean nothing, so the test stops here instead of checking zeros.
    ASSERT_TRUE(gdk_window_get_decorations(form.get_window()->gobj(), &decorations));
    EXPECT_FALSE(decorations & GDK_DECOR_MAXIMIZE);
    EXPECT_TRUE(decorations & GDK_DECOR_MINIMIZE);
    EXPECT_TRUE(decorations & GDK_DECOR_MENU);
    EXPECT_TRUE(decorations & GDK_DECOR_RESIZEH);
}

TEST(MainWindow, LayoutSwitchFollowsTheHeight)
{
    TFormFixture fixture;
    TForm1& form = fixture.Form();
    form.Button3.clicked();
    // The resize takes effect only as events are handled, so the height is waited for. ASSERT ends
    // the test on a timeout, because the second click depends on the height the first one
    // produced.
    ASSERT_TRUE(PumpUntil([&] { return form.ClientHeight() == 440; }));
    EXPECT_TRUE(form.Panel2.get_visible());
    EXPECT_TRUE(form.Panel3.get_visible());
    EXPECT_EQ(form.Button3.get_label(), "Normal");

    form.Button3.clicked();
    ASSERT_TRUE(PumpUntil([&] { return form.ClientHeight() == 224; }));
    EXPECT_FALSE(form.Panel2.get_visible());
    EXPECT_FALSE(form.Panel3.get_visible());
    EXPECT_EQ(form.Button3.get_label(), "Advanced");
}

TEST(MainWindow, CompactWindowDraggedTo300SnapsBackOnAdvanced)
{
    TFormFixture fixture;
    TForm1& form = fixture.Form();
    // 300 lies between the two layout heights, 224 and 440. The click has to settle it to one of
    // them, and the expected one is the compact layout, with the caption and panel as they were at
    // the start.
    form.resize(335, 300);
    ASSERT_TRUE(PumpUntil([&] { return form.ClientHeight() == 300; }));
    form.Button3.clicked();
    ASSERT_TRUE(PumpUntil([&] { return form.ClientHeight() == 224; }));
    EXPECT_EQ(form.Button3.get_label(), "Advanced");
    EXPECT_FALSE(form.Panel2.get_visible());
}

// Some window managers maximise the window all the same; then the height
// says nothing about the layout, and the switch still shows and hides the
// groups. (No window manager runs on the virtual screen: the state comes as
// the window manager's notice would, the height as its resize.)
TEST(MainWindow, LayoutSwitchWorksInAMaximisedWindow)
{
    TFormFixture fixture;
    TForm1& form = fixture.Form();
    // Hands GTK the window-state event that a window manager would cause. Only the maximised bit
    // is marked as changed, and GTK updates is_maximized() from it, which is checked further down
    // before the clicks.
    const auto setMaximised = [&](bool maximised) {
        GdkEvent* event = gdk_event_new(GDK_WINDOW_STATE);
        // gdk_event_free drops a reference to the event's window, so one is taken here. Without it
        // each call would release a reference the form still owns.
        event->window_state.window = GDK_WINDOW(g_object_ref(form.get_window()->gobj()));
        event->window_state.send_event = TRUE;
        event->window_state.changed_mask = GDK_WINDOW_STATE_MAXIMIZED;
        event->window_state.new_window_state = maximised ? GDK_WINDOW_STATE_MAXIMIZED : GdkWindowState(0);
        gtk_main_do_event(event);
        gdk_event_free(event);
        Pump();
    };
    setMaximised(true);
    form.resize(335, 1000);
    ASSERT_TRUE(PumpUntil([&] { return form.ClientHeight() == 1000; }));
    ASSERT_TRUE(form.is_maximized());

    // The second round starts from the state the first one left, so a switch that works once but
    // then loses track of the layout is caught.
    for (int round = 0; round < 2; ++round) {
        form.Button3.clicked();
        // There is no height to wait for, as the clicks are meant to change only the groups and
        // the caption; a short fixed pump lets the change settle instead.
        Pump(20);
        EXPECT_TRUE(form.Panel2.get_visible());
        EXPECT_TRUE(form.Panel3.get_visible());
        EXPECT_EQ(form.Button3.get_label(), "Normal");
        form.Button3.clicked();
        Pump(20);
        EXPECT_FALSE(form.Panel2.get_visible());
        EXPECT_FALSE(form.Panel3.get_visible());
        EXPECT_EQ(form.Button3.get_label(), "Advanced");
    }

    // Back to a normal window, the height decides again.
    setMaximised(false);
    // The same case as the drag to 300 in the test above, now after a maximised spell, to show
    // that no memory of it overrides the height.
    form.resize(335, 300);
    ASSERT_TRUE(PumpUntil([&] { return form.ClientHeight() == 300; }));
    form.Button3.clicked();
    ASSERT_TRUE(PumpUntil([&] { return form.ClientHeight() == 224; }));
    EXPECT_FALSE(form.Panel2.get_visible());
}

// A path or status text longer than its field shows the part that matters,
// and the whole text as a tooltip.
TEST(MainWindow, LongPathShowsItsFileNameAndLongStatusItsWholeTextAsTooltip)
{
    TTempDir dir;
    // 120 characters make the path far wider than the 280 pixel field while staying within the
    // usual 255 byte limit for one file name.
    const std::string folder = dir / std::string(120, 'd');
    std::filesystem::create_directory(folder);
    const std::string kro = folder + "/the image.kro";
    WriteKro(kro, 2, 2, 8, PatternPixels(2, 2, 8));
    TFormFixture fixture;
    TForm1& form = fixture.Form();
    fixture.ChooseKro(kro);
    Pump(50);
    EXPECT_EQ(form.Edit1.get_text(), kro);
    EXPECT_EQ(form.Edit1.get_tooltip_text(), kro);
    // The text is scrolled so that its end, the file name, is in view and
    // its beginning is not.
    int layoutX = 0, layoutY = 0, textWidth = 0, textHeight = 0;
    form.Edit1.get_layout_offsets(layoutX, layoutY);
    form.Edit1.get_layout()->get_pixel_size(textWidth, textHeight);
    // A negative offset means the text begins left of the field. For a text 900 pixels wide at
    // offset -625, the end lies at 275: within a 280 pixel field and past its middle at 140. The
    // last check rules out text scrolled so far that the field is mostly empty.
    EXPECT_LT(layoutX, 0);
    EXPECT_LE(layoutX + textWidth, form.Edit1.get_allocated_width());
    EXPECT_GT(layoutX + textWidth, form.Edit1.get_allocated_width() / 2);

    const std::string status = "Tiling completed, 1 tile not converted to PSD (kept as RAW), see the message";
    // The status is set directly, so no real run with a failed conversion is needed to get a long
    // text.
    form.SetStatus(status);
    Pump(50);
    EXPECT_EQ(form.Panel4Caption.get_tooltip_text(), status);
    EXPECT_TRUE(form.Panel4Caption.get_layout()->is_ellipsized());
    form.SetStatus("Ready");
    // The tooltip has to follow a short status as well, or the earlier long text would linger
    // under the pointer.
    EXPECT_EQ(form.Panel4Caption.get_tooltip_text(), "Ready");
}

TEST(MainWindow, TabVisitsFieldsThenButtonsInOrder)
{
    TFormFixture fixture;
    TForm1& form = fixture.Form();
    form.Button3.clicked();
    PumpUntil([&] { return form.ClientHeight() == 440; });
    form.rb2.set_active(true);  // GTK tabs to the chosen radio button of a group: choose each in turn
    form.Edit1.grab_focus();
    // The list begins with the starting field, so 15 Tab presses give the 16 entries compared
    // below.
    std::vector<Gtk::Widget*> visited{form.get_focus()};
    for (int i = 0; i < 15; ++i) {
        SendKey(form, GDK_KEY_Tab);
        // A combo box takes the focus with the button inside it.
        Gtk::Widget* focus = form.get_focus();
        // Once a combo box replaces its inner button, the remaining rounds of the loop leave it
        // alone. The null check covers a Tab that leaves nothing focused; the null is then
        // recorded and shows up in the comparison.
        for (Gtk::ComboBoxText* combo : {&form.cbSaveAs, &form.cbSeams, &form.cbConvertAs, &form.cbOutputFolder})
            if (focus && focus->is_ancestor(*combo)) focus = combo;
        visited.push_back(focus);
    }
    // "Save as" and the seams take their turns between the grid and "Merge"; the output
    // choices follow the buttons they sit under.
    const std::vector<Gtk::Widget*> expected{&form.Edit1,          &form.edtTX,       &form.edtTY,
                                             &form.edtOverlap,     &form.rb2,         &form.BtnTile,     &form.edtAX,
                                             &form.edtAY,          &form.cbSaveAs,    &form.cbSeams,
                                             &form.BtnMerge,
                                             &form.Button1,        &form.cbConvertAs, &form.Button2,
                                             &form.cbOutputFolder, &form.Button3};
    EXPECT_EQ(visited, expected);

    // rb1 comes after rb2 when both take the focus in turn (arrow keys do in GTK).
    ASSERT_TRUE(form.Panel2.Inside().has_focus_chain());
    // Tab alone cannot show this order, since it stops at just the active radio button, so the
    // chain set on the panel's inner container is compared instead.
    EXPECT_EQ(form.Panel2.Inside().get_focus_chain(),
              (std::vector<Gtk::Widget*>{&form.edtTX, &form.edtTY, &form.edtOverlap, &form.rb2, &form.rb1,
                                         &form.BtnTile}));
}
