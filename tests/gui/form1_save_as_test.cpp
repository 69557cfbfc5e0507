// The Merge tiles group's "Save as" choice: where it sits, and what the
// merge makes of it.
#include "tile_sets.hpp"
#include "gui_harness.hpp"
#include "image_readers.hpp"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Both axes must cross for an overlap. Edges may touch, so a control that ends at y 343 does not
// overlap "Merge", which starts there.
bool Overlap(const Gdk::Rectangle& a, const Gdk::Rectangle& b)
{
    return a.get_x() < b.get_x() + b.get_width() && b.get_x() < a.get_x() + a.get_width() &&
           a.get_y() < b.get_y() + b.get_height() && b.get_y() < a.get_y() + a.get_height();
}

} // namespace

// The added controls must lie wholly within the group and clear of its designed controls and of
// each other. PlaceIn gives window coordinates, so places known within the group need its corner
// added.
TEST(SaveAsChoice, SitsInTheMergeGroupsFreeSpaceWithoutMovingItsControls)
{
    TFormFixture fixture;
    TForm1& form = fixture.Form();
    form.Button3.clicked();
    PumpUntil([&] { return form.ClientHeight() == 440; });

    const Gdk::Rectangle panel = PlaceIn(form.Panel3, form);
    // An assertion, since the next check builds on this corner: "Merge" is expected at 176 + 30 =
    // 206 and 200 + 143 = 343.
    ASSERT_EQ(panel, Gdk::Rectangle(176, 200, 145, 178));
    // "Merge" stays where it was: x 30, y 143 in the group, 85 x 25.
    EXPECT_EQ(PlaceIn(form.BtnMerge, form), Gdk::Rectangle(176 + 30, 200 + 143, 85, 25));
    for (Gtk::Widget* added :
         std::initializer_list<Gtk::Widget*>{&form.DividerBevel2, &form.cbSaveAs, &form.cbSeams}) {
        const Gdk::Rectangle at = PlaceIn(*added, form);
        // The name is picked by address so that a failure tells which of the three controls is out
        // of place.
        SCOPED_TRACE(added == &form.cbSaveAs ? "cbSaveAs" : added == &form.cbSeams ? "cbSeams" : "DividerBevel2");
        // The four bounds are inclusive: a control may reach the group's edge but not pass it.
        EXPECT_GE(at.get_x(), panel.get_x());
        EXPECT_LE(at.get_x() + at.get_width(), panel.get_x() + panel.get_width());
        EXPECT_GE(at.get_y(), panel.get_y());
        EXPECT_LE(at.get_y() + at.get_height(), panel.get_y() + panel.get_height());
        for (Gtk::Widget* designed : std::initializer_list<Gtk::Widget*>{
                 &form.Label4, &form.Label8, &form.Label9, &form.Label10, &form.edtAX, &form.edtAY,
                 &form.BtnMerge})
            EXPECT_FALSE(Overlap(at, PlaceIn(*designed, form))) << designed->get_name();
    }
    EXPECT_FALSE(Overlap(PlaceIn(form.DividerBevel2, form), PlaceIn(form.cbSaveAs, form)));
    EXPECT_FALSE(Overlap(PlaceIn(form.DividerBevel2, form), PlaceIn(form.cbSeams, form)));
    EXPECT_FALSE(Overlap(PlaceIn(form.cbSaveAs, form), PlaceIn(form.cbSeams, form)));
    EXPECT_EQ(form.cbSeams.get_allocated_height(), 25);
    EXPECT_EQ(form.cbSeams.get_active_text(), "Blend");
    // The combo box gets no more height than it was given: nothing drawn over "Merge".
    EXPECT_EQ(form.cbSaveAs.get_allocated_height(), 25);

    EXPECT_EQ(form.DividerBevel2.CaptionLabel().get_text(), "Save as");
    EXPECT_EQ(form.cbSaveAs.get_active_text(), "RAW");
    std::vector<std::string> items;
    // Walks the entries by index, which changes the selection each time and leaves "Zoomify"
    // chosen. The check of the starting choice, RAW, therefore has to come before the loop.
    for (int i = 0; i < 6; ++i) {
        form.cbSaveAs.set_active(i);
        items.push_back(form.cbSaveAs.get_active_text());
    }
    EXPECT_EQ(items, (std::vector<std::string>{"RAW", "TIFF", "PSB", "Deep Zoom", "IIIF", "Zoomify"}));
}

