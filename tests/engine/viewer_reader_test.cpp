// The viewer's reading on its own: the overviews, an area, a pixel, each
// piece where it belongs; its tasks on the worker pool.
#include "viewer/viewer_reader.hpp"

#include "preview/overview_size.hpp"
#include "pyramid/pyramid_writer.hpp"
#include "run_program.hpp"
#include "shared_pool_size.hpp"
#include "test_files.hpp"

#include <cstring>

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace {

// Takes pieces until the reader has read everything asked for.
TViewerReader::TResults ReadAll(TViewerReader& reader)
{
    TViewerReader::TResults all;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        auto results = reader.Take();
        for (auto& piece : results.Pieces) all.Pieces.push_back(std::move(piece));
        if (results.Pixel) all.Pixel = results.Pixel;
        all.Error = results.Error;
        all.Idle = results.Idle;
        if ((results.Idle && all.Pixel) || std::chrono::steady_clock::now() > end) return all;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}


} // namespace

TEST(ViewerReader, ReadsTheOverviewsAnAreaAndAPixel)
{
    TTempDir dir;
    const std::string kro = dir / "halves.kro";
    // Red left of x = 500, blue from there on.
    WriteKro(kro, 1000, 600, 16, KroPixels(1000, 600, 16, [](std::uint32_t x, std::uint32_t) {
                 return x < 500 ? std::array<std::uint32_t, 3>{0xFF00, 0, 0} : std::array<std::uint32_t, 3>{0, 0, 0xFF00};
             }));
    TKroHeader header = CheckKroHeader(kro).Header;
    TViewerReader reader(kro, header, [] {});
    reader.RequestArea({490, 100, 20, 3, 1});
    reader.RequestPixel(700, 10);
    const TViewerReader::TResults results = ReadAll(reader);
    EXPECT_EQ(results.Error, "");
    ASSERT_TRUE(results.Pixel);
    EXPECT_EQ(results.Pixel->Red, 0u);
    EXPECT_EQ(results.Pixel->Blue, 0xFF00u);
    EXPECT_EQ(results.Pixel->Bits, 16u);
    EXPECT_TRUE(results.Pixel->InFile);

    std::uint64_t coarseRows = 0, averagedRows = 0, areaRows = 0;
    for (const TViewPiece& piece : results.Pieces) {
        ASSERT_EQ(piece.Pixels.size(), piece.Area.Columns * piece.Rows);
        auto at = [&](std::uint64_t column) { return piece.Pixels[column]; };
        if (!piece.Overview) {
            // The area: exact pixels 490..509, the border between 499 and 500.
            EXPECT_EQ(piece.SampleWidth, 1.0);
            EXPECT_EQ(at(9), 0xFF0000u);
            EXPECT_EQ(at(10), 0x0000FFu);
            areaRows += piece.Rows;
        } else if (piece.Area.Step > 1) {
            // Every 16th pixel: sample 31 is pixel 496, sample 32 pixel 512.
            EXPECT_EQ(piece.Area, (TSampleArea{0, 0, 63, 38, 16}));
            EXPECT_EQ(at(31), 0xFF0000u);
            EXPECT_EQ(at(32), 0x0000FFu);
            coarseRows += piece.Rows;
        } else {
            // The preview's averaged overview, 512 x 307: column 255 averages
            // pixel 499, column 256 pixels 500 and 501.
            EXPECT_EQ(piece.Area, (TSampleArea{0, 0, 512, 307, 1}));
            EXPECT_DOUBLE_EQ(piece.SampleWidth, 1000.0 / 512);
            EXPECT_DOUBLE_EQ(piece.SampleHeight, 600.0 / 307);
            EXPECT_EQ(at(255), 0xFF0000u);
            EXPECT_EQ(at(256), 0x0000FFu);
            averagedRows += piece.Rows;
        }
    }
    EXPECT_EQ(coarseRows, 38u);
    EXPECT_EQ(averagedRows, 307u);
    EXPECT_EQ(areaRows, 3u);
}

