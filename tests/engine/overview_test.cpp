// The overview of a KRO image: its size, its pixels against the plain rule
// it follows, the rows it reads, and stopping it.
#include "recording_front_end.hpp"
#include "shared_pool_size.hpp"
#include "test_files.hpp"

#include "kro/kro_header.hpp"
#include "kro/kro_image_source.hpp"
#include "preview/overview_sampler.hpp"
#include "preview/overview_size.hpp"
#include "preview/tile_grid_lines.hpp"
#include "run_program.hpp"
#include "tiff/tiff_image_source.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <thread>

namespace {

// ceil(index x whole / parts), in plain 64 bits (the test's sizes are small).
std::uint64_t Start(std::uint64_t index, std::uint64_t whole, std::uint64_t parts)
{
    return (index * whole + parts - 1) / parts;
}

// The overview by its rule, from the KRO bytes themselves: output row y takes
// every row of its band when the image has fewer than 2 h rows, else the rows
// at a quarter and three quarters of it; output column x is the mean of its
// band of columns in those rows. 8 bits: the mean rounded; 16 bits: the high
// byte (stored first in a KRO file) of the mean.
std::vector<std::uint8_t> ExpectedOverview(const std::vector<std::uint8_t>& kro, std::uint32_t width,
                                           std::uint32_t height, std::uint32_t bits, std::uint32_t w,
                                           std::uint32_t h)
{
    const std::size_t sampleBytes = bits / 8;
    std::vector<std::uint8_t> out;
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint64_t first = Start(y, height, h), end = Start(y + 1, height, h);
        std::vector<std::uint64_t> rows;
        if (height < 2 * h) {
            for (std::uint64_t row = first; row < end; ++row) rows.push_back(row);
        } else {
            rows = {first + (end - first) / 4, first + (end - first) * 3 / 4};
        }
        for (std::uint32_t x = 0; x < w; ++x)
            for (std::uint32_t c = 0; c < 3; ++c) {
                std::uint64_t sum = 0, count = 0;
                for (std::uint64_t row : rows)
                    for (std::uint64_t column = Start(x, width, w); column < Start(x + 1, width, w); ++column) {
                        const std::size_t at = ((row * width + column) * 4 + c) * sampleBytes;
                        sum += sampleBytes == 1 ? kro[at] : std::uint32_t(kro[at] << 8 | kro[at + 1]);
                        ++count;
                    }
                out.push_back(std::uint8_t(sampleBytes == 1 ? (sum + count / 2) / count : sum / count / 256));
            }
    }
    return out;
}

// Bytes this process has read through system calls so far.
std::uint64_t BytesReadByThisProcess()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    ADD_FAILURE() << "no rchar in /proc/self/io";
    return 0;
}


// An 8-bit RGB strip TIFF of `width` x `height` pattern pixels, a row a
// strip, as tifffile writes it; returns the pixels with a fourth (unused)
// sample each, as ExpectedOverview takes them.
std::vector<std::uint8_t> WriteStripTiff(const TTempDir& dir, const std::string& path, std::uint32_t width,
                                         std::uint32_t height)
{
    const auto kro = PatternPixels(width, height, 8);
    std::vector<std::uint8_t> rgb;
    for (std::size_t at = 0; at < kro.size(); at += 4) rgb.insert(rgb.end(), kro.begin() + at, kro.begin() + at + 3);
    WriteAll(dir / "samples", rgb);
    const TProgramRun run = RunProgram("/usr/bin/python3", {TESSARAN_TIFF_FIXTURE, dir / "samples", path,
                                                            std::to_string(width), std::to_string(height), "3",
                                                            "8", "rowsperstrip=1"});
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    return kro;
}

} // namespace

