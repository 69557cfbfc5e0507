// PSD tiles through the real ImageMagick of this machine.
#include "psd/psd_export.hpp"
#include "tiles/tiler.hpp"

#include "recording_front_end.hpp"
#include "run_program.hpp"
#include "test_files.hpp"
#include "tiling_job.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string Convert = "/usr/bin/convert";

// ImageMagick's own file-name syntax must not touch the checks, so the PSD is
// looked at under a plain name in a folder of its own.
struct TPsdLook {
    std::string Identify;               // "PSD 7 5 8" for the composite image
    std::vector<std::uint8_t> Samples;  // the composite decoded back to RAW
};

TPsdLook LookAtPsd(const std::string& psd, std::uint32_t bits)
{
    TTempDir plain;
    const std::string copy = plain / "tile.psd";
    fs::copy_file(psd, copy);
    TPsdLook look;
    look.Identify = RunProgram("/usr/bin/identify", {"-format", "%m %w %h %z", copy + "[0]"}).Out;
    const std::string samples =
        RunProgram(Convert, {copy + "[0]", "-endian", "LSB", "-depth", std::to_string(bits), "rgb:-"}).Out;
    look.Samples.assign(samples.begin(), samples.end());
    return look;
}

bool StartsWithPsdSignature(const std::string& path)
{
    const auto bytes = ReadAll(path);
    return bytes.size() > 4 && std::string(bytes.begin(), bytes.begin() + 4) == "8BPS";
}

std::string ConversionText(int column, int row)
{
    return "Converting X=" + std::to_string(column) + " Y=" + std::to_string(row) + " to PSD (could take long time)";
}

// Writes a pattern image under `kro`, tiles it with "Psd" chosen and checks
// every PSD tile against the matching rectangle of the whole-image RAW.
void ExpectPsdTilesMatch(const std::string& kro, std::uint32_t width, std::uint32_t height, std::uint32_t bits,
                         std::uint16_t tileWidth, std::uint16_t tileHeight)
{
    const auto pixels = PatternPixels(width, height, bits);
    WriteKro(kro, width, height, bits, pixels);
    const auto whole = ExpectedRaw(pixels, bits);
    TTileJobWithBlock run(kro, width, height, bits, tileWidth, tileHeight);
    TRecordingFrontEnd frontEnd;
    frontEnd.Psd = true;
    const TTileResult result = SplitIntoTiles(run.Job, frontEnd);
    EXPECT_TRUE(result.Succeeded());
    EXPECT_EQ(frontEnd.Messages, std::vector<std::string>{});

    const std::string folder = fs::path(kro).parent_path().string();
    const std::string prefix = kro.substr(0, kro.size() - 4);  // every name here ends in ".kro"
    std::set<std::string> expected{fs::path(kro).filename()};
    std::vector<std::string> statuses;
    for (std::uint32_t y = 0, row = 1; y < height; y += tileHeight, ++row)
        for (std::uint32_t x = 0, column = 1; x < width; x += tileWidth, ++column) {
            const std::uint32_t w = std::min<std::uint32_t>(tileWidth, width - x);
            const std::uint32_t h = std::min<std::uint32_t>(tileHeight, height - y);
            const std::string psd = prefix + "_" + std::to_string(w) + "X" + std::to_string(h) + "_x" +
                                    std::to_string(column) + "y" + std::to_string(row) + ".psd";
            expected.insert(fs::path(psd).filename());
            statuses.push_back(ConversionText(int(column), int(row)));
            ASSERT_TRUE(fs::exists(psd)) << psd;
            EXPECT_TRUE(StartsWithPsdSignature(psd)) << psd;
            const TPsdLook look = LookAtPsd(psd, bits);
            EXPECT_EQ(look.Identify, "PSD " + std::to_string(w) + " " + std::to_string(h) + " " +
                                         std::to_string(bits))
                << psd;
            EXPECT_EQ(FirstDifference(look.Samples, RawRectangle(whole, width, bits == 16 ? 6 : 3, x, y, w, h)), "")
                << psd;
        }
    // Only the PSD tiles remain: no RAW tile, no scratch file.
    EXPECT_EQ(FolderNames(folder), expected);
    std::vector<std::string> conversions;
    for (const std::string& status : frontEnd.Statuses)
        if (status.rfind("Converting", 0) == 0) conversions.push_back(status);
    EXPECT_EQ(conversions, statuses);
    EXPECT_EQ(frontEnd.LastStatus(), "Tiling completed (X = " + std::to_string(result.Grid.Across) +
                                         " / Y = " + std::to_string(result.Grid.Down) + ")");
}

} // namespace

