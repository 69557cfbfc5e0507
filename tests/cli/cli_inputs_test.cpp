// Every command takes every picture Tessaran reads: KRO files, Photoshop
// files (PSD and PSB) and its own RAW files, opened by their content.
#include "psd_fixtures.hpp"
#include "run_program.hpp"
#include "test_files.hpp"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

TProgramRun Cli(const std::vector<std::string>& args)
{
    return RunProgram(TESSARAN_CLI, args);
}

// A KRO file of a pattern and the RAW file its conversion gives.
std::vector<std::uint8_t> WritePatternKro(const std::string& path, std::uint32_t width, std::uint32_t height,
                                          std::uint32_t bits)
{
    const std::vector<std::uint8_t> kro = PatternPixels(width, height, bits);
    WriteKro(path, width, height, bits, kro);
    return ExpectedRaw(kro, bits);
}

} // namespace

// KRO -> PSB -> RAW gives the KRO file's RAW file, byte for byte, at both
// depths; the PSB's name keeps one size, and info tells its kind.
TEST(CliInputs, APhotoshopFileTheProgramWroteConvertsBackToTheSameRaw)
{
    for (const std::uint32_t bits : {8u, 16u}) {
        TTempDir dir;
        const std::vector<std::uint8_t> raw = WritePatternKro(dir / "scan.kro", 37, 23, bits);
        const TProgramRun psb = Cli({"convert", dir / "scan.kro", "--format", "psb", "--quiet"});
        ASSERT_EQ(psb.ExitCode, 0) << psb.Err;
        const std::string psd = dir / "scan_37X23.psd";
        ASSERT_EQ(psb.Out, psd + "\n");

        const TProgramRun info = Cli({"info", psd});
        EXPECT_EQ(info.ExitCode, 0) << info.Err;
        EXPECT_EQ(info.Out.rfind("File size : ", 0), 0u) << info.Out;
        EXPECT_NE(info.Out.find("\nWidth : 37\nHeight : 23\nBits : " + std::to_string(bits) + "\nKind : PSD\n"),
                  std::string::npos)
            << info.Out;

        std::filesystem::create_directory(dir / "out");
        const TProgramRun back = Cli({"convert", psd, "--output-dir", dir / "out", "--quiet"});
        ASSERT_EQ(back.ExitCode, 0) << back.Err;
        EXPECT_EQ(back.Out, dir / "out/scan_37X23.raw\n");
        EXPECT_EQ(FirstDifference(ReadAll(dir / "out/scan_37X23.raw"), raw), "") << bits;

        // A region of it, read through the band reader.
        const TProgramRun region = Cli({"convert", psd, "--region", "5,20,30,3", "--quiet"});
        ASSERT_EQ(region.ExitCode, 0) << region.Err;
        std::vector<std::uint8_t> expected;
        const std::size_t pixel = bits / 8 * 3;
        for (std::size_t y = 20; y < 23; ++y)
            expected.insert(expected.end(), raw.begin() + long((y * 37 + 5) * pixel),
                            raw.begin() + long((y * 37 + 35) * pixel));
        EXPECT_EQ(FirstDifference(ReadAll(dir / "scan_37X23_30X3_at_5_20.raw"), expected), "");
    }
}