TEST(OverviewSize, FitsTheLongerSideAndNeverEnlarges)
{
    struct TCase {
        std::uint64_t Width, Height;
        std::uint32_t LongSide, ExpectedWidth, ExpectedHeight;
    };
    const TCase cases[] = {
        {3000, 1000, 1024, 1024, 341},  // 341.33
        {1000, 3000, 100, 33, 100},     // 33.3
        {3000, 2000, 1024, 1024, 683},  // 682.67 rounds up
        {2048, 1024, 1024, 1024, 512},
        {65536, 1, 1024, 1024, 1},      // a share below half a pixel is still 1
        {1, 65536, 1024, 1, 1024},
        {65536, 3, 1024, 1024, 1},
        {1025, 1025, 1024, 1024, 1024},
        {1, 1, 1024, 1, 1},             // smaller than asked: its own size
        {300, 200, 1024, 300, 200},
        {1024, 700, 1024, 1024, 700},   // exactly fits
        {1000, 999, 1, 1, 1},
        {4294967295u, 4294967295u, 8192, 8192, 8192},
        {4294967295u, 1, 8192, 8192, 1},
    };
    for (const TCase& test : cases) {
        const TOverviewSize size = FitOverviewSize(test.Width, test.Height, test.LongSide);
        EXPECT_EQ(size.Width, test.ExpectedWidth) << test.Width << " x " << test.Height << " in " << test.LongSide;
        EXPECT_EQ(size.Height, test.ExpectedHeight) << test.Width << " x " << test.Height << " in " << test.LongSide;
    }
}

TEST(OverviewSampler, EveryPixelIsTheMeanOfItsRowsAndColumns)
{
    struct TCase {
        std::uint32_t Width, Height, Bits, OutWidth, OutHeight;
    };
    const TCase cases[] = {
        {7, 5, 8, 3, 2},        // two rows of bands of 2 and 3
        {7, 5, 16, 3, 4},       // fewer rows than twice the output: all of them
        {100, 37, 8, 9, 6},
        {100, 37, 16, 9, 6},
        {100, 37, 8, 100, 37},  // its own size: the image itself
        {1, 1, 16, 1, 1},
        {5, 1, 8, 2, 1},
        {70001, 3, 16, 10, 1},  // rows read in several pieces, a column across two
        {70001, 2, 8, 3, 2},
        {300, 900, 8, 70, 300},  // rows enough for every worker to make some
        {300, 500, 16, 41, 300},
    };
    TTempDir dir;
    for (const unsigned threads : {1u, 2u, 7u})
    for (const TCase& test : cases) {
        SCOPED_TRACE(std::to_string(test.Width) + " x " + std::to_string(test.Height) + " at " +
                     std::to_string(test.Bits) + " bits to " + std::to_string(test.OutWidth) + " x " +
                     std::to_string(test.OutHeight) + ", " + std::to_string(threads) + " pool threads");
        const TSharedPoolSize pool(threads);
        const auto pixels = PatternPixels(test.Width, test.Height, test.Bits);
        WriteKro(dir / "p.kro", test.Width, test.Height, test.Bits, pixels);
        TKroImageSource source(dir / "p.kro", AcceptedKroHeader(test.Width, test.Height, test.Bits));
        TRecordingFrontEnd frontEnd;
        const TRgbImage overview = SampleOverview(source, test.OutWidth, test.OutHeight, frontEnd);
        EXPECT_EQ(overview.Width, test.OutWidth);
        EXPECT_EQ(overview.Height, test.OutHeight);
        EXPECT_EQ(FirstDifference(overview.Pixels, ExpectedOverview(pixels, test.Width, test.Height, test.Bits,
                                                                     test.OutWidth, test.OutHeight)),
                  "");
        EXPECT_EQ(frontEnd.EventRounds, int(test.OutHeight));
        EXPECT_EQ(frontEnd.LastProgressDone, test.OutHeight);
        EXPECT_EQ(frontEnd.LastProgressTotal, test.OutHeight);
    }
}

// Of a 1 GiB image, a 256 x 256 overview reads two whole rows per output
// row and nothing else: 32 MiB. With fewer rows than twice the output,
// every row once.
TEST(OverviewSampler, ReadsOnlyTheRowsItShows)
{
    struct TCase {
        std::uint32_t Width, Height, OutWidth, OutHeight;
        std::uint64_t RowsRead;
    };
    const TCase cases[] = {
        {16384, 16384, 256, 256, 512},
        {16384, 1000, 256, 600, 1000},
        {100000, 4000, 1024, 41, 82},  // rows of 400000 bytes, read in pieces
    };
    TTempDir dir;
    for (const TCase& test : cases) {
        SCOPED_TRACE(std::to_string(test.Width) + " x " + std::to_string(test.Height));
        WriteSparseKro(dir / "big.kro", test.Width, test.Height, 8, std::uint64_t(test.Width) * test.Height * 4);
        TKroImageSource source(dir / "big.kro", AcceptedKroHeader(test.Width, test.Height, 8));
        TOverviewSampler sampler(source, test.OutWidth, test.OutHeight);
        const std::uint64_t before = BytesReadByThisProcess();
        while (!sampler.Done()) sampler.SampleNextRow();
        const std::uint64_t read = BytesReadByThisProcess() - before;
        // The first look at /proc/self/io counts too: a few hundred bytes.
        EXPECT_GE(read, test.RowsRead * test.Width * 4);
        EXPECT_LE(read, test.RowsRead * test.Width * 4 + 4096);
    }
}

