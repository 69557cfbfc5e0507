// The viewer window and the main window's file: "View" and its shortcut, a
// new file chosen with "...", closing the viewer, files that cannot be read.
#include "gui_harness.hpp"

#include "test_files.hpp"

#include <filesystem>
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

void WriteColour(const std::string& path, std::uint32_t width, std::uint32_t height, std::array<std::uint32_t, 3> rgb)
{
    WriteKro(path, width, height, 8, KroPixels(width, height, 8, [&](std::uint32_t, std::uint32_t) { return rgb; }));
}

} // namespace

TEST(ViewButton, OpensTheViewerOnTheAcceptedFileOnly)
{
    TTempDir dir;
    TViewerFixture fixture;
    TForm1& form = fixture.Form();
    // In the Info panel's title bar, beside "Info", within the panel.
    const Gdk::Rectangle at = PlaceIn(form.BtnView, form);
    const Gdk::Rectangle panel = PlaceIn(form.Panel1, form);
    const Gdk::Rectangle title = PlaceIn(*form.Label2.get_parent(), form);
    EXPECT_EQ(form.BtnView.get_label(), "View");
    EXPECT_GE(at.get_x(), panel.get_x() + 120);
    EXPECT_LE(at.get_x() + at.get_width(), panel.get_x() + panel.get_width());
    EXPECT_GE(at.get_y(), title.get_y());
    EXPECT_LE(at.get_y() + at.get_height(), title.get_y() + title.get_height());
    EXPECT_NE(form.BtnView.get_tooltip_text().find("(F3)"), std::string::npos);

    form.BtnView.clicked();  // no file yet
    EXPECT_EQ(fixture.MessageTexts(), std::vector<std::string>{"File not found or bad file!"});
    EXPECT_FALSE(form.Viewer && form.Viewer->get_visible());

    const std::string kro = dir / "red.kro";
    WriteColour(kro, 30, 20, {255, 0, 0});
    fixture.ChooseKro(kro);
    // F3 in the main window, as the tooltip says.
    SendKey(form, GDK_KEY_F3);
    ASSERT_TRUE(form.Viewer);
    ASSERT_TRUE(PumpUntil([&] { return fixture.Viewer().get_mapped(); }));
    ASSERT_TRUE(fixture.WaitUntilRead());
    EXPECT_EQ(fixture.Viewer().Path(), kro);
    EXPECT_EQ(fixture.PictureColour(15, 10), "FF0000");
}

TEST(Viewer, FollowsTheNewFileAndClosingChangesNothingElse)
{
    TTempDir dir;
    const std::string red = dir / "red.kro", blue = dir / "blue.kro", bad = dir / "bad.kro";
    WriteColour(red, 30, 20, {255, 0, 0});
    WriteColour(blue, 90, 300, {0, 0, 255});
    WriteAll(bad, KroHeaderBytes(4, 4, 12));
    TViewerFixture fixture;
    TForm1& form = fixture.Form();
    ASSERT_TRUE(fixture.OpenViewer(red));
    TViewerWindow& viewer = fixture.Viewer();

    fixture.ChooseKro(blue);
    ASSERT_TRUE(fixture.WaitUntilRead());
    EXPECT_EQ(viewer.Path(), blue);
    EXPECT_EQ(viewer.get_title(), "blue.kro (KRO) - Tessaran viewer");
    EXPECT_EQ(viewer.Canvas.View().ImageHeight(), 300u);
    EXPECT_TRUE(viewer.Canvas.View().Fitted());
    EXPECT_EQ(fixture.PictureColour(45, 150), "0000FF");

    // A refused file: no picture, and why.
    fixture.ChooseKro(bad);
    EXPECT_FALSE(viewer.Canvas.HasPicture());
    EXPECT_EQ(viewer.lblState.get_text(), "No picture: the header of \"" + bad + "\" was refused");

    // Closing the viewer leaves the main window as it was.
    fixture.ChooseKro(blue);
    ASSERT_TRUE(fixture.WaitUntilRead());
    const std::string status = form.StatusText();
    viewer.hide();
    Pump(50);
    EXPECT_EQ(form.Edit1.get_text(), blue);
    EXPECT_TRUE(form.FHeaderOk);
    EXPECT_EQ(form.StatusText(), status);
    EXPECT_TRUE(form.get_visible());
    EXPECT_FALSE(viewer.Canvas.HasPicture());  // its memory given back
    // A file chosen while it is closed does not open it; "View" does.
    fixture.ChooseKro(red);
    EXPECT_FALSE(viewer.get_visible());
    form.BtnView.clicked();
    ASSERT_TRUE(fixture.WaitUntilRead());
    EXPECT_EQ(viewer.Path(), red);
    EXPECT_EQ(fixture.PictureColour(15, 10), "FF0000");
    // Escape closes it.
    SendKey(viewer, GDK_KEY_Escape);
    EXPECT_FALSE(viewer.get_visible());
}

