// "Keep transparency" with the window's Psd tiles and Merge: transparent
// Photoshop tiles (read back by psd-tools) and an RGBA merge of them (read
// by tifffile); unchecked, both stay RGB.
#include "gui_harness.hpp"

#include "psd_decode.hpp"
#include "run_program.hpp"
#include "test_files.hpp"

#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// The samples of a TIFF as tifffile reads them (16-bit ones little-endian),
// after a line "shape dtype".
std::string TifffileSamples(const std::string& tif, const std::string& out)
{
    const TProgramRun run = RunProgram("/usr/bin/python3",
                                       {"-c",
                                        "import sys, tifffile\n"
                                        "a = tifffile.imread(sys.argv[1])\n"
                                        "print(a.shape, a.dtype)\n"
                                        "open(sys.argv[2], 'wb').write(a.astype(a.dtype.newbyteorder('<')).tobytes())\n",
                                        tif, out});
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    return run.Out;
}

} // namespace

TEST(KeepTransparency, PsdTilesAndTheirMergeKeepTheFourthSample)
{
    TTempDir dir;
    const std::string kro = dir / "edge.kro";
    // 8 bits, every sample the pattern's but the first column's alpha: 0.
    std::vector<std::uint8_t> pixels = PatternPixels(6, 4, 8);
    for (std::size_t y = 0; y < 4; ++y) pixels[(y * 6) * 4 + 3] = 0;
    WriteKro(kro, 6, 4, 8, pixels);
    TFormFixture fixture;
    TForm1& form = fixture.Form();
    form.Button3.clicked();  // the full layout, with the check
    PumpUntil([&] { return form.chkKeepAlpha.get_visible(); });
    fixture.ChooseKro(kro);
    form.rb2.set_active(true);  // Psd
    form.chkKeepAlpha.set_active(true);
    form.edtTX.set_text("4");
    form.edtTY.set_text("4");
    form.BtnTile.clicked();
    Pump();
    ASSERT_EQ(form.StatusText(), "Tiling completed (X = 2 / Y = 1)");
    const std::string left = dir / "edge_4X4_x1y1.psd", right = dir / "edge_2X4_x2y1.psd";
    const TDecodedPsd decoded = DecodeWithPsdTools(right);
    EXPECT_NE(decoded.Description.find("\ntransparency: channel 4 of 4, shown as RGBA"), std::string::npos)
        << decoded.Description;
    std::vector<std::uint8_t> part;
    for (std::size_t y = 0; y < 4; ++y)
        part.insert(part.end(), pixels.begin() + long((y * 6 + 4) * 4), pixels.begin() + long((y * 6 + 6) * 4));
    EXPECT_EQ(FirstDifference(decoded.LayerSamples, part), "");

    // Merged as a TIFF: the four samples, the colour under full
    // transparency too.
    form.cbSaveAs.set_active_text("TIFF");
    fixture.TileChoices.push_back(std::vector<std::string>{left, right});
    form.edtAX.set_text("2");
    form.edtAY.set_text("1");
    form.BtnMerge.clicked();
    Pump();
    EXPECT_TRUE(fixture.ErrorReports.empty()) << fixture.ErrorReports.front();
    EXPECT_EQ(TifffileSamples(dir / "edge_6X4.tif", dir / "read.raw"), "(4, 6, 4) uint8\n");
    EXPECT_EQ(FirstDifference(ReadAll(dir / "read.raw"), pixels), "");

    // Unchecked, the merge is RGB again.
    form.chkKeepAlpha.set_active(false);
    fs::remove(dir / "edge_6X4.tif");
    fixture.TileChoices.push_back(std::vector<std::string>{left, right});
    form.BtnMerge.clicked();
    Pump();
    EXPECT_EQ(TifffileSamples(dir / "edge_6X4.tif", dir / "read.raw"), "(4, 6, 3) uint8\n");
}