TEST(OverviewSampler, StopsBetweenRowsAndRefusesSizesItCannotShow)
{
    TTempDir dir;
    WriteKro(dir / "s.kro", 40, 40, 8, PatternPixels(40, 40, 8));
    TKroImageSource source(dir / "s.kro", AcceptedKroHeader(40, 40, 8));
    TRecordingFrontEnd frontEnd;
    frontEnd.OnEvents = [&] { frontEnd.Stop = frontEnd.EventRounds == 3; };
    EXPECT_THROW(SampleOverview(source, 10, 10, frontEnd), TOperationStopped);
    EXPECT_EQ(frontEnd.LastProgressDone, 2);  // two rows were done, the third not started

    for (const auto& [width, height] : {std::pair{0u, 10u}, {10u, 0u}, {41u, 10u}, {10u, 41u}})
        EXPECT_THROW(TOverviewSampler(source, width, height), std::invalid_argument) << width << " x " << height;
}

TEST(OverviewSampler, AFileCutShortIsToldByItsMissingRows)
{
    TTempDir dir;
    WriteKro(dir / "cut.kro", 4, 8, 8, PatternPixels(4, 5, 8));  // 3 of 8 rows missing
    TKroImageSource source(dir / "cut.kro", AcceptedKroHeader(4, 8, 8));
    TOverviewSampler sampler(source, 4, 8);
    for (int row = 0; row < 5; ++row) sampler.SampleNextRow();
    try {
        sampler.SampleNextRow();
        ADD_FAILURE() << "row 6 of a file of 5 rows was sampled";
    } catch (const TFileError& error) {
        EXPECT_EQ(std::string(error.what()), source.ShortFileText());
    }
}

TEST(TileGridLines, MarkTheOverviewPixelsWhereTilesMeet)
{
    struct TCase {
        std::uint64_t Width, Height;
        std::uint32_t TileWidth, TileHeight, OutWidth, OutHeight;
        std::vector<std::uint32_t> Columns, Rows;
    };
    const TCase cases[] = {
        {100, 60, 30, 25, 100, 60, {30, 60, 90}, {25, 50}},  // at the image's size
        {1000, 600, 300, 250, 100, 60, {30, 60, 90}, {25, 50}},
        {100, 60, 30, 25, 10, 6, {3, 6, 9}, {2, 5}},         // 2.5 and 5
        {100, 60, 50, 60, 7, 4, {3}, {}},                    // one tile row: no row lines
        {100, 60, 100, 100, 50, 30, {}, {}},                 // one tile: no lines
        {40, 1, 4, 1, 4, 1, {0, 1, 2, 3}, {}},               // tiles smaller than a pixel share lines
    };
    for (const TCase& test : cases) {
        const TTileGrid grid = MakeTileGrid(test.Width, test.Height, test.TileWidth, test.TileHeight);
        EXPECT_EQ(TileColumnLines(grid, test.OutWidth), test.Columns) << test.Width << " / " << test.TileWidth;
        EXPECT_EQ(TileRowLines(grid, test.OutHeight), test.Rows) << test.Height << " / " << test.TileHeight;
    }
}

TEST(TileGridLines, DrawContrastingLinesAndLeaveTheRestAlone)
{
    TRgbImage picture{4, 3, {}};
    for (int i = 0; i < 4 * 3; ++i) {
        const std::uint8_t shade = i % 2 == 0 ? 20 : 230;  // dark and light pixels in turn
        picture.Pixels.insert(picture.Pixels.end(), {shade, std::uint8_t(shade + 1), std::uint8_t(shade + 2)});
    }
    const TRgbImage before = picture;
    DrawTileGridLines(picture, MakeTileGrid(4, 3, 2, 2));  // a line at column 2 and at row 2
    for (std::uint32_t y = 0; y < 3; ++y)
        for (std::uint32_t x = 0; x < 4; ++x) {
            const std::uint8_t* was = before.PixelAt(x, y);
            const std::uint8_t* now = picture.PixelAt(x, y);
            if (x == 2 || y == 2) {
                const std::uint8_t line = was[0] < 128 ? 255 : 0;
                EXPECT_TRUE(now[0] == line && now[1] == line && now[2] == line) << x << ", " << y;
            } else {
                EXPECT_TRUE(std::equal(now, now + 3, was)) << x << ", " << y;
            }
        }
}

