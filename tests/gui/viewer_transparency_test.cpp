// "Keep transparency" in the full layout: the conversion keeps the fourth
// sample where the format holds it, and the viewer shows the picture over a
// checkerboard, as editors show transparency, with the pointer's alpha;
// unchecked, everything as before.
#include "gui_harness.hpp"

#include "image_readers.hpp"
#include "psd_decode.hpp"
#include "run_program.hpp"
#include "test_files.hpp"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

// Red and fully transparent on the left, opaque green on the right, a
// half-transparent blue band between.
std::vector<std::uint8_t> HalvesPixels(std::uint32_t width, std::uint32_t height)
{
    std::vector<std::uint8_t> kro;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            if (x < 160) kro.insert(kro.end(), {255, 0, 0, 0});
            else if (x < 240) kro.insert(kro.end(), {0, 0, 255, 128});
            else kro.insert(kro.end(), {0, 255, 0, 255});
        }
    return kro;
}

int Channel(const std::string& hex, int n)
{
    return std::stoi(hex.substr(2 * std::size_t(n), 2), nullptr, 16);
}

} // namespace

TEST(ViewerTransparency, ShowsThePictureOverACheckerboardWhenKept)
{
    TTempDir dir;
    const std::string kro = dir / "halves.kro";
    WriteKro(kro, 400, 300, 8, HalvesPixels(400, 300));
    TViewerFixture fixture;
    TForm1& form = fixture.Form();

    // Unchecked: the stored colour, transparency or not.
    ASSERT_TRUE(fixture.OpenViewer(kro));
    EXPECT_EQ(fixture.PictureColour(60, 150), "FF0000");
    EXPECT_EQ(fixture.PictureColour(200, 150), "0000FF");
    EXPECT_EQ(fixture.PictureColour(330, 150), "00FF00");

    // Checked: the open viewer shows the picture again, over a checkerboard.
    form.chkKeepAlpha.set_active(true);
    ASSERT_TRUE(fixture.WaitUntilRead());
    EXPECT_TRUE(fixture.Viewer().KeepsAlpha());
    std::set<std::string> under;
    for (double y = 100; y < 200; y += 3) under.insert(fixture.PictureColour(60, y));
    EXPECT_EQ(under, (std::set<std::string>{"C8C8C8", "F4F4F4"}));  // both squares, nothing else
    EXPECT_EQ(fixture.PictureColour(330, 150), "00FF00");
    // Half blue over either square: about half of the square's grey.
    for (double y = 100; y < 200; y += 7) {
        const std::string colour = fixture.PictureColour(200, y);
        const int red = Channel(colour, 0);
        EXPECT_TRUE(std::abs(red - 0xC8 / 2) <= 2 || std::abs(red - 0xF4 / 2) <= 2) << colour;
        EXPECT_EQ(Channel(colour, 1), red) << colour;
        EXPECT_NEAR(Channel(colour, 2), 128 + red, 3) << colour;
    }

    // The pointer's readout gives the alpha too.
    TViewerWindow& viewer = fixture.Viewer();
    const TViewGeometry& view = viewer.Canvas.View();
    fixture.MovePointer(view.ScreenX(200.5), view.ScreenY(10.5));
    EXPECT_TRUE(PumpUntil([&] { return viewer.lblPointer.get_text() == "x 200  y 10   R 0  G 0  B 255  A 128"; }))
        << viewer.lblPointer.get_text();

    // Unchecked again: as before.
    form.chkKeepAlpha.set_active(false);
    ASSERT_TRUE(fixture.WaitUntilRead());
    EXPECT_EQ(fixture.PictureColour(60, 150), "FF0000");

    // A RAW file has no fourth sample: checked, it shows its colours.
    const std::string raw = dir / "plain_400X300.raw";
    WriteAll(raw, ExpectedRaw(HalvesPixels(400, 300), 8));
    form.chkKeepAlpha.set_active(true);
    ASSERT_TRUE(fixture.OpenViewer(raw));
    EXPECT_EQ(fixture.PictureColour(60, 150), "FF0000");
    EXPECT_EQ(fixture.PictureColour(200, 150), "0000FF");
}

TEST(ViewerTransparency, TheConversionKeepsTheFourthSampleWhereTheFormatHoldsIt)
{
    TTempDir dir;
    const std::string kro = dir / "halves.kro";
    const std::vector<std::uint8_t> pixels = HalvesPixels(400, 30);
    WriteKro(kro, 400, 30, 8, pixels);
    TFormFixture fixture;
    TForm1& form = fixture.Form();
    fixture.ChooseKro(kro);
    form.Button3.clicked();  // the full layout
    PumpUntil([&] { return form.chkKeepAlpha.get_visible(); });
    form.chkKeepAlpha.set_active(true);

    form.cbConvertAs.set_active_text("TIFF");
    form.Button1.clicked();
    EXPECT_EQ(form.StatusText(), "Conversion completed: halves_400X30.tif");
    const TProgramRun vips = RunProgram("/usr/bin/vips", {"rawsave", dir / "halves_400X30.tif", dir / "back.raw"});
    ASSERT_EQ(vips.ExitCode, 0) << vips.Err;
    EXPECT_EQ(FirstDifference(ReadAll(dir / "back.raw"), pixels), "");

    form.cbConvertAs.set_active_text("PSB");
    form.Button1.clicked();
    EXPECT_EQ(form.StatusText(), "Conversion completed: halves_400X30.psd");
    EXPECT_NE(DecodeWithPsdTools(dir / "halves_400X30.psd").Description.find("\ntransparency: channel 4 of 4"),
              std::string::npos);

    // RAW files keep three samples whatever the check says.
    form.cbConvertAs.set_active_text("RAW");
    form.Button1.clicked();
    EXPECT_EQ(form.StatusText(), "Conversion completed: halves_400X30.raw");
    EXPECT_EQ(FirstDifference(ReadAll(dir / "halves_400X30.raw"), ExpectedRaw(pixels, 8)), "");

    // The compact layout hides the check.
    form.Button3.clicked();
    PumpUntil([&] { return !form.chkKeepAlpha.get_visible(); });
    EXPECT_FALSE(form.chkKeepAlpha.get_visible());
}
