// Photoshop tiles whose first rows packing cannot shrink (a photograph,
// noise) go on as literal rows, written in place by the workers; read back
// by psd-tools.
#include "core/worker_pool.hpp"
#include "psd/packbits.hpp"
#include "psd/psd_stream_writer.hpp"
#include "tiles/tile_format.hpp"
#include "tiles/tiler.hpp"

#include "psd_decode.hpp"
#include "recording_front_end.hpp"
#include "small_disk.hpp"
#include "test_files.hpp"
#include "tiling_job.hpp"
#include "tiling_run.hpp"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A block of the KRO file holds 32 rows of an 8-bit image (16 of a 16-bit
// one), so a tile of 96 rows comes in several blocks.
std::size_t BlockBytesFor(std::uint32_t width)
{
    return std::size_t{width} * 4 * 32;
}

// KRO pixels whose rows are noise where `noisy(y)` says, one flat grey
// elsewhere.
std::vector<std::uint8_t> KroPixels(std::uint32_t width, std::uint32_t height, std::uint32_t bits,
                                    const std::function<bool(std::uint32_t)>& noisy)
{
    const std::size_t rowBytes = std::size_t{width} * (bits / 2);
    std::vector<std::uint8_t> pixels = TestImage(width, height, bits / 2);
    for (std::uint32_t y = 0; y < height; ++y)
        if (!noisy(y)) std::fill_n(pixels.begin() + std::ptrdiff_t(y * rowBytes), rowBytes, std::uint8_t{0x80});
    return pixels;
}

std::string TileName(const std::string& stem, std::uint32_t w, std::uint32_t h, std::uint32_t column, std::uint32_t row,
                     const char* extension)
{
    return stem + "_" + std::to_string(w) + "X" + std::to_string(h) + "_x" + std::to_string(column) + "y" +
           std::to_string(row) + extension;
}

} // namespace

// Every tile's pixels come back exactly whichever way its rows went; a tile
// whose first block is noise takes the literal rows' size from there on (flat
// rows after it too), one whose first block packs stays packed.
TEST(PsdTileLiterals, TilesComeBackExactlyAndAreLiteralOnlyWhenTheirFirstRowsDoNotPack)
{
    constexpr std::uint32_t height = 200, tileHeight = 96;
    struct TCase {
        const char* What;
        std::uint32_t Bits;
        std::function<bool(std::uint32_t)> Noisy;  // by image row
        std::size_t Hold;                          // the hold budget, 0 as it is
        // Tiles of more than one block: at least the literal rows' size, less
        // (packed), or either (noise packs to about that size anyway).
        enum { LiteralSize, Smaller, AnySize } Size;
        std::uint32_t Width = 1024, TileWidth = 600;
    };
    const auto everywhere = [](std::uint32_t) { return true; };
    const auto noiseThenFlat = [](std::uint32_t y) { return y % tileHeight < 40; };
    const auto flatNoiseFlat = [](std::uint32_t y) { return y % tileHeight >= 40 && y % tileHeight < 56; };
    const TCase cases[] = {
        {"noise", 8, everywhere, 0, TCase::LiteralSize},
        {"noise, 16 bits", 16, everywhere, 0, TCase::LiteralSize},
        {"noise, then flat rows", 8, noiseThenFlat, 0, TCase::LiteralSize},
        {"noise, then flat rows, 16 bits", 16, noiseThenFlat, 0, TCase::LiteralSize},
        {"flat, noise, flat", 8, flatNoiseFlat, 0, TCase::Smaller},
        // The first block's green and blue go to the spare room: the rows
        // stay packed, as the spare room is copied down at the end.
        {"noise, a hold too small for the first block", 8, everywhere, 1024, TCase::AnySize},
        {"noise, Photoshop's large format", 8, everywhere, 0, TCase::LiteralSize, 30004, 30001},
    };
    for (const unsigned threads : {1u, 2u, 7u})
        for (const TCase& test : cases) {
            SCOPED_TRACE(std::string(test.What) + ", " + std::to_string(threads) + " workers");
            TWorkerPool::SetSharedThreadsForTests(threads);
            SetPsdHoldBudgetForTests(test.Hold);
            TTempDir dir;
            const std::string kro = dir / "n.kro";
            const std::uint32_t width = test.Width, tileWidth = test.TileWidth;
            const std::size_t blockBytes = BlockBytesFor(width);
            const auto pixels = KroPixels(width, height, test.Bits, test.Noisy);
            WriteKro(kro, width, height, test.Bits, pixels);
            const auto whole = ExpectedRaw(pixels, test.Bits);
            TTileJobWithBlock run(kro, width, height, test.Bits, tileWidth, tileHeight, blockBytes);
            run.Job.Format = TTileFormat::Psd;
            TRecordingFrontEnd frontEnd;
            const TTiling result = RunTiling(run.Job, frontEnd);
            SetPsdHoldBudgetForTests(0);
            ASSERT_TRUE(result.Succeeded());
            EXPECT_EQ(frontEnd.Messages, std::vector<std::string>{});
            ASSERT_EQ(result.Files.size(), 6u);

            const std::uint32_t pixelBytes = test.Bits == 16 ? 6 : 3;
            const std::uint32_t blockRows = std::uint32_t(blockBytes / (std::size_t{width} * (test.Bits / 2)));
            for (std::uint32_t row = 1, y = 0; y < height; ++row, y += tileHeight)
                for (std::uint32_t column = 1, x = 0; x < width; ++column, x += tileWidth) {
                    const std::uint32_t w = std::min(tileWidth, width - x), h = std::min(tileHeight, height - y);
                    const std::string psd = TileName(dir / "n", w, h, column, row, w > 30000 ? ".psb" : ".psd");
                    const TDecodedPsd decoded = DecodeWithPsdTools(psd);
                    EXPECT_EQ(decoded.Description, ExpectedPsdDescription(w, h, test.Bits, true)) << psd;
                    EXPECT_EQ(FirstDifference(decoded.Samples, RawRectangle(whole, width, pixelBytes, x, y, w, h)), "")
                        << psd;
                    if (h <= blockRows) continue;  // one block: packed as it comes
                    // The rows after the first block as literals, all three
                    // channels: at least this much, with nothing else counted.
                    const std::uint64_t literalRows =
                        std::uint64_t{3} * (h - blockRows) * PackBitsBound(std::size_t{w} * (test.Bits / 8));
                    if (test.Size == TCase::LiteralSize) {
                        EXPECT_GE(fs::file_size(psd), literalRows) << psd;
                    } else if (test.Size == TCase::Smaller) {
                        EXPECT_LT(fs::file_size(psd), literalRows) << psd;
                    }
                }
        }
    TWorkerPool::SetSharedThreadsForTests(0);
}