// With an overlap, the sides of each tile's file inside the image: the
// tiler's file rectangles, from the corner tiles to a last column or row
// narrower than the two margins, along either side of the image.
TEST(TileGridLines, OutlineEachOverlappingTilesFile)
{
    using TBorders = std::vector<TTileFileBorder>;
    struct TCase {
        std::uint64_t Side;
        std::uint32_t Tile, Overlap;
        TBorders Borders;
    };
    const TCase cases[] = {
        // files [0, 282), [218, 532), [468, 600)
        {600, 250, 32, {{218, true}, {282, false}, {468, true}, {532, false}}},
        // a last part of 40 pixels, less than 2 x 32: [0, 312), [248, 592), [528, 600)
        {600, 280, 32, {{248, true}, {312, false}, {528, true}, {592, false}}},
        // the last file reaches from its margin to the image's edge: [0, 90), [30, 100)
        {100, 60, 30, {{30, true}, {90, false}}},
        // parts twice the overlap: a file starts where the one before the last ends
        {100, 20, 10, {{10, true}, {30, true}, {30, false}, {50, true}, {50, false}, {70, true}, {70, false}, {90, false}}},
        {100, 100, 30, {}},  // one tile: nothing to outline but the image
        {600, 250, 0, {}},   // no overlap: the tile lines only
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(std::to_string(test.Side) + " / " + std::to_string(test.Tile) + " o" + std::to_string(test.Overlap));
        // The sides against the rectangles of the files, across and down.
        const TTileGrid across = MakeTileGrid(test.Side, 50, test.Tile, 50, test.Overlap);
        const TTileGrid down = MakeTileGrid(50, test.Side, 50, test.Tile, test.Overlap);
        EXPECT_EQ(TileFileColumnBorders(across), test.Borders);
        EXPECT_EQ(TileFileRowBorders(down), test.Borders);
        EXPECT_EQ(TileFileRowBorders(across), TBorders{});  // one tile row
        for (const TTileFileBorder& border : test.Borders) {
            bool found = false;
            for (std::uint64_t column = 1; column <= across.Across; ++column) {
                const std::uint64_t left = across.FileLeftOf(column), end = left + across.FileWidthOf(column);
                found = found || (border.Start ? left == border.Border : end == border.Border);
            }
            EXPECT_TRUE(found) << border.Border;
        }
    }

    // In the overview: the outermost pixels the files hold, each once, and
    // none where a tile line is.
    struct TLines {
        std::uint64_t Side;
        std::uint32_t Tile, Overlap, Out;
        std::vector<std::uint32_t> TileLines, FileLines;
    };
    const TLines lines[] = {
        {600, 250, 32, 600, {250, 500}, {218, 281, 468, 531}},
        {600, 250, 32, 60, {25, 50}, {21, 28, 46, 53}},
        {600, 280, 32, 600, {280, 560}, {248, 311, 528, 591}},
        {100, 20, 10, 10, {2, 4, 6, 8}, {1, 3, 5, 7}},  // the ends 29, 49, ... fall on tile lines
        {100, 20, 10, 100, {20, 40, 60, 80}, {10, 29, 30, 49, 50, 69, 70, 89}},
    };
    for (const TLines& test : lines) {
        SCOPED_TRACE(std::to_string(test.Side) + " / " + std::to_string(test.Tile) + " in " + std::to_string(test.Out));
        const TTileGrid across = MakeTileGrid(test.Side, 50, test.Tile, 50, test.Overlap);
        const TTileGrid down = MakeTileGrid(50, test.Side, 50, test.Tile, test.Overlap);
        EXPECT_EQ(TileColumnLines(across, test.Out), test.TileLines);
        EXPECT_EQ(TileFileColumnLines(across, test.Out), test.FileLines);
        EXPECT_EQ(TileFileRowLines(down, test.Out), test.FileLines);
        EXPECT_EQ(TileFileRowLines(across, 5), std::vector<std::uint32_t>{});
    }
}

