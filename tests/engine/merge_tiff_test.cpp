// TIFF tiles in the merge, as editors and other programs save them
// (tifffile, libvips), beside RAW and Photoshop tiles, and the TIFF tiles
// it refuses by name.

#include "merge/merge_tiles.hpp"
#include "merge/tile_names.hpp"

#include "merge_run.hpp"
#include "recording_front_end.hpp"
#include "run_program.hpp"
#include "tile_sets.hpp"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

const std::string Fixture = TESSARAN_TIFF_FIXTURE;

void RunTool(const std::string& program, const std::vector<std::string>& args)
{
    const TProgramRun run = RunProgram(program, args);
    ASSERT_EQ(run.ExitCode, 0) << program << ": " << run.Err;
}

// Writes the RAW tile `raw` (width x height, `bits`) as the TIFF `tiff`
// with tifffile and the fixture's options, or, with `vipsOptions`, through
// `vips tiffsave` of that file; deletes the RAW tile. With `opacity`, the
// TIFF has a fourth sample, an opacity that varies (the merge drops it).
void RawTileToTiff(const std::string& raw, std::uint32_t width, std::uint32_t height, std::uint32_t bits,
                   const std::string& tiff, const std::vector<std::string>& tifffileOptions,
                   const std::vector<std::string>& vipsOptions = {}, bool opacity = false)
{
    const std::string written = vipsOptions.empty() ? tiff : raw + ".plain.tif";
    std::string samples = raw;
    if (opacity) {
        const std::vector<std::uint8_t> rgb = ReadAll(raw);
        const std::size_t sampleBytes = bits / 8;
        std::vector<std::uint8_t> rgba;
        for (std::size_t pixel = 0; pixel < rgb.size() / (3 * sampleBytes); ++pixel) {
            rgba.insert(rgba.end(), rgb.begin() + long(pixel * 3 * sampleBytes),
                        rgb.begin() + long((pixel + 1) * 3 * sampleBytes));
            for (std::size_t b = 0; b < sampleBytes; ++b) rgba.push_back(std::uint8_t(pixel * 37));
        }
        samples = raw + ".rgba";
        WriteAll(samples, rgba);
    }
    std::vector<std::string> args{Fixture, samples, written, std::to_string(width), std::to_string(height),
                                  opacity ? "4" : "3", std::to_string(bits)};
    args.insert(args.end(), tifffileOptions.begin(), tifffileOptions.end());
    RunTool("/usr/bin/python3", args);
    if (opacity) fs::remove(samples);
    if (!vipsOptions.empty()) {
        std::vector<std::string> save{"tiffsave", written, tiff};
        save.insert(save.end(), vipsOptions.begin(), vipsOptions.end());
        RunTool("/usr/bin/vips", save);
        fs::remove(written);
    }
    fs::remove(raw);
}

TMergeOutcome MergeSet(const std::vector<std::string>& files, std::int32_t across, std::int32_t down,
                       TRecordingFrontEnd& frontEnd)
{
    return RunMerge({files, across, down}, frontEnd);
}

} // namespace

// A TIFF tile, in every layout the writers give, among RAW and Photoshop
// tiles: the merge gives the image the tiles were cut from. The TIFF tile
// is tile (1, 1) in some cases, which then gives the bits.
TEST(MergeTiff, TiffTilesOfOtherProgramsMergeAmongRawAndPhotoshopTiles)
{
    struct Case {
        const char* What;
        std::uint32_t Bits;
        std::vector<std::string> Tifffile;
        std::vector<std::string> Vips;
        const char* Ext;
        bool First;
        bool Opacity = false;
    };
    const Case cases[] = {
        {"tifffile strips", 8, {}, {}, "tif", false},
        {"tifffile strips, 16 bits", 16, {"rowsperstrip=7"}, {}, "tif", true},
        {"tifffile tiles, deflate", 8, {"tile=16x32", "compression=zlib"}, {}, "TIFF", true},
        {"tifffile deflate with predictor, 16 bits", 16, {"compression=zlib", "predictor=1"}, {}, "tiff", false},
        {"vips LZW", 8, {}, {"--compression", "lzw"}, "tif", true},
        {"vips tiles, deflate, 16 bits", 16, {}, {"--tile", "--tile-width", "16", "--tile-height", "16",
                                                  "--compression", "deflate"}, "TIF", false},
        {"vips strips, 16 bits", 16, {}, {"--compression", "none"}, "tif", true},
        {"tifffile with opacity", 8, {"extrasamples=unassalpha", "compression=zlib"}, {}, "tif", false, true},
        {"tifffile with opacity, 16 bits, first", 16, {"extrasamples=unassalpha"}, {}, "tif", true, true},
    };
    TTempDir dir;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const std::string stem = dir / ("scan" + std::to_string(++n));
        TTileSet set = WriteRawTiles(stem, 70, 50, 32, 24, c.Bits / 8 * 3);  // 3 x 3 tiles
        std::vector<std::string> files = set.Files;
        // The TIFF tile, and a Photoshop one beside it.
        const std::size_t tiffAt = c.First ? 0 : 4;
        const std::string tiff = set.Files[tiffAt].substr(0, set.Files[tiffAt].size() - 3) + c.Ext;
        const TTileSize tiffSize = ParseTileSize(set.Files[tiffAt]);
        RawTileToTiff(set.Files[tiffAt], std::uint32_t(tiffSize.Width), std::uint32_t(tiffSize.Height), c.Bits, tiff,
                      c.Tifffile, c.Vips, c.Opacity);
        files[tiffAt] = tiff;
        const std::string raw = set.Files[8];
        const TTileSize psdSize = ParseTileSize(raw);
        files[8] = RawTileToPsd(raw, std::uint32_t(psdSize.Width), std::uint32_t(psdSize.Height), c.Bits,
                                raw.substr(0, raw.size() - 4) + ".psd");
        TRecordingFrontEnd frontEnd;
        const TMergeOutcome outcome = MergeSet(files, 3, 3, frontEnd);
        ASSERT_TRUE(outcome.Completed) << ::testing::PrintToString(frontEnd.Messages);
        EXPECT_EQ(outcome.OutputPath, stem + "_70X50.raw");
        EXPECT_EQ(FirstDifference(ReadAll(outcome.OutputPath), set.Whole), "");
        EXPECT_EQ(frontEnd.Statuses.back(), "Merge completed");
    }
}

