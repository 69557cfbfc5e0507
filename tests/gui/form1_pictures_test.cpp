// Pictures other than KRO files in the window: chosen with "...", shown in
// the Info panel with their kind in the status line, and converted.
#include "gui_harness.hpp"

#include "psd_fixtures.hpp"
#include "test_files.hpp"

#include <filesystem>
#include <gtest/gtest.h>

TEST(OtherPictures, AChosenPsbShowsItsInfoAndKindAndConverts)
{
    TTempDir dir;
    const std::string psb = dir / "pano_40X30.psb";
    const std::vector<std::uint8_t> picture = WritePsdFixture("merged-real", 16, 2, 40, 30, psb);
    ASSERT_FALSE(picture.empty());
    TFormFixture fixture;
    TForm1& form = fixture.Form();
    fixture.ChooseKro(psb);
    EXPECT_EQ(form.lblSize.get_text(), FormatThousands(std::int64_t(std::filesystem::file_size(psb))));
    EXPECT_EQ(form.lblWidth.get_text(), "40");
    EXPECT_EQ(form.lblHeight.get_text(), "30");
    EXPECT_EQ(form.lblBits.get_text(), "16");
    EXPECT_TRUE(form.FHeaderOk);
    EXPECT_TRUE(fixture.Messages.empty());
    EXPECT_EQ(form.StatusText(), "PSB file: 40 x 30 pixels, 16 bits");

    form.Button1.clicked();
    EXPECT_TRUE(fixture.Messages.empty()) << fixture.MessageTexts().front();
    EXPECT_EQ(form.FOutFile, dir / "pano_40X30.raw");
    EXPECT_EQ(FirstDifference(ReadAll(dir / "pano_40X30.raw"), picture), "");
}

TEST(OtherPictures, ARawFileOfNoDepthIsRefusedWithBothLengths)
{
    TTempDir dir;
    const std::string raw = dir / "a_6X4.raw";
    WriteAll(raw, std::vector<std::uint8_t>(100, 1));
    TFormFixture fixture;
    TForm1& form = fixture.Form();
    fixture.ChooseKro(raw);
    EXPECT_FALSE(form.FHeaderOk);
    const std::string told = "The RAW file \"" + raw + "\" is 100 bytes long, but its name's 6 x 4 pixels take 72 "
                             "bytes at 8 bits or 144 at 16";
    EXPECT_EQ(fixture.MessageTexts(), std::vector<std::string>{told});
    EXPECT_EQ(form.StatusText(), told);
}

TEST(OtherPictures, A16BitPictureIsShownWholeInTheViewer)
{
    // Its rows are counted by its own source, not by the size a KRO file
    // of that picture would have (8 bytes a pixel where a 16-bit RAW file
    // has 6): none is marked missing.
    TTempDir dir;
    const std::string raw = dir / "deep_40X30.raw";
    WriteAll(raw, std::vector<std::uint8_t>(40 * 30 * 6, 0x80));
    TViewerFixture fixture;
    ASSERT_TRUE(fixture.OpenViewer(raw));
    TViewerWindow& viewer = fixture.Viewer();
    EXPECT_EQ(viewer.lblState.get_text(), "");
    for (const double y : {0.5, 15.5, 25.5, 28.5}) EXPECT_EQ(fixture.PictureColour(20.5, y), "808080") << "row " << y;
}