// The files' sides are dashed, the tile lines whole, and where they cross
// the tile line wins; nothing else changes.
TEST(TileGridLines, DrawTheFilesSidesDashed)
{
    TRgbImage picture{12, 12, {}};
    for (int i = 0; i < 12 * 12; ++i) {
        const std::uint8_t shade = i % 3 == 0 ? 20 : 230;
        picture.Pixels.insert(picture.Pixels.end(), {shade, shade, shade});
    }
    const TRgbImage before = picture;
    // Tiles of 6 meet at 6; files [0, 8) and [4, 12): dashed sides at 4 and 7.
    DrawTileGridLines(picture, MakeTileGrid(12, 12, 6, 6, 2));
    const std::uint32_t dash = TTileGridLines::FileLineDash;
    for (std::uint32_t y = 0; y < 12; ++y)
        for (std::uint32_t x = 0; x < 12; ++x) {
            const std::uint8_t* was = before.PixelAt(x, y);
            const std::uint8_t* now = picture.PixelAt(x, y);
            const bool tileLine = x == 6 || y == 6;
            const bool dashed = ((x == 4 || x == 7) && y / dash % 2 == 0) || ((y == 4 || y == 7) && x / dash % 2 == 0);
            if (tileLine || dashed) {
                const std::uint8_t line = was[0] < 128 ? 255 : 0;
                EXPECT_TRUE(now[0] == line && now[1] == line && now[2] == line) << x << ", " << y;
            } else {
                EXPECT_TRUE(std::equal(now, now + 3, was)) << x << ", " << y;
            }
        }
}

// The pool's workers make rows ahead of their turn; a stop drops the
// sampler, and the worker reads a few rows more at most: nothing of it is
// left on the pool to read on in the background.
TEST(OverviewSampler, AStopEndsTheReadingOfEveryThread)
{
    TTempDir dir;
    WriteSparseKro(dir / "big.kro", 16384, 16384, 8, std::uint64_t(16384) * 16384 * 4);
    TKroImageSource source(dir / "big.kro", AcceptedKroHeader(16384, 16384, 8));
    const std::uint64_t outputRowBytes = 2 * 16384 * 4;
    for (const unsigned threads : {1u, 2u, 7u}) {
        SCOPED_TRACE(std::to_string(threads) + " pool threads");
        const TSharedPoolSize pool(threads);
        TRecordingFrontEnd frontEnd;
        frontEnd.OnEvents = [&] { frontEnd.Stop = frontEnd.EventRounds == 4; };
        const std::uint64_t before = BytesReadByThisProcess();
        EXPECT_THROW(SampleOverview(source, 256, 256, frontEnd), TOperationStopped);
        ASSERT_TRUE(PoolGoesIdle());
        const std::uint64_t read = BytesReadByThisProcess() - before;
        EXPECT_EQ(frontEnd.LastProgressDone, 3);
        EXPECT_GE(read, 3 * outputRowBytes);
        // The rows taken ahead of the owner's: four for each thread making
        // rows (up to two workers and the owner), and those under way.
        const std::uint64_t threadsMakingRows = std::min(threads, 2u) + 1;
        EXPECT_LE(read, (4 + 5 * threadsMakingRows) * outputRowBytes) << "of 256 rows";
    }
}

// A file cut short after 5 or 6 rows: the first missing row, whichever
// thread read it, is told at its turn and again when asked again; the rows
// before it are there.
TEST(OverviewSampler, AMissingRowIsToldAtItsTurnWhicheverThreadReadIt)
{
    TTempDir dir;
    for (const unsigned threads : {1u, 2u, 7u})
    for (const std::uint32_t rowsInFile : {5u, 6u}) {
        SCOPED_TRACE(std::to_string(rowsInFile) + " of 8 rows, " + std::to_string(threads) + " pool threads");
        const TSharedPoolSize pool(threads);
        const auto pixels = PatternPixels(4, rowsInFile, 16);
        WriteKro(dir / "cut.kro", 4, 8, 16, pixels);
        TKroImageSource source(dir / "cut.kro", AcceptedKroHeader(4, 8, 16));
        TOverviewSampler sampler(source, 4, 8);
        for (std::uint32_t row = 0; row < rowsInFile; ++row) sampler.SampleNextRow();
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                sampler.SampleNextRow();
                ADD_FAILURE() << "a missing row was sampled";
            } catch (const TFileError& error) {
                EXPECT_EQ(std::string(error.what()), source.ShortFileText());
            }
        }
        EXPECT_EQ(sampler.RowsDone(), rowsInFile);
        const std::vector<std::uint8_t> done(sampler.Image().Pixels.begin(),
                                             sampler.Image().Pixels.begin() + rowsInFile * 4 * 3);
        EXPECT_EQ(FirstDifference(done, ExpectedOverview(pixels, 4, rowsInFile, 16, 4, rowsInFile)), "");
    }
}

