// Overlapping tiles: each tile's file holds its part of the image and the
// overlap around it, clipped at the image's edges, and is named by its
// file's own size and the overlap.
#include "core/size_in_name.hpp"
#include "input_factory/open_image_source.hpp"
#include "psd_decode.hpp"
#include "psd_fixtures.hpp"
#include "recording_front_end.hpp"
#include "run_program.hpp"
#include "shared_pool_size.hpp"
#include "small_disk.hpp"
#include "test_files.hpp"
#include "tiles/tile_grid.hpp"
#include "tiles/tile_overlap.hpp"
#include "tiling_job.hpp"
#include "tiling_run.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <unistd.h>

namespace {

// The image rectangle [left, left + width) x [top, top + height) a tile's
// file should hold, worked out from the tile's part alone.
struct TExpectedTile {
    std::uint64_t Left, Top, Width, Height;
    std::string Name;  // without the extension
};

TExpectedTile ExpectedTile(std::uint64_t imageWidth, std::uint64_t imageHeight, std::uint64_t tileWidth,
                           std::uint64_t tileHeight, std::uint64_t overlap, std::uint64_t column, std::uint64_t row)
{
    tileWidth = std::min(tileWidth, imageWidth);
    tileHeight = std::min(tileHeight, imageHeight);
    const std::uint64_t ownLeft = (column - 1) * tileWidth, ownTop = (row - 1) * tileHeight;
    const std::uint64_t ownRight = std::min(column * tileWidth, imageWidth);
    const std::uint64_t ownBottom = std::min(row * tileHeight, imageHeight);
    const std::uint64_t left = ownLeft > overlap ? ownLeft - overlap : 0;
    const std::uint64_t top = ownTop > overlap ? ownTop - overlap : 0;
    const std::uint64_t right = std::min(ownRight + overlap, imageWidth);
    const std::uint64_t bottom = std::min(ownBottom + overlap, imageHeight);
    std::string name = "img_" + std::to_string(right - left) + "X" + std::to_string(bottom - top) + "_x" +
                       std::to_string(column) + "y" + std::to_string(row);
    if (overlap > 0) name += "_o" + std::to_string(overlap);
    return {left, top, right - left, bottom - top, name};
}

std::string Tifffile(const TTempDir& dir, const std::vector<std::uint8_t>& samples, std::uint32_t width,
                     std::uint32_t height, std::uint32_t bits)
{
    const std::string in = dir / "img.samples", out = dir / "img.tif";
    WriteAll(in, samples);
    const TProgramRun run =
        RunProgram("/usr/bin/python3", {TESSARAN_TIFF_FIXTURE, in, out, std::to_string(width), std::to_string(height),
                                        "3", std::to_string(bits), "compression=zlib", "tile=16x16"});
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    std::filesystem::remove(in);
    return out;
}

struct TOverlapCase {
    std::uint32_t Width, Height, Bits;
    std::uint16_t TileWidth, TileHeight, Overlap;
    std::size_t BlockSize = BlockBufferSize;
};

std::string CaseText(const TOverlapCase& c)
{
    return std::to_string(c.Width) + "x" + std::to_string(c.Height) + " at " + std::to_string(c.Bits) +
           " bits, tiles " + std::to_string(c.TileWidth) + "x" + std::to_string(c.TileHeight) + " overlapping " +
           std::to_string(c.Overlap) + ", block " + std::to_string(c.BlockSize);
}

// Tiles `input` (of `kind`, holding `whole` in the RAW layout) and checks
// every tile's name and size, that the RAW source opens a RAW tile by the
// size in its name, and that its pixels (read by `pixelsOf`, which may
// leave a tile to the caller's own check) are its rectangle of the image.
// Returns the files in the order written.
template <class TPixelsOf>
std::vector<std::string> ExpectOverlappingTiles(const TTempDir& dir, const std::string& input, const std::string& kind,
                                                const std::vector<std::uint8_t>& whole, const TOverlapCase& c,
                                                TTileFormat format, TPixelsOf&& pixelsOf)
{
    TTileJobWithBlock run(input, c.Width, c.Height, c.Bits, c.TileWidth, c.TileHeight, c.BlockSize);
    run.Job.Kind = kind;
    run.Job.Overlap = c.Overlap;
    run.Job.Format = format;
    TRecordingFrontEnd frontEnd;
    const TTiling result = RunTiling(run.Job, frontEnd);
    EXPECT_TRUE(result.Succeeded()) << ::testing::PrintToString(frontEnd.Messages);
    EXPECT_EQ(result.Grid.Overlap, c.Overlap);

    const std::size_t pixelBytes = c.Bits / 8 * 3;
    std::vector<std::string> expectedOrder;
    for (std::uint64_t row = 1; row <= result.Grid.Down; ++row)
        for (std::uint64_t column = 1; column <= result.Grid.Across; ++column) {
            const TExpectedTile tile =
                ExpectedTile(c.Width, c.Height, c.TileWidth, c.TileHeight, c.Overlap, column, row);
            const TImageShape shape{tile.Width, tile.Height, c.Bits};
            const std::string path = dir / (tile.Name + TileExtension(format, shape));
            expectedOrder.push_back(path);
            if (format == TTileFormat::Raw) {
                const TImageShape opened = OpenImageSource(path)->Shape();
                EXPECT_EQ(opened.Width, shape.Width) << path;
                EXPECT_EQ(opened.Height, shape.Height) << path;
                EXPECT_EQ(opened.Bits, shape.Bits) << path;
            }
            const std::optional<std::vector<std::uint8_t>> read = pixelsOf(path, tile);
            if (!read) continue;
            EXPECT_EQ(FirstDifference(*read, RawRectangle(whole, c.Width, pixelBytes, tile.Left, tile.Top,
                                                          tile.Width, tile.Height)),
                      "")
                << path;
        }
    EXPECT_EQ(result.Files, expectedOrder);
    return result.Files;
}

std::optional<std::vector<std::uint8_t>> RawPixels(const std::string& path, const TExpectedTile&)
{
    return ReadAll(path);
}

} // namespace