// A Photoshop file psd-tools wrote, and a real one from another program,
// through every command.
TEST(CliInputs, PhotoshopFilesOfOtherProgramsGoThroughEveryCommand)
{
    TTempDir dir;
    const std::string psb = dir / "pano_40X30.psb";
    const std::vector<std::uint8_t> picture = WritePsdFixture("merged-real", 8, 2, 40, 30, psb);
    ASSERT_FALSE(picture.empty());

    const TProgramRun info = Cli({"info", psb, TESSARAN_TEST_DATA "/psd/real/psd-tools/16bit5x5.psd"});
    EXPECT_EQ(info.ExitCode, 0) << info.Err;
    EXPECT_NE(info.Out.find(psb + ":\nFile size : "), std::string::npos) << info.Out;
    EXPECT_NE(info.Out.find("Width : 40\nHeight : 30\nBits : 8\nKind : PSB\n"), std::string::npos) << info.Out;
    EXPECT_NE(info.Out.find("Width : 5\nHeight : 5\nBits : 16\nKind : PSD\n"), std::string::npos) << info.Out;

    const TProgramRun raw = Cli({"convert", psb, "--quiet"});
    ASSERT_EQ(raw.ExitCode, 0) << raw.Err;
    EXPECT_EQ(raw.Out, dir / "pano_40X30.raw\n");  // one size in the name
    EXPECT_EQ(FirstDifference(ReadAll(dir / "pano_40X30.raw"), picture), "");

    const TProgramRun tiff = Cli({"convert", psb, "--format", "tiff", "--quiet"});
    EXPECT_EQ(tiff.ExitCode, 0) << tiff.Err;
    EXPECT_EQ(tiff.Out, dir / "pano_40X30.tif\n");
    const TProgramRun dzi = Cli({"convert", psb, "--format", "dzi", "--quiet"});
    EXPECT_EQ(dzi.ExitCode, 0) << dzi.Err;
    EXPECT_TRUE(std::filesystem::exists(dir / "pano_40X30.dzi"));

    const TProgramRun tiles = Cli({"tile", psb, "--size", "25x25", "--psd", "--quiet"});
    EXPECT_EQ(tiles.ExitCode, 0) << tiles.Err;
    EXPECT_EQ(tiles.Out, dir / "pano_25X25_x1y1.psd\n" + dir / "pano_15X25_x2y1.psd\n" + dir /
                             "pano_25X5_x1y2.psd\n" + dir / "pano_15X5_x2y2.psd\n");
    // Merged back, the tiles give the picture.
    const TProgramRun merged = Cli({"merge", dir / "pano_25X25_x1y1.psd", dir / "pano_15X25_x2y1.psd",
                                    dir / "pano_25X5_x1y2.psd", dir / "pano_15X5_x2y2.psd", "--output-dir",
                                    (std::filesystem::create_directory(dir / "m"), dir / "m"), "--quiet"});
    ASSERT_EQ(merged.ExitCode, 0) << merged.Err;
    EXPECT_EQ(FirstDifference(ReadAll(dir / "m/pano_40X30.raw"), picture), "");

    const TProgramRun preview = Cli({"preview", psb, "--quiet"});
    EXPECT_EQ(preview.ExitCode, 0) << preview.Err;
    EXPECT_EQ(preview.Out, dir / "pano_40X30_preview.png\n");
}