// A tile of literal rows that the disk cannot hold (its green and blue
// rows before the literal ones are written last) becomes a RAW tile, named
// in the message, as any Photoshop file that cannot be written does; a stop
// while the workers write literal rows removes the tile row. Nothing hidden
// is left.
TEST(PsdTileLiterals, NoRoomOnTheDiskOrAStopInATileOfLiteralRows)
{
    // 4096 pixels wide: a block holds 32 rows, so tile x1y2 (64 rows) is a
    // packed block and a literal one; as RAW it takes 192 pages, as PSD more.
    constexpr std::uint32_t width = 4096, height = 160;
    const std::uint64_t page = std::uint64_t(::sysconf(_SC_PAGESIZE));
    ASSERT_EQ(page, 4096u) << "the sizes here are made for pages of 4 KiB";
    const auto pixels = KroPixels(width, height, 8, [](std::uint32_t) { return true; });
    const auto whole = ExpectedRaw(pixels, 8);
    TTempDir kroDir;
    WriteKro(kroDir / "d.kro", width, height, 8, pixels);
    const std::size_t blockBytes = BlockBytesFor(width);
    const auto tiling = [&](const std::string& folder, TRecordingFrontEnd& frontEnd) {
        TTileJobWithBlock run(folder + "/d.kro", width, height, 8, width, 96, blockBytes);
        run.Job.Format = TTileFormat::Psd;
        return RunTiling(run.Job, frontEnd);
    };
    // The first tile's Photoshop file as it comes out.
    std::uint64_t firstPages = 0;
    {
        TTempDir dir;
        fs::create_symlink(kroDir / "d.kro", dir / "d.kro");
        TRecordingFrontEnd frontEnd;
        ASSERT_TRUE(tiling(dir.Path().string(), frontEnd).Succeeded());
        firstPages = (fs::file_size(dir / "d_4096X96_x1y1.psd") + page - 1) / page;
    }
    for (const unsigned threads : {1u, 2u, 7u}) {
        SCOPED_TRACE(std::to_string(threads) + " workers");
        TWorkerPool::SetSharedThreadsForTests(threads);
        OnSmallDisk(4 * 1024 * 1024, [&](const std::string& folder) {
            fs::create_symlink(kroDir / "d.kro", folder + "/d.kro");
            FillDiskLeaving(folder, (firstPages + 192) * page);  // x1y2 fits as RAW only
            TRecordingFrontEnd frontEnd;
            const TTiling result = tiling(folder, frontEnd);
            const std::string psd = folder + "/d_4096X64_x1y2.psd";
            EXPECT_FALSE(result.Succeeded());
            EXPECT_EQ(frontEnd.Messages, std::vector<std::string>{"1 tile could not be converted to PSD and was kept "
                                                                  "as RAW:\nX=1 Y=2: Unable to write to file \"" +
                                                                  psd + "\": No space left on device"});
            EXPECT_EQ(FolderNames(folder), (std::set<std::string>{"d.kro", "d_4096X96_x1y1.psd", "d_4096X64_x1y2.raw"}));
            EXPECT_EQ(ReadAll(folder + "/d_4096X64_x1y2.raw"), RawRectangle(whole, width, 3, 0, 96, width, 64));
            EXPECT_EQ(FirstDifference(DecodeWithPsdTools(folder + "/d_4096X96_x1y1.psd").Samples,
                                      RawRectangle(whole, width, 3, 0, 0, width, 96)),
                      "");
        });

        TTempDir dir;
        fs::create_symlink(kroDir / "d.kro", dir / "d.kro");
        TRecordingFrontEnd frontEnd;
        frontEnd.OnEvents = [&] {
            if (frontEnd.EventRounds == 3) frontEnd.Stop = true;
        };
        try {
            tiling(dir.Path().string(), frontEnd);
            ADD_FAILURE() << "the tiling did not stop";
        } catch (const TOperationStopped& stopped) {
            EXPECT_STREQ(stopped.what(), "0 finished tiles kept, the tile row in progress removed");
        }
        EXPECT_EQ(FolderNames(dir.Path().string()), std::set<std::string>{"d.kro"});
    }
    TWorkerPool::SetSharedThreadsForTests(0);
}