// The second thread reads through a handle of its own, opened by name: when
// the name stands for another file by then, or for none, this thread reads
// every row from its own handle, and the picture is the same.
TEST(OverviewSampler, ReadsOnlyTheFileItWasGivenWhenItsNameChanges)
{
    const auto pixels = PatternPixels(30, 20, 8);
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "name taken by another file" : "file removed");
        TTempDir dir;
        WriteKro(dir / "p.kro", 30, 20, 8, pixels);
        TKroImageSource source(dir / "p.kro", AcceptedKroHeader(30, 20, 8));
        std::filesystem::remove(dir / "p.kro");
        if (replaced) WriteKro(dir / "p.kro", 30, 20, 8, std::vector<std::uint8_t>(pixels.size(), 0xFF));
        TRecordingFrontEnd frontEnd;
        const TRgbImage overview = SampleOverview(source, 7, 6, frontEnd);
        EXPECT_EQ(FirstDifference(overview.Pixels, ExpectedOverview(pixels, 30, 20, 8, 7, 6)), "");
    }
}

// A TIFF, read by as many workers as the pool gives: the same picture as
// the rule's, and cut short, its first missing row told at its turn (and
// again), the rows before it whole.
TEST(OverviewSampler, ATiffsPictureAndItsMissingRowAreTheSameWithAnyWorkers)
{
    constexpr std::uint32_t Width = 90, Height = 400, OutWidth = 30, OutHeight = 100;
    TTempDir dir;
    const std::string path = dir / "strips.tif";
    const auto pixels = WriteStripTiff(dir, path, Width, Height);
    const std::string cutPath = dir / "cut.tif";
    auto cut = ReadAll(path);
    // tifffile puts the directory before the strips: the last 150 rows go.
    cut.resize(cut.size() - 150 * Width * 3);
    WriteAll(cutPath, cut);
    const auto expected = ExpectedOverview(pixels, Width, Height, 8, OutWidth, OutHeight);
    for (const unsigned threads : {1u, 2u, 7u}) {
        SCOPED_TRACE(std::to_string(threads) + " pool threads");
        const TSharedPoolSize pool(threads);
        {
            TTiffImageSource source(path);
            TRecordingFrontEnd frontEnd;
            EXPECT_EQ(FirstDifference(SampleOverview(source, OutWidth, OutHeight, frontEnd).Pixels, expected), "");
        }
        TTiffImageSource source(cutPath);
        ASSERT_EQ(source.RowsInFile(), Height - 150);
        // Band y holds rows 4y to 4y + 3 and reads 4y + 1 and 4y + 3: rows
        // from 250 on are missing, and band 62 is the first to read one.
        constexpr std::uint32_t FirstMissing = 62;
        TOverviewSampler sampler(source, OutWidth, OutHeight);
        for (std::uint32_t row = 0; row < FirstMissing; ++row) sampler.SampleNextRow();
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                sampler.SampleNextRow();
                ADD_FAILURE() << "a missing row was sampled";
            } catch (const TFileError& error) {
                EXPECT_EQ(std::string(error.what()), source.ShortFileText());
            }
        }
        EXPECT_EQ(sampler.RowsDone(), FirstMissing);
        const std::size_t doneBytes = std::size_t(FirstMissing) * OutWidth * 3;
        EXPECT_EQ(FirstDifference({sampler.Image().Pixels.begin(), sampler.Image().Pixels.begin() + doneBytes},
                                  {expected.begin(), expected.begin() + doneBytes}),
                  "");
    }
}