// RAW files of 8 and 16 bits, named as the program names them (a whole
// image or a tile), are pictures; one whose length fits neither depth is
// refused with both lengths.
TEST(CliInputs, RawFilesAreReadByTheirNameAndLength)
{
    TTempDir dir;
    const std::vector<std::uint8_t> raw8 = TestImage(6, 4, 3, 1);
    const std::vector<std::uint8_t> raw16 = TestImage(6, 4, 6, 2);
    WriteAll(dir / "a_6X4.raw", raw8);
    WriteAll(dir / "b_6X4_x2y1.raw", raw16);

    const TProgramRun info = Cli({"info", dir / "a_6X4.raw", dir / "b_6X4_x2y1.raw"});
    EXPECT_EQ(info.ExitCode, 0) << info.Err;
    EXPECT_EQ(info.Out, dir / "a_6X4.raw:\nFile size : 72\nWidth : 6\nHeight : 4\nBits : 8\nKind : RAW\n" + dir /
                            "b_6X4_x2y1.raw:\nFile size : 144\nWidth : 6\nHeight : 4\nBits : 16\nKind : RAW\n");

    const TProgramRun psb = Cli({"convert", dir / "b_6X4_x2y1.raw", "--format", "psb", "--quiet"});
    ASSERT_EQ(psb.ExitCode, 0) << psb.Err;
    const TProgramRun back = Cli({"convert", dir / "b_6X4_x2y1_6X4.psd", "--output-dir",
                                  (std::filesystem::create_directory(dir / "o"), dir / "o"), "--quiet"});
    ASSERT_EQ(back.ExitCode, 0) << back.Err;
    EXPECT_EQ(FirstDifference(ReadAll(dir / "o/b_6X4_x2y1_6X4.raw"), raw16), "");

    const TProgramRun tiles = Cli({"tile", dir / "a_6X4.raw", "--size", "4x4", "--quiet"});
    EXPECT_EQ(tiles.ExitCode, 0) << tiles.Err;
    EXPECT_EQ(tiles.Out, dir / "a_4X4_x1y1.raw\n" + dir / "a_2X4_x2y1.raw\n");
    std::vector<std::uint8_t> left;
    for (std::size_t y = 0; y < 4; ++y)
        left.insert(left.end(), raw8.begin() + long(y * 18), raw8.begin() + long(y * 18 + 12));
    EXPECT_EQ(FirstDifference(ReadAll(dir / "a_4X4_x1y1.raw"), left), "");

    const TProgramRun preview = Cli({"preview", dir / "a_6X4.raw", "--quiet"});
    EXPECT_EQ(preview.ExitCode, 0) << preview.Err;

    WriteAll(dir / "c_6X4.raw", std::vector<std::uint8_t>(100, 1));
    for (const std::string command : {"info", "convert", "tile", "preview"}) {
        const TProgramRun refused = Cli({command, dir / "c_6X4.raw"});
        EXPECT_EQ(refused.ExitCode, 1) << command;
        EXPECT_EQ(refused.Err, "tessaran-cli: The RAW file \"" + dir / "c_6X4.raw" +
                                   "\" is 100 bytes long, but its name's 6 x 4 pixels take 72 bytes at 8 bits or "
                                   "144 at 16\n")
            << command;
        EXPECT_EQ(refused.Out, "") << command;
    }
    // A file of no known kind keeps the KRO refusal.
    WriteAll(dir / "scan.tif", std::vector<std::uint8_t>(100, 1));
    const TProgramRun unknown = Cli({"info", dir / "scan.tif"});
    EXPECT_EQ(unknown.ExitCode, 1);
    EXPECT_NE(unknown.Err.find("does not start with \"KRO\""), std::string::npos) << unknown.Err;
}

// A picture whose name already ends in its size converts, in its own format
// and folder, into its own name: that is refused, the picture untouched,
// whether the name is given as it is or through another path to the file.
TEST(CliInputs, AConversionIntoItsOwnInputIsRefusedAndTheInputStays)
{
    TTempDir dir;
    WritePatternKro(dir / "scan.kro", 37, 23, 8);
    ASSERT_EQ(Cli({"convert", dir / "scan.kro", "--format", "psb", "--quiet"}).ExitCode, 0);
    ASSERT_EQ(Cli({"convert", dir / "scan.kro", "--format", "tiff", "--quiet"}).ExitCode, 0);
    for (const std::string name : {"scan_37X23.psd", "scan_37X23.tif"}) {
        SCOPED_TRACE(name);
        const std::string format = name.ends_with(".psd") ? "psb" : "tiff";
        const std::vector<std::uint8_t> before = ReadAll(dir / name);
        for (const std::vector<std::string>& where :
             {std::vector<std::string>{}, std::vector<std::string>{"--output-dir", dir.Path().string() + "/."},
              std::vector<std::string>{"--overwrite"}}) {
            std::vector<std::string> args{"convert", dir / name, "--format", format, "--quiet"};
            args.insert(args.end(), where.begin(), where.end());
            const TProgramRun run = Cli(args);
            EXPECT_EQ(run.ExitCode, 1) << run.Err;
            EXPECT_NE(run.Err.find("is the picture being converted"), std::string::npos) << run.Err;
            EXPECT_EQ(ReadAll(dir / name), before);
        }
    }
    EXPECT_EQ(FolderNames(dir.Path()), (std::set<std::string>{"scan.kro", "scan_37X23.psd", "scan_37X23.tif"}));
}