TEST(ViewerReader, APixelOutsideThePictureIsNoRequestAndReadingGoesOn)
{
    TTempDir dir;
    const std::string kro = dir / "small.kro";
    WriteKro(kro, 40, 30, 8, KroPixels(40, 30, 8, [](std::uint32_t x, std::uint32_t y) {
                 return std::array<std::uint32_t, 3>{x, y, 7};
             }));
    TKroHeader header = CheckKroHeader(kro).Header;
    TViewerReader reader(kro, header, [] {});
    const std::pair<std::uint64_t, std::uint64_t> outside[] = {{40, 0}, {0, 30}, {UINT64_MAX, UINT64_MAX}};
    std::uint32_t y = 0;
    for (const auto& [badX, badY] : outside) {
        // The bad request alone first, until the reader has nothing to do.
        reader.RequestPixel(badX, badY);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!reader.Take().Idle && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        reader.RequestPixel(39, ++y);
        const TViewerReader::TResults results = ReadAll(reader);
        EXPECT_EQ(results.Error, "") << badX << ", " << badY;
        ASSERT_TRUE(results.Pixel) << badX << ", " << badY;
        EXPECT_EQ(results.Pixel->Red, 39u);
        EXPECT_EQ(results.Pixel->Green, y);
    }
}

// A viewer open with nothing left to read holds no worker of the pool: no
// task of it is queued or running; a new request starts the reading again.
TEST(ViewerReader, HoldsNoWorkerWhileIdleAndReadsAgainWhenAsked)
{
    const TSharedPoolSize pool(2);
    TTempDir dir;
    const std::string kro = dir / "grey.kro";
    WriteKro(kro, 1000, 600, 8, KroPixels(1000, 600, 8, [](std::uint32_t x, std::uint32_t y) {
                 return std::array<std::uint32_t, 3>{x % 256, y % 256, 9};
             }));
    TViewerReader reader(kro, CheckKroHeader(kro).Header, [] {});
    reader.RequestPixel(1, 2);
    ASSERT_TRUE(ReadAll(reader).Idle);
    ASSERT_TRUE(PoolGoesIdle());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(TWorkerPool::Shared().TasksUnderWay(), 0u) << "a task of the idle reader came back";

    const std::uint64_t request = reader.RequestArea({700, 300, 4, 2, 1});
    reader.RequestPixel(300, 20);
    const TViewerReader::TResults results = ReadAll(reader);
    EXPECT_EQ(results.Error, "");
    ASSERT_TRUE(results.Pixel);
    EXPECT_EQ(results.Pixel->Red, 300u % 256);
    EXPECT_EQ(results.Pixel->Green, 20u);
    std::uint64_t areaRows = 0;
    for (const TViewPiece& piece : results.Pieces) {
        if (piece.Request != request) continue;
        areaRows += piece.Rows;
        EXPECT_EQ(piece.Pixels[0] >> 16, (700u + 0) % 256);
    }
    EXPECT_EQ(areaRows, 2u);
}

// A conversion on the window's thread encodes its tiles on the pool while
// the viewer reads from it: with one worker, the two take their turns on it
// and both go on to their ends.
TEST(ViewerReader, ReadsWhileAPyramidIsEncodedOnAPoolOfOneWorker)
{
    const TSharedPoolSize pool(1);
    TTempDir dir;
    // Large enough for the averaged overview, read in many bands.
    const std::string kro = dir / "wide.kro";
    WriteSparseKro(kro, 8000, 6000, 8, std::uint64_t(8000) * 6000 * 4);
    TViewerReader reader(kro, CheckKroHeader(kro).Header, [] {});
    reader.RequestArea({100, 100, 300, 200, 1});
    reader.RequestPixel(5, 5);

    struct TCountingSink : TPyramidSink {
        void AddFile(const std::string&, std::span<const std::uint8_t>) override { ++Files; }
        std::vector<std::string> Commit() override { return {}; }
        std::uint64_t Files = 0;
    } sink;
    const TPyramidGeometry geometry(TPyramidLayout::DeepZoom, 3000, 2000, 254, 1);
    TPyramidWriter writer(geometry, "", "tiles", TTileSuffix::Png, 75, sink, 3);
    TViewerReader::TResults read;
    const auto takeRead = [&] {
        auto results = reader.Take();
        for (auto& piece : results.Pieces) read.Pieces.push_back(std::move(piece));
        if (results.Pixel) read.Pixel = results.Pixel;
        read.Error = results.Error;
        read.Idle = results.Idle;
    };
    for (std::uint32_t row = 0; row < 2000; ++row) {
        std::uint8_t* pixels = writer.NextRow();
        for (std::uint32_t x = 0; x < 3000; ++x) std::memset(pixels + 3 * x, int((x + row) % 251), 3);
        writer.RowDone();
        if (row == 1000) {
            // Half way, with bands of tiles on the pool: the viewer's
            // reading goes on meanwhile. The limit only ends a test that
            // hangs.
            const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            while (read.Pieces.empty() && std::chrono::steady_clock::now() < end) {
                takeRead();
                writer.WriteFinished();
                std::this_thread::yield();
            }
            EXPECT_FALSE(read.Pieces.empty()) << "nothing was read while the tiles were encoded";
        }
    }
    writer.Finish();
    EXPECT_EQ(writer.MissingTiles(), "");
    EXPECT_EQ(sink.Files, geometry.TileCount());

    reader.RequestPixel(6, 6);
    const TViewerReader::TResults rest = ReadAll(reader);
    for (const TViewPiece& piece : rest.Pieces) read.Pieces.push_back(piece);
    EXPECT_EQ(rest.Error, "");
    EXPECT_TRUE(rest.Idle);
    std::uint64_t averagedRows = 0;
    for (const TViewPiece& piece : read.Pieces)
        if (piece.Overview && piece.Area.Step == 1) averagedRows += piece.Rows;
    EXPECT_EQ(averagedRows, FitOverviewSize(8000, 6000, TViewerReader::FineOverviewSide).Height);
}