// The merge and the conversion each have a "Save as" of their own. TIFF is chosen for the merge
// alone, and the conversion run afterwards on the same form must still write RAW.
TEST(SaveAsChoice, MergeSavesTheChosenFormatAndConversionStaysRaw)
{
    TTempDir dir;
    TFormFixture fixture;
    TForm1& form = fixture.Form();
    // 250 x 120 pixels in tiles of 100 x 100 give columns of 100, 100 and 50 and rows of 100 and
    // 20, the 3 x 2 grid typed in below. Six bytes a pixel are three 16-bit samples, which is why
    // the merged file must report 16 bits.
    const TTileSet tiles = WriteRawTiles(dir / "scan", 250, 120, 100, 100, 6);
    form.edtAX.set_text("3");
    form.edtAY.set_text("2");
    form.cbSaveAs.set_active_text("TIFF");
    // The merge asks for its tiles during the click, so the answer has to be waiting by then.
    fixture.TileChoices.push_back(tiles.Files);
    form.BtnMerge.clicked();

    EXPECT_TRUE(fixture.Messages.empty()) << fixture.Messages.front().Text;
    EXPECT_TRUE(fixture.ErrorReports.empty()) << fixture.ErrorReports.front();
    EXPECT_EQ(form.StatusText(), "Merge completed: scan_250X120.tif");
    // Choosing TIFF replaces the RAW output and does not add to it.
    EXPECT_FALSE(fs::exists(dir / "scan_250X120.raw"));
    const TReadImage merged = ReadTiffImage(dir / "scan_250X120.tif");
    EXPECT_EQ(merged.Bits, 16u);
    EXPECT_EQ(FirstDifference(merged.Raw, tiles.Whole), "");

    // "Kro --> Raw" writes what its own "Save as" says, RAW at start, whatever
    // the merge's says.
    const std::string kro = dir / "image.kro";
    const auto pixels = PatternPixels(3, 2, 8);
    WriteKro(kro, 3, 2, 8, pixels);
    fixture.ChooseKro(kro);
    form.Button1.clicked();
    PumpUntil([&] { return form.StatusText() == "Conversion completed: image_3X2.raw"; });
    EXPECT_EQ(FirstDifference(ReadAll(dir / "image_3X2.raw"), ExpectedRaw(pixels, 8)), "");
    // The merge's box still says TIFF at this point, so a TIFF here would mean that the conversion
    // had read the wrong box.
    EXPECT_FALSE(fs::exists(dir / "image_3X2.tif"));
}

// The same tiles are merged once for each pyramid format, all into one folder, so the results must
// not share names. A last RAW merge checks that the page button goes away again.
TEST(SaveAsChoice, MergeSavesEachWebPyramidWithItsPage)
{
    TTempDir dir;
    TFormFixture fixture;
    TForm1& form = fixture.Form();
    const TTileSet tiles = WriteRawTiles(dir / "scan", 250, 120, 100, 100, 3);
    form.edtAX.set_text("3");
    form.edtAY.set_text("2");
    // Pairs each entry with the file that describes its pyramid. The first part of that path is
    // the name shown in the status line, a file for Deep Zoom and a folder for the other two.
    const std::pair<const char*, const char*> choices[] = {
        {"Deep Zoom", "scan_250X120.dzi"}, {"IIIF", "scan_250X120_iiif/info.json"},
        {"Zoomify", "scan_250X120_zoomify/ImageProperties.xml"}};
    for (const auto& [label, description] : choices) {
        SCOPED_TRACE(label);
        form.cbSaveAs.set_active_text(label);
        // Queued in every pass, as each merge asks for its tiles anew.
        fixture.TileChoices.push_back(tiles.Files);
        form.BtnMerge.clicked();
        EXPECT_TRUE(fixture.Messages.empty()) << fixture.Messages.front().Text;
        // Each layout has a page of its own, named after its pyramid.
        const std::string name = fs::path(description).begin()->string();
        // Only the .dzi ending is cut off: "scan_250X120.dzi" gives "scan_250X120.html", while the
        // folder "scan_250X120_iiif" keeps its whole name and gives "scan_250X120_iiif.html".
        const std::string page = dir / (name.substr(0, name.size() - (name.ends_with(".dzi") ? 4 : 0)) + ".html");
        EXPECT_EQ(form.StatusText(),
                  "Merge completed: " + fs::path(description).begin()->string() + "; page: " + page);
        EXPECT_TRUE(fs::is_regular_file(dir / description));
        EXPECT_TRUE(fs::is_regular_file(page));
        // The status line's button opens that page in the browser.
        ASSERT_TRUE(form.BtnOpenPage.get_visible());
        form.BtnOpenPage.clicked();
        // Guards the call to back() below, which is undefined on an empty vector.
        ASSERT_FALSE(fixture.OpenedUris.empty());
        EXPECT_EQ(fixture.OpenedUris.back(), "file://" + page);
    }
    // Has to stand before the RAW merge that follows, which writes this file.
    EXPECT_FALSE(fs::exists(dir / "scan_250X120.raw"));

    // A merge that writes no pyramid offers no page.
    form.cbSaveAs.set_active_text("RAW");
    fixture.TileChoices.push_back(tiles.Files);
    form.BtnMerge.clicked();
    EXPECT_EQ(form.StatusText(), "Merge completed: scan_250X120.raw");
    // The button was visible after the Zoomify merge, so this shows that a new run takes the old
    // page away.
    EXPECT_FALSE(form.BtnOpenPage.get_visible());
}