TEST(Viewer, ShowsReadFailuresInItsStatusLine)
{
    TTempDir dir;
    // A file that holds 40 of its 100 rows: those are shown, the rest
    // marked, the status line says so.
    const std::string cut = dir / "cut.kro";
    auto pixels = KroPixels(100, 100, 8, [](std::uint32_t, std::uint32_t) { return std::array<std::uint32_t, 3>{0, 255, 0}; });
    pixels.resize(100 * 40 * 4);
    WriteKro(cut, 100, 100, 8, pixels);
    TViewerFixture fixture;
    ASSERT_TRUE(fixture.OpenViewer(cut));
    TViewerWindow& viewer = fixture.Viewer();
    EXPECT_EQ(viewer.lblState.get_text(), "File cut short: 60 of its 100 rows are missing");
    EXPECT_EQ(fixture.PictureColour(50, 20), "00FF00");
    EXPECT_EQ(fixture.PictureColour(50, 70), "7A2E2E");
    const TViewGeometry& view = viewer.Canvas.View();
    fixture.MovePointer(view.ScreenX(50.5), view.ScreenY(70.5));
    EXPECT_TRUE(PumpUntil([&] { return viewer.lblPointer.get_text() == "x 50  y 70   not in the file"; }))
        << viewer.lblPointer.get_text();

    // A file cut short while it is shown: reading stops, the status line
    // says why, and nothing else happens.
    const std::string shrinking = dir / "shrinking.kro";
    WriteKro(shrinking, 2000, 2000, 8, KroPixels(2000, 2000, 8, [](std::uint32_t x, std::uint32_t) {
                 return std::array<std::uint32_t, 3>{x & 0xFF, 0, 0};
             }));
    fixture.ChooseKro(shrinking);
    ASSERT_TRUE(fixture.WaitUntilRead());
    fs::resize_file(shrinking, 20 + 2000 * 4);
    viewer.BtnOneToOne.clicked();
    ASSERT_TRUE(fixture.WaitUntilRead());
    EXPECT_EQ(viewer.lblState.get_text(),
              "The KRO file \"" + shrinking + "\" holds fewer pixels than its header says (2000 x 2000): 1999 of its "
              "2000 rows are missing");
    EXPECT_TRUE(fixture.MessageTexts().empty());
    EXPECT_TRUE(fixture.ErrorReports.empty());
    // The view still moves.
    viewer.BtnFit.clicked();
    EXPECT_TRUE(viewer.Canvas.View().Fitted());
}

// A picture of another kind is named by its kind in the viewer's title, and
// shown: a PSB that another program wrote (a yellow face on white) and one
// of Tessaran's RAW files.
TEST(Viewer, NamesTheKindOfThePictureInItsTitle)
{
    TTempDir dir;
    const std::string psb = dir / "face.psb";
    fs::copy_file(std::string(TESSARAN_TEST_DATA) + "/psd/real/webtoon-psd/original.psb", psb);
    const std::string raw = dir / "green_6X4.raw";
    std::vector<std::uint8_t> green;
    for (int pixel = 0; pixel < 6 * 4; ++pixel) green.insert(green.end(), {0, 255, 0});
    WriteAll(raw, green);
    TViewerFixture fixture;
    ASSERT_TRUE(fixture.OpenViewer(psb));
    TViewerWindow& viewer = fixture.Viewer();
    EXPECT_EQ(viewer.get_title(), "face.psb (PSB) - Tessaran viewer");
    EXPECT_EQ(fixture.PictureColour(30, 25), "FFE500");
    EXPECT_EQ(fixture.PictureColour(90, 40), "FFFFFF");  // away from the tile name at the top left

    fixture.ChooseKro(raw);
    ASSERT_TRUE(fixture.WaitUntilRead());
    EXPECT_EQ(viewer.get_title(), "green_6X4.raw (RAW) - Tessaran viewer");
    EXPECT_EQ(fixture.PictureColour(3, 2), "00FF00");
}
