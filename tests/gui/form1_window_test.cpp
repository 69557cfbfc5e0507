// The main window's start-up state, geometry, look and layout switch.
#include "gui_harness.hpp"

#include <gtest/gtest.h>

namespace {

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
    TFormFixture fixture;
    TForm1& form = fixture.Form();
    EXPECT_EQ(form.get_title(), "Tessaran 1.0.0");
    EXPECT_EQ(WindowX(form), 200);
    EXPECT_EQ(WindowY(form), 200);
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
    for (Gtk::Label* value : {&form.lblSize, &form.lblWidth, &form.lblHeight, &form.lblBits})
        EXPECT_EQ(value->get_text(), std::string(17, ' '));
    EXPECT_FALSE(form.FHeaderOk);
    ASSERT_TRUE(form.FInBuf && form.FOutBuf);
}

TEST(MainWindow, LabelsAndButtonsCarryTheirCaptions)
{
    TFormFixture fixture;
    TForm1& form = fixture.Form();
    const std::pair<Gtk::Label*, const char*> labels[] = {
        {&form.Label1, "Input file"}, {&form.Label2, "Info"},          {&form.lbl5, "File size :"},
        {&form.lbl3, "Width :"},      {&form.lbl6, "Height :"},        {&form.lbl13, "Bits :"},
        {&form.Label3, "Split image"}, {&form.Label5, "Tile dimension (pixel)"},
        {&form.Label6, "Width"},      {&form.Label7, "Height"},        {&form.Label4, "Merge tiles"},
        {&form.Label8, "Num of images"}, {&form.Label9, "X"},          {&form.Label10, "Y"},
    };
    for (auto [label, text] : labels) EXPECT_EQ(label->get_text(), text);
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
    PumpUntil([&] { return form.get_allocated_height() == 412; });
    struct Place {
        Gtk::Widget* widget;
        int x, y, width, height;
    };
    const Place places[] = {
        {&form.Edit1, 16, 32, 280, 23},   {&form.SpeedButton1, 298, 31, 23, 22},
        {&form.Panel1, 16, 64, 208, 120}, {&form.Button1, 236, 64, 85, 25},
        {&form.Button2, 236, 111, 85, 25}, {&form.Button3, 236, 159, 85, 25},
        {&form.Panel2, 16, 200, 145, 178}, {&form.Panel3, 176, 200, 145, 178},
        {&form.Panel4, 0, 392, 335, 20},
    };
    for (const Place& place : places) {
        const Gdk::Rectangle at = PlaceIn(*place.widget, form);
        EXPECT_EQ(at.get_x(), place.x) << place.widget->get_name();
        EXPECT_EQ(at.get_y(), place.y) << place.widget->get_name();
        EXPECT_EQ(at.get_width(), place.width) << place.widget->get_name();
        EXPECT_EQ(at.get_height(), place.height) << place.widget->get_name();
    }
    for (Gtk::Entry* field : {&form.edtTX, &form.edtTY, &form.edtAX, &form.edtAY}) {
        EXPECT_EQ(field->get_allocated_width(), 49);
        EXPECT_EQ(field->get_allocated_height(), 21);
    }
    // Value labels: x 119 in the Info panel, 69 wide, right-aligned.
    const Gdk::Rectangle size = PlaceIn(form.lblSize, form);
    EXPECT_EQ(size.get_x(), 16 + 119);
    EXPECT_EQ(size.get_width(), 69);
    EXPECT_EQ(form.lblSize.get_xalign(), 1.0f);
}

TEST(MainWindow, DrawsTheWindowPanelAndFieldColours)
{
    TFormFixture fixture;
    TForm1& form = fixture.Form();
    Pump(100);
    EXPECT_EQ(PixelColour(form, 5, 5), "F0F0F0");               // the window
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
    ASSERT_TRUE(PumpUntil([&] { return form.ClientHeight() == 412; }));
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
    form.resize(335, 300);
    ASSERT_TRUE(PumpUntil([&] { return form.ClientHeight() == 300; }));
    form.Button3.clicked();
    ASSERT_TRUE(PumpUntil([&] { return form.ClientHeight() == 224; }));
    EXPECT_EQ(form.Button3.get_label(), "Advanced");
    EXPECT_FALSE(form.Panel2.get_visible());
}

TEST(MainWindow, TabVisitsFieldsThenButtonsInOrder)
{
    TFormFixture fixture;
    TForm1& form = fixture.Form();
    form.Button3.clicked();
    PumpUntil([&] { return form.ClientHeight() == 412; });
    form.rb2.set_active(true);  // GTK tabs to the chosen radio button of a group: choose each in turn
    form.Edit1.grab_focus();
    std::vector<Gtk::Widget*> visited{form.get_focus()};
    for (int i = 0; i < 11; ++i) {
        SendKey(form, GDK_KEY_Tab);
        // The combo box takes the focus with the button inside it.
        Gtk::Widget* focus = form.get_focus();
        visited.push_back(focus && focus->is_ancestor(form.cbSaveAs) ? &form.cbSaveAs : focus);
    }
    // "Save as" takes its turn between the grid and "Merge".
    const std::vector<Gtk::Widget*> expected{&form.Edit1,    &form.edtTX,   &form.edtTY,   &form.rb2,
                                             &form.BtnTile,  &form.edtAX,   &form.edtAY,   &form.cbSaveAs,
                                             &form.BtnMerge, &form.Button1, &form.Button2, &form.Button3};
    EXPECT_EQ(visited, expected);

    // rb1 comes after rb2 when both take the focus in turn (arrow keys do in GTK).
    ASSERT_TRUE(form.Panel2.Inside().has_focus_chain());
    EXPECT_EQ(form.Panel2.Inside().get_focus_chain(), (std::vector<Gtk::Widget*>{&form.edtTX, &form.edtTY, &form.rb2, &form.rb1, &form.BtnTile}));
}