TEST(TileGrid, OverlappingTilesHoldTheirPartAndTheOverlapClippedAtTheEdges)
{
    struct TCase {
        std::uint64_t ImageWidth, ImageHeight;
        std::uint32_t TileWidth, TileHeight, Overlap;
        std::uint64_t Column, Row;
        std::uint64_t Left, Top, Width, Height;
        const char* Name;
    };
    const TCase cases[] = {
        // 37 x 23 in tiles of 10 x 7 overlapping 3: 4 x 4 tiles.
        {37, 23, 10, 7, 3, 1, 1, 0, 0, 13, 10, "p_13X10_x1y1_o3"},    // top-left corner
        {37, 23, 10, 7, 3, 2, 1, 7, 0, 16, 10, "p_16X10_x2y1_o3"},    // top edge
        {37, 23, 10, 7, 3, 4, 1, 27, 0, 10, 10, "p_10X10_x4y1_o3"},   // top-right corner, a narrower last column
        {37, 23, 10, 7, 3, 1, 2, 0, 4, 13, 13, "p_13X13_x1y2_o3"},    // left edge
        {37, 23, 10, 7, 3, 3, 2, 17, 4, 16, 13, "p_16X13_x3y2_o3"},   // inside
        {37, 23, 10, 7, 3, 2, 3, 7, 11, 16, 12, "p_16X12_x2y3_o3"},   // its margin below clipped by the last row
        {37, 23, 10, 7, 3, 4, 4, 27, 18, 10, 5, "p_10X5_x4y4_o3"},    // bottom-right corner, a lower last row
        // The last column (7 pixels) narrower than twice the overlap, the
        // last row (3 pixels) lower than the overlap.
        {37, 23, 10, 10, 8, 2, 2, 2, 2, 26, 21, "p_26X21_x2y2_o8"},
        {37, 23, 10, 10, 8, 4, 3, 22, 12, 15, 11, "p_15X11_x4y3_o8"},
        // One tile: no neighbour, no margin, but the name says the overlap.
        {5, 4, 10, 10, 9, 1, 1, 0, 0, 5, 4, "p_5X4_x1y1_o9"},
        // Without an overlap, the plain names and parts.
        {37, 23, 10, 7, 0, 4, 4, 30, 21, 7, 2, "p_7X2_x4y4"},
        // Wider than 65535 pixels.
        {200000, 3, 65535, 65535, 65534, 2, 1, 1, 0, 196603, 3, "p_196603X3_x2y1_o65534"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TTileGrid grid = MakeTileGrid(c.ImageWidth, c.ImageHeight, c.TileWidth, c.TileHeight, c.Overlap);
        EXPECT_EQ(grid.FileLeftOf(c.Column), c.Left);
        EXPECT_EQ(grid.FileTopOf(c.Row), c.Top);
        EXPECT_EQ(grid.FileWidthOf(c.Column), c.Width);
        EXPECT_EQ(grid.FileHeightOf(c.Row), c.Height);
        EXPECT_EQ(TileName("p_", grid, c.Column, c.Row), c.Name);
        // The own parts, and so the grid, are those of no overlap.
        const TTileGrid plain = MakeTileGrid(c.ImageWidth, c.ImageHeight, c.TileWidth, c.TileHeight);
        EXPECT_EQ(grid.Across, plain.Across);
        EXPECT_EQ(grid.Down, plain.Down);
        EXPECT_EQ(grid.TileWidthOf(c.Column), plain.TileWidthOf(c.Column));
        EXPECT_EQ(grid.TileHeightOf(c.Row), plain.TileHeightOf(c.Row));
    }
    EXPECT_THROW(MakeTileGrid(100, 100, 10, 20, 10), std::invalid_argument);
    EXPECT_THROW(MakeTileGrid(100, 100, 20, 10, 10), std::invalid_argument);
    EXPECT_NO_THROW(MakeTileGrid(100, 100, 10, 10, 9));
}

TEST(TileGrid, AnOverlappingTilesNameGivesItsFilesSize)
{
    EXPECT_EQ(TileStem("/d/scan_", 516, 408, 3, 2, 8), "/d/scan_516X408_x3y2_o8");
    EXPECT_EQ(TileStem("/d/scan_", 500, 400, 3, 2, 0), "/d/scan_500X400_x3y2");
    struct TCase {
        const char* Stem;
        std::uint64_t Width, Height;  // 0 x 0: no size
    };
    const TCase cases[] = {
        {"scan_516X408_x3y2_o8", 516, 408},
        {"scan_516X408_x3y2_o", 0, 0},      // no number after "_o"
        {"scan_516X408_o8", 0, 0},          // an overlap without a place
        {"scan_516X408_x3y2o8", 0, 0},      // no "_" before the "o"
        {"scan_500X400_x3y2", 500, 400},
        {"scan_500X400", 500, 400},
        // A region's name: its own size before its place in the picture.
        {"scan_320X220_at_440_290", 320, 220},
        {"scan_1200X800_320X220_at_0_0", 320, 220},
        {"scan_320X220_at_440", 0, 0},      // one number after "_at_"
        {"scan_320X220_at__290", 0, 0},     // an empty one
        {"scan_320X220at_440_290", 0, 0},   // no "_" before "at"
    };
    for (const TCase& c : cases) {
        const auto size = SizeOfImageOrTileStem(c.Stem);
        if (c.Width == 0) {
            EXPECT_FALSE(size) << c.Stem;
        } else {
            ASSERT_TRUE(size) << c.Stem;
            EXPECT_EQ(*size, (TSizeInName{c.Width, c.Height})) << c.Stem;
        }
    }
}

TEST(CheckTileOverlap, AcceptsLessThanBothSidesOfTheTile)
{
    const TTileSizeCheck size = CheckTileSize("10", "20");
    ASSERT_TRUE(size.Ok());
    struct TCase {
        std::int64_t Overlap;
        bool Accepted;
    };
    for (const TCase c : {TCase{0, true}, TCase{9, true}, TCase{10, false}, TCase{19, false}, TCase{-1, false}}) {
        const TTileOverlapCheck check = CheckTileOverlap(c.Overlap, size);
        EXPECT_EQ(check.Ok(), c.Accepted) << c.Overlap;
        EXPECT_EQ(check.Overlap, c.Accepted ? c.Overlap : 0) << c.Overlap;
    }
    EXPECT_EQ(CheckTileOverlap(10, size).Message,
              "The overlap (10 pixels) must be less than the tile's width and height (10 x 20)!");
    EXPECT_EQ(CheckTileOverlap(20, CheckTileSize("30", "20")).Message,
              "The overlap (20 pixels) must be less than the tile's width and height (30 x 20)!");
    EXPECT_EQ(CheckTileOverlap(-1, size).Message, "The overlap must be 0 or more pixels!");
}

TEST(SplitIntoTiles, OverlappingRawTilesAreTheirRectanglesOfTheImageWithAnyNumberOfWorkers)
{
    const TOverlapCase cases[] = {
        {37, 23, 8, 10, 7, 3},
        {37, 23, 16, 10, 10, 8, 8 * 13},  // last column narrower than 2N, last row lower than N; tiny blocks
        {5, 4, 8, 10, 10, 9},             // one tile
        {40, 40, 8, 4, 4, 3, 96},         // tiles narrower than 2N: a pixel in three columns and three tile rows
        {200, 3, 16, 64, 2, 1, 8 * 150},  // blocks end in the middle of rows and tile columns
        {1000, 300, 8, 300, 70, 40},      // pieces read ahead while the shared rows are read again
        {7, 40, 8, 1, 7, 0, 8 * 13},      // no overlap: the plain tiles
    };
    for (const unsigned threads : {1u, 2u, 7u}) {
        TSharedPoolSize pool(threads);
        for (const TOverlapCase& c : cases) {
            SCOPED_TRACE(CaseText(c) + ", " + std::to_string(threads) + " workers");
            TTempDir dir;
            const std::string kro = dir / "img.kro";
            const auto pixels = PatternPixels(c.Width, c.Height, c.Bits);
            WriteKro(kro, c.Width, c.Height, c.Bits, pixels);
            const std::vector<std::string> files =
                ExpectOverlappingTiles(dir, kro, "KRO", ExpectedRaw(pixels, c.Bits), c, TTileFormat::Raw, RawPixels);
            std::set<std::string> names{"img.kro"};
            for (const std::string& file : files) names.insert(std::filesystem::path(file).filename().string());
            EXPECT_EQ(FolderNames(dir.Path()), names);  // nothing else left behind
        }
        ASSERT_TRUE(PoolGoesIdle());
    }
}

TEST(SplitIntoTiles, OverlappingTilesOfEveryKindOfInput)
{
    // Each input is made by a writer of its own (psd-tools, tifffile) from
    // the same picture; a compressed TIFF in tiles of 16 x 16 is decoded
    // band by band, as a PSD's rows are, both as the file is read and for
    // the rows read again.
    for (const std::uint32_t bits : {8u, 16u}) {
        const TOverlapCase c{37, 23, bits, 16, 10, 5};
        SCOPED_TRACE(CaseText(c));
        TTempDir dir;
        const auto whole = ExpectedRaw(PatternPixels(c.Width, c.Height, bits), bits);
        const std::string raw = dir / "img_37X23.raw";
        WriteAll(raw, whole);
        const std::string psd = dir / "img.psd";
        WritePsdFromRaw(whole, bits, 1, c.Width, c.Height, psd);
        const std::string tiff = Tifffile(dir, whole, c.Width, c.Height, bits);
        for (const std::string& input : {raw, psd, tiff}) {
            SCOPED_TRACE(input);
            const std::string kind = OpenImageSource(input)->Kind();
            const std::vector<std::string> files =
                ExpectOverlappingTiles(dir, input, kind, whole, c, TTileFormat::Raw, RawPixels);
            for (const std::string& file : files) std::filesystem::remove(file);
        }
    }
}

TEST(SplitIntoTiles, OverlappingPhotoshopTilesReadBackWithPsdTools)
{
    const TOverlapCase cases[] = {
        {37, 23, 8, 16, 10, 5},
        {37, 23, 16, 10, 10, 8, 8 * 13},
    };
    for (const TOverlapCase& c : cases) {
        SCOPED_TRACE(CaseText(c));
        const auto pixels = PatternPixels(c.Width, c.Height, c.Bits);
        const auto whole = ExpectedRaw(pixels, c.Bits);
        // psd-tools reads the tiles of one worker; those of more workers
        // are the same files, byte for byte.
        std::vector<std::vector<std::uint8_t>> firstFiles;
        for (const unsigned threads : {1u, 2u, 7u}) {
            SCOPED_TRACE(std::to_string(threads) + " workers");
            TSharedPoolSize pool(threads);
            TTempDir dir;
            const std::string kro = dir / "img.kro";
            WriteKro(kro, c.Width, c.Height, c.Bits, pixels);
            const std::vector<std::string> files = ExpectOverlappingTiles(
                dir, kro, "KRO", whole, c, TTileFormat::Psd,
                [&](const std::string& path,
                    const TExpectedTile& tile) -> std::optional<std::vector<std::uint8_t>> {
                    if (threads > 1) return std::nullopt;  // compared with the files of one worker below
                    const TDecodedPsd decoded = DecodeWithPsdTools(path);
                    EXPECT_EQ(decoded.Description, ExpectedPsdDescription(std::uint32_t(tile.Width),
                                                                          std::uint32_t(tile.Height), c.Bits, true))
                        << path;
                    return decoded.Samples;
                });
            ASSERT_TRUE(PoolGoesIdle());
            for (std::size_t n = 0; n < files.size(); ++n) {
                if (threads == 1) {
                    firstFiles.push_back(ReadAll(files[n]));
                } else if (n < firstFiles.size()) {
                    EXPECT_EQ(FirstDifference(ReadAll(files[n]), firstFiles[n]), "") << files[n];
                }
            }
            EXPECT_EQ(files.size(), firstFiles.size());
        }
    }
}

TEST(SplitIntoTiles, ACutFileKeepsTheOverlappingTileRowsItHoldsWhole)
{
    TTempDir dir;
    const std::string kro = dir / "img.kro";
    const auto pixels = PatternPixels(20, 30, 8);
    const auto whole = ExpectedRaw(pixels, 8);
    // 15 complete rows of 30: tile row 1 (rows 0 to 11 with its margin) is
    // whole, tile row 2 (rows 8 to 21) is cut short.
    WriteKro(kro, 20, 30, 8, std::vector<std::uint8_t>(pixels.begin(), pixels.begin() + 15 * 20 * 4));
    TTileJobWithBlock run(kro, 20, 30, 8, 10, 10, 8 * 20);
    run.Job.Overlap = 2;
    TRecordingFrontEnd frontEnd;
    const TTiling result = RunTiling(run.Job, frontEnd);

    EXPECT_FALSE(result.Completed);
    ASSERT_EQ(frontEnd.Messages.size(), 1u);
    EXPECT_EQ(frontEnd.Messages[0], "The file \"" + kro +
                                        "\" is truncated: only 15 of the image's 30 rows are present.\n"
                                        "The incomplete tiles of tile row 2 were removed.");
    EXPECT_EQ(result.Files, (std::vector<std::string>{dir / "img_12X12_x1y1_o2.raw", dir / "img_12X12_x2y1_o2.raw"}));
    EXPECT_EQ(FirstDifference(ReadAll(dir / "img_12X12_x2y1_o2.raw"), RawRectangle(whole, 20, 3, 8, 0, 12, 12)), "");
    EXPECT_EQ(FolderNames(dir.Path()),
              (std::set<std::string>{"img.kro", "img_12X12_x1y1_o2.raw", "img_12X12_x2y1_o2.raw"}));
}

TEST(SplitIntoTiles, AnOverlappingPhotoshopTileThatCannotBeWrittenIsReadAgainWithItsMargins)
{
    // 4096 x 3 pixels that RLE cannot pack, in tiles of 4096 x 2 overlapping
    // 1: x1y1 holds rows 0 to 2 (9 pages of a disk as RAW, 10 as PSD), x1y2
    // rows 1 and 2 (6 as RAW, 7 as PSD). With 16 pages free, x1y2's
    // Photoshop file fails and its RAW tile is read again from the KRO
    // file, margin included.
    const std::uint64_t page = std::uint64_t(::sysconf(_SC_PAGESIZE));
    ASSERT_EQ(page, 4096u) << "the sizes here are made for pages of 4 KiB";
    const auto pixels = TestImage(4096, 3, 4);
    const auto whole = ExpectedRaw(pixels, 8);
    TTempDir kroDir;
    WriteKro(kroDir / "m.kro", 4096, 3, 8, pixels);
    for (const unsigned threads : {1u, 2u, 7u}) {
        SCOPED_TRACE(std::to_string(threads) + " workers");
        TSharedPoolSize pool(threads);
        OnSmallDisk(256 * 1024, [&](const std::string& folder) {
            const std::string kro = folder + "/m.kro";
            std::filesystem::create_symlink(kroDir / "m.kro", kro);
            FillDiskLeaving(folder, 16 * page);
            TTileJobWithBlock run(kro, 4096, 3, 8, 4096, 2);
            run.Job.Overlap = 1;
            run.Job.Format = TTileFormat::Psd;
            TRecordingFrontEnd frontEnd;
            const TTiling result = RunTiling(run.Job, frontEnd);

            EXPECT_FALSE(result.Succeeded());
            ASSERT_EQ(frontEnd.Messages.size(), 1u);
            EXPECT_TRUE(frontEnd.Messages[0].starts_with(
                "1 tile could not be converted to PSD and was kept as RAW:\nX=1 Y=2: "))
                << frontEnd.Messages[0];
            EXPECT_EQ(result.Files, (std::vector<std::string>{folder + "/m_4096X3_x1y1_o1.psd",
                                                              folder + "/m_4096X2_x1y2_o1.raw"}));
            EXPECT_EQ(FirstDifference(ReadAll(folder + "/m_4096X2_x1y2_o1.raw"),
                                      RawRectangle(whole, 4096, 3, 0, 1, 4096, 2)),
                      "");
            EXPECT_EQ(FirstDifference(DecodeWithPsdTools(folder + "/m_4096X3_x1y1_o1.psd").Samples,
                                      RawRectangle(whole, 4096, 3, 0, 0, 4096, 3)),
                      "");
        });
        ASSERT_TRUE(PoolGoesIdle());
    }
}