TEST(PsdTiles, RoundTripExactlyAt8And16Bits)
{
    for (std::uint32_t bits : {8u, 16u}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        TTempDir dir;
        ExpectPsdTilesMatch(dir / "img.kro", 7, 5, bits, 3, 2);
    }
}

TEST(PsdTiles, SixteenBitSamplesKeepTheirValues)
{
    // KRO samples 0x1234, 0x5678, 0x9ABC must be those values in the PSD, not
    // their byte-swapped twins (which a round trip alone would not show).
    TTempDir dir;
    const std::string kro = dir / "v.kro";
    WriteKro(kro, 1, 1, 16, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0});
    TTileJobWithBlock run(kro, 1, 1, 16, 1, 1);
    TRecordingFrontEnd frontEnd;
    frontEnd.Psd = true;
    ASSERT_TRUE(SplitIntoTiles(run.Job, frontEnd).Succeeded());
    const TProgramRun text = RunProgram(Convert, {dir / "v_1X1_x1y1.psd[0]", "-depth", "16", "txt:-"});
    EXPECT_NE(text.Out.find("0,0: (4660,22136,39612)"), std::string::npos) << text.Out;
}

TEST(PsdTiles, GreyTilesAreRgbPsdFilesToo)
{
    // ImageMagick writes a greyscale PSD for an image whose pixels are all
    // grey, unless told not to; tiles of one image must all be RGB.
    for (std::uint32_t bits : {8u, 16u}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        TTempDir dir;
        const std::string kro = dir / "grey.kro";
        WriteSparseKro(kro, 3, 2, bits, 3 * 2 * bits / 2);
        TTileJobWithBlock run(kro, 3, 2, bits, 3, 2);
        TRecordingFrontEnd frontEnd;
        frontEnd.Psd = true;
        ASSERT_TRUE(SplitIntoTiles(run.Job, frontEnd).Succeeded()) << frontEnd.Messages[0];
        const std::string psd = dir / "grey_3X2_x1y1.psd";
        const auto header = ReadAll(psd);
        ASSERT_GE(header.size(), 26u);
        EXPECT_EQ(header[13], 3) << "channels";
        EXPECT_EQ(header[25], 3) << "colour mode RGB";
        const TProgramRun space = RunProgram("/usr/bin/identify", {"-format", "%[colorspace] %z", psd + "[0]"});
        EXPECT_EQ(space.Out, "sRGB " + std::to_string(bits));
        EXPECT_EQ(LookAtPsd(psd, bits).Samples, std::vector<std::uint8_t>(3 * 2 * bits * 3 / 8, 0));
    }
}

TEST(PsdTiles, HostilePathsReachImageMagickUnchanged)
{
    // ImageMagick reads "%d" and "%[...]" in output names, "[...]" as frame
    // selectors, "*" and "?" as wildcards, a leading "-" as an option and a
    // leading "@" as a list of names.
    TTempDir top;
    const std::string folder = top / "in %d [0] *? $HOME `id` 'q' \"dq\"";
    fs::create_directory(folder);
    const char* names[] = {"-lead.kro", "@list.kro", "%d%03d%%.kro", "x%[w]y.kro", "frame[0].kro",
                           "a*b?[1-2].kro", "blank 'quote' \"dq\" $x `y` \\.kro"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        TTempDir scratch;  // each run in a clean folder of the same hostile name
        const std::string own = scratch / "in %d [0] *? $HOME `id` 'q' \"dq\"";
        fs::create_directory(own);
        ExpectPsdTilesMatch(own + "/" + name, 3, 2, 8, 2, 2);
        EXPECT_EQ(FolderNames(scratch.Path().string()).size(), 1u) << "something was written beside the folder";
    }
    // Relative paths, as the command line gives them: "./" keeps a leading
    // "-" or "@" from meaning anything.
    const fs::path before = fs::current_path();
    fs::current_path(folder);
    for (const char* name : {"-rel.kro", "@rel.kro"}) {
        SCOPED_TRACE(name);
        WriteKro(name, 2, 1, 8, PatternPixels(2, 1, 8));
        TTileJobWithBlock run(name, 2, 1, 8, 2, 1);
        TRecordingFrontEnd frontEnd;
        frontEnd.Psd = true;
        EXPECT_TRUE(SplitIntoTiles(run.Job, frontEnd).Succeeded());
        const std::string psd = std::string(name).substr(0, 4) + "_2X1_x1y1.psd";
        EXPECT_EQ(run.Job.KroPath, name);
        EXPECT_TRUE(StartsWithPsdSignature(psd)) << psd;
        EXPECT_EQ(LookAtPsd(psd, 8).Samples, ExpectedRaw(PatternPixels(2, 1, 8), 8));
    }
    fs::current_path(before);
    EXPECT_EQ(FolderNames(top.Path().string()).size(), 1u);
}