TEST(ViewerReader, ATiledBigTiffShowsItsFirstScreenTheRightWayRound)
{
    // Samples of a tiled deflate BigTIFF from tifffile, in a view of 400 x
    // 300 pixels fitted as the window opens it: the coarse overview and the
    // area in view hold the file's pixels at their places, top row first.
    TTempDir dir;
    const std::uint32_t width = 1000, height = 700;
    const std::vector<std::uint8_t> samples = TestImage(width, height, 3, 29);
    WriteAll(dir / "samples", samples);
    const std::string path = dir / "tiled.tif";
    const TProgramRun run =
        RunProgram("/usr/bin/python3", {TESSARAN_TIFF_FIXTURE, dir / "samples", path, std::to_string(width),
                                        std::to_string(height), "3", "8", "tile=64x64", "compression=zlib",
                                        "bigtiff=1"});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    TViewGeometry geometry;
    geometry.SetImage(width, height);
    geometry.SetViewSize(400, 300);
    geometry.Fit();
    const TSampleArea area = geometry.VisibleSamples();
    ASSERT_GT(area.Step, 1u);
    TKroHeader header{};
    header.Width = width;
    header.Height = height;
    header.Bits = 8;
    for (const unsigned threads : {1u, 2u, 7u}) {
        SCOPED_TRACE(std::to_string(threads) + " workers");
        TSharedPoolSize pool(threads);
        {
            TViewerReader reader(path, header, [] {});
            const std::uint64_t request = reader.RequestArea(area);
            reader.RequestPixel(0, 0);
            const TViewerReader::TResults results = ReadAll(reader);
            ASSERT_EQ(results.Error, "");
            std::uint64_t areaRows = 0, coarseRows = 0;
            for (const TViewPiece& piece : results.Pieces) {
                if (piece.Overview && piece.Area.Step == 1) continue;  // averaged: its own tests
                EXPECT_TRUE(piece.Overview || piece.Request == request);
                (piece.Overview ? coarseRows : areaRows) += piece.Rows;
                for (std::uint64_t r = 0; r < piece.Rows; ++r)
                    for (std::uint64_t c = 0; c < piece.Area.Columns; ++c) {
                        const std::uint64_t x = piece.Area.Left + c * piece.Area.Step;
                        const std::uint64_t y = piece.Area.Top + (piece.FirstRow + r) * piece.Area.Step;
                        const std::uint8_t* pixel = &samples[(y * width + x) * 3];
                        const std::uint32_t expected = std::uint32_t(pixel[0]) << 16 | pixel[1] << 8 | pixel[2];
                        ASSERT_EQ(piece.Pixels[r * piece.Area.Columns + c], expected) << "at " << x << ", " << y;
                    }
            }
            EXPECT_EQ(areaRows, area.Rows);
            EXPECT_EQ(coarseRows, TViewerReader::OverviewArea(width, height, TViewerReader::CoarseOverviewSide).Rows);
        }
        EXPECT_TRUE(PoolGoesIdle());
    }
}