// Overlapping TIFF tiles merge like the others.
TEST(MergeTiff, OverlappingTiffTilesMergeToTheImage)
{
    TTempDir dir;
    const TOverlapCut cut{70, 50, 32, 24, 5, 6};
    const TTileSet set = WriteOverlappingRawTiles(dir / "scan", TestImage(70, 50, 6), cut);
    std::vector<std::string> files;
    for (const std::string& raw : set.Files) {
        const TTileSize size = ParseTileSize(raw);
        files.push_back(raw.substr(0, raw.size() - 3) + "tif");
        RawTileToTiff(raw, std::uint32_t(size.Width), std::uint32_t(size.Height), 16, files.back(),
                      {"tile=16x16", "compression=zlib"});
    }
    for (const TSeams seams : {TSeams::Cut, TSeams::Blend}) {
        TRecordingFrontEnd frontEnd;
        TMergeRequest request{files, 3, 3};
        request.Seams = seams;
        const TMergeOutcome outcome = RunMerge(request, frontEnd);
        ASSERT_TRUE(outcome.Completed) << ::testing::PrintToString(frontEnd.Messages);
        EXPECT_EQ(FirstDifference(ReadAll(outcome.OutputPath), set.Whole), "");
        fs::remove(outcome.OutputPath);
    }
}

// A TIFF tile that is damaged, cut short, of another size than its name
// says or of other bits than tile (1, 1) is refused by name; no output is
// left and the other tiles stay.
TEST(MergeTiff, DamagedOrWrongTiffTilesAreRefusedNamingThem)
{
    TTempDir dir;
    const TTileSet set = WriteRawTiles(dir / "scan", 70, 50, 32, 24, 3);
    const std::string& raw = set.Files[4];  // tile (2, 2), 32 x 24

    const std::string garbage = dir / "scan_32X24_x2y2.tif";
    std::vector<std::uint8_t> noTiff(3000, 0x5A);
    noTiff[0] = 'I';
    noTiff[1] = 'I';
    WriteAll(garbage, noTiff);

    const std::string cutShort = dir / "cut/scan_32X24_x2y2.tif";
    fs::create_directories(dir / "cut");
    WriteAll(dir / "cut/pixels.raw", ReadAll(raw));
    RawTileToTiff(dir / "cut/pixels.raw", 32, 24, 8, cutShort, {"rowsperstrip=4"});
    // Its strips follow its header: cutting off the file's second half
    // takes rows.
    const std::vector<std::uint8_t> strips = ReadAll(cutShort);
    WriteAll(cutShort, std::vector<std::uint8_t>(strips.begin(), strips.begin() + long(strips.size() / 2)));

    const std::string wrongSize = dir / "size/scan_32X24_x2y2.tif";
    fs::create_directories(dir / "size");
    WriteAll(dir / "size/pixels.raw", std::vector<std::uint8_t>(32 * 23 * 3, 7));
    RawTileToTiff(dir / "size/pixels.raw", 32, 23, 8, wrongSize, {});

    const std::string wrongBits = dir / "bits/scan_32X24_x2y2.TIFF";
    fs::create_directories(dir / "bits");
    WriteAll(dir / "bits/pixels.raw", std::vector<std::uint8_t>(32 * 24 * 6, 7));
    RawTileToTiff(dir / "bits/pixels.raw", 32, 24, 16, wrongBits, {});

    struct Case {
        const char* What;
        std::string Tile;
        std::string MessageStart;
    };
    const Case cases[] = {
        {"no TIFF inside", garbage, "\"" + garbage + "\""},
        {"cut short", cutShort, "The TIFF file \"" + cutShort + "\" holds fewer pixels than its header says"},
        {"another size", wrongSize, "Tile \"" + wrongSize + "\" is 32X23 pixels, but its name says 32X24"},
        {"other bits", wrongBits,
         "Tile \"" + wrongBits + "\" has 16-bit samples, but the first tile \"" + set.Files[0] +
             "\" has 8-bit ones: all tiles of a set need the same bits"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        std::vector<std::string> files = set.Files;
        files[4] = c.Tile;
        const auto before = FolderNames(dir.Path());
        TRecordingFrontEnd frontEnd;
        EXPECT_FALSE(MergeSet(files, 3, 3, frontEnd).Completed);
        ASSERT_EQ(frontEnd.Messages.size(), 1u);
        EXPECT_EQ(frontEnd.Messages[0].rfind(c.MessageStart, 0), 0u) << frontEnd.Messages[0];
        EXPECT_EQ(frontEnd.Statuses.back(), "Unable to merge images");
        EXPECT_EQ(FolderNames(dir.Path()), before);
    }
}