TEST(PsdTiles, MissingImageMagickKeepsEveryRawTileAndSaysWhy)
{
    TTempDir dir;
    const std::string kro = dir / "m.kro";
    const auto pixels = PatternPixels(4, 4, 8);
    WriteKro(kro, 4, 4, 8, pixels);
    TTileJobWithBlock run(kro, 4, 4, 8, 2, 2);
    run.Job.ConvertProgram = dir / "no-such-dir/convert";
    TRecordingFrontEnd frontEnd;
    frontEnd.Psd = true;
    const TTileResult result = SplitIntoTiles(run.Job, frontEnd);

    EXPECT_EQ(result.Outcome, TTileOutcome::Completed);
    EXPECT_EQ(result.PsdFailures, 4u);
    EXPECT_FALSE(result.Succeeded());
    const std::string why = "ImageMagick's convert could not be started (\"" + run.Job.ConvertProgram + "\")";
    ASSERT_EQ(frontEnd.Messages.size(), 1u);
    EXPECT_EQ(frontEnd.Messages[0], "4 tiles could not be converted to PSD and were kept as RAW:\nX=1 Y=1: " + why +
                                        "\nX=2 Y=1: " + why + "\nX=1 Y=2: " + why + "\n...");
    EXPECT_EQ(frontEnd.LastStatus(), "Tiling completed, 4 tiles not converted to PSD (X = 2 / Y = 2)");
    EXPECT_EQ(FolderNames(dir.Path().string()), (std::set<std::string>{"m.kro", "m_2X2_x1y1.raw", "m_2X2_x2y1.raw",
                                                                   "m_2X2_x1y2.raw", "m_2X2_x2y2.raw"}));
    EXPECT_EQ(ReadAll(dir / "m_2X2_x2y2.raw"), RawRectangle(ExpectedRaw(pixels, 8), 4, 3, 2, 2, 2, 2));
    EXPECT_EQ(result.Files.front(), dir / "m_2X2_x1y1.raw");
}

TEST(PsdTiles, TileBeyondImageMagicksSizePolicyStaysRaw)
{
    // Debian's ImageMagick refuses images wider or higher than 16000 pixels.
    TTempDir dir;
    const std::string kro = dir / "w.kro";
    WriteSparseKro(kro, 16001, 2, 8, 16001 * 2 * 4);
    TTileJobWithBlock run(kro, 16001, 2, 8, 16001, 1);
    TRecordingFrontEnd frontEnd;
    frontEnd.Psd = true;
    const TTileResult result = SplitIntoTiles(run.Job, frontEnd);
    EXPECT_EQ(result.PsdFailures, 2u);
    ASSERT_EQ(frontEnd.Messages.size(), 1u);
    EXPECT_NE(frontEnd.Messages[0].find("X=1 Y=1: convert: width or height exceeds limit"), std::string::npos)
        << frontEnd.Messages[0];
    EXPECT_EQ(FolderNames(dir.Path().string()),
              (std::set<std::string>{"w.kro", "w_16001X1_x1y1.raw", "w_16001X1_x1y2.raw"}));
}

TEST(PsdTiles, SwitchFromRawToPsdDuringARunConvertsOnlyLaterTiles)
{
    TTempDir dir;
    const std::string kro = dir / "sw.kro";
    WriteKro(kro, 2, 8, 8, PatternPixels(2, 8, 8));
    TTileJobWithBlock run(kro, 2, 8, 8, 2, 2, 2 * 2 * 4);  // one tile row per block
    TRecordingFrontEnd frontEnd;
    // Tile rows 1 and 2 are finished in the first two blocks; "Psd" is
    // chosen before the third block is read.
    frontEnd.OnEvents = [&] {
        if (frontEnd.EventRounds == 3) frontEnd.Psd = true;
    };
    const TTileResult result = SplitIntoTiles(run.Job, frontEnd);
    EXPECT_TRUE(result.Succeeded());
    EXPECT_EQ(result.Files, (std::vector<std::string>{dir / "sw_2X2_x1y1.raw", dir / "sw_2X2_x1y2.raw",
                                                      dir / "sw_2X2_x1y3.psd", dir / "sw_2X2_x1y4.psd"}));
    EXPECT_EQ(FolderNames(dir.Path().string()), (std::set<std::string>{"sw.kro", "sw_2X2_x1y1.raw", "sw_2X2_x1y2.raw",
                                                                    "sw_2X2_x1y3.psd", "sw_2X2_x1y4.psd"}));
    for (const std::string& status : frontEnd.Statuses)
        EXPECT_TRUE(status.rfind("Converting", 0) != 0 || status == ConversionText(1, 3) ||
                    status == ConversionText(1, 4))
            << status;
}

TEST(ExportTileToPsd, KeepsTheRawTileWhenNoValidPsdComesOut)
{
    TTempDir dir;
    const std::string tile = dir / "t_3X2_x1y1";
    const std::vector<std::uint8_t> shortTile(10, 7);  // 3 x 2 pixels need 18 bytes
    WriteAll(tile + ".raw", shortTile);
    TRecordingFrontEnd frontEnd;
    TPsdExport psd = ExportTileToPsd(Convert, tile, 3, 2, 8, 1, 1, frontEnd);
    EXPECT_FALSE(psd.Ok);
    EXPECT_NE(psd.Problem.find("convert: unexpected end-of-file"), std::string::npos) << psd.Problem;
    EXPECT_EQ(frontEnd.Statuses, std::vector<std::string>{ConversionText(1, 1)});

    // A program that ends well but writes no PSD, as mogrify did with the
    // "rgb:" input: the RAW bytes under the PSD name.
    const std::string fake = dir / "fake-convert";
    WriteAll(fake, {});
    {
        const std::string script = "#!/bin/sh\nfor a; do last=$a; done\ncp \"" + tile + ".raw\" \"${last#psd:}\"\n";
        WriteAll(fake, std::vector<std::uint8_t>(script.begin(), script.end()));
        fs::permissions(fake, fs::perms::owner_all);
    }
    psd = ExportTileToPsd(fake, tile, 3, 2, 8, 1, 1, frontEnd);
    EXPECT_FALSE(psd.Ok);
    EXPECT_EQ(psd.Problem, "ImageMagick's convert wrote no valid PSD file for \"" + tile + ".raw\"");
    EXPECT_EQ(FolderNames(dir.Path().string()), (std::set<std::string>{"t_3X2_x1y1.raw", "fake-convert"}));
    EXPECT_EQ(ReadAll(tile + ".raw"), shortTile);
}

TEST(ExportTileToPsd, ReplacesAnOlderPsdOfTheSameName)
{
    TTempDir dir;
    const std::string tile = dir / "t_1X1_x1y1";
    WriteAll(tile + ".raw", {1, 2, 3});
    WriteAll(tile + ".psd", {'o', 'l', 'd'});
    TRecordingFrontEnd frontEnd;
    EXPECT_TRUE(ExportTileToPsd(Convert, tile, 1, 1, 8, 1, 1, frontEnd).Ok);
    EXPECT_EQ(LookAtPsd(tile + ".psd", 8).Samples, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(FolderNames(dir.Path().string()), std::set<std::string>{"t_1X1_x1y1.psd"});
}
