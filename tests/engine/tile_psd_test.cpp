// PSD tiles, read back by psd-tools.
#include "core/worker_pool.hpp"
#include "psd/psd_stream_writer.hpp"
#include "tiles/tile_format.hpp"
#include "tiles/tiler.hpp"

#include "psd_decode.hpp"
#include "recording_front_end.hpp"
#include "small_disk.hpp"
#include "test_files.hpp"
#include "tiling_run.hpp"
#include "tiling_job.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string ConversionText(int column, int row)
{
    return "Converting X=" + std::to_string(column) + " Y=" + std::to_string(row) + " to PSD (could take long time)";
}

// Writes a pattern image under `kro`, tiles it with "Psd" chosen and checks
// every Photoshop tile against the matching rectangle of the whole-image RAW.
void ExpectPsdTilesMatch(const std::string& kro, std::uint32_t width, std::uint32_t height, std::uint32_t bits,
                         std::uint16_t tileWidth, std::uint16_t tileHeight)
{
    const auto pixels = PatternPixels(width, height, bits);
    WriteKro(kro, width, height, bits, pixels);
    const auto whole = ExpectedRaw(pixels, bits);
    TTileJobWithBlock run(kro, width, height, bits, tileWidth, tileHeight);
    TRecordingFrontEnd frontEnd;
    run.Job.Format = TTileFormat::Psd;
    const TTiling result = RunTiling(run.Job, frontEnd);
    EXPECT_TRUE(result.Succeeded());
    EXPECT_EQ(frontEnd.Messages, std::vector<std::string>{});

    const std::string folder = fs::path(kro).parent_path().string();
    const std::string prefix = kro.substr(0, kro.size() - 4);  // every name here ends in ".kro"
    std::set<std::string> expected{fs::path(kro).filename()};
    std::vector<std::string> files;
    std::vector<std::string> statuses;
    for (std::uint32_t y = 0, row = 1; y < height; y += tileHeight, ++row)
        for (std::uint32_t x = 0, column = 1; x < width; x += tileWidth, ++column) {
            const std::uint32_t w = std::min<std::uint32_t>(tileWidth, width - x);
            const std::uint32_t h = std::min<std::uint32_t>(tileHeight, height - y);
            const std::string psd = prefix + "_" + std::to_string(w) + "X" + std::to_string(h) + "_x" +
                                    std::to_string(column) + "y" + std::to_string(row) +
                                    (w > 30000 || h > 30000 ? ".psb" : ".psd");
            expected.insert(fs::path(psd).filename());
            files.push_back(psd);
            statuses.push_back(ConversionText(int(column), int(row)));
            ASSERT_TRUE(fs::exists(psd)) << psd;
            const TDecodedPsd decoded = DecodeWithPsdTools(psd);
            EXPECT_EQ(decoded.Description, ExpectedPsdDescription(w, h, bits, true)) << psd;
            EXPECT_EQ(FirstDifference(decoded.Samples, RawRectangle(whole, width, bits == 16 ? 6 : 3, x, y, w, h)),
                      "")
                << psd;
        }
    // Only the Photoshop tiles remain: no RAW tile, nothing else.
    EXPECT_EQ(FolderNames(folder), expected);
    EXPECT_EQ(result.Files, files);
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

TEST(PsdTiles, TilesWiderThan30000PixelsArePsbFiles)
{
    // The first column is a PSB, the narrow last one a PSD.
    TTempDir dir;
    ExpectPsdTilesMatch(dir / "wide.kro", 30004, 3, 16, 30001, 2);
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
    run.Job.Format = TTileFormat::Psd;
    ASSERT_TRUE(RunTiling(run.Job, frontEnd).Succeeded());
    // psd-tools gives them back little-endian.
    EXPECT_EQ(DecodeWithPsdTools(dir / "v_1X1_x1y1.psd").Samples,
              (std::vector<std::uint8_t>{0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A}));
}

TEST(PsdTiles, GreyTilesAreRgbPsdFilesToo)
{
    // Tiles of one image are all RGB, even those whose pixels are all grey.
    for (std::uint32_t bits : {8u, 16u}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        TTempDir dir;
        const std::string kro = dir / "grey.kro";
        WriteSparseKro(kro, 3, 2, bits, 3 * 2 * bits / 2);
        TTileJobWithBlock run(kro, 3, 2, bits, 3, 2);
        TRecordingFrontEnd frontEnd;
        run.Job.Format = TTileFormat::Psd;
        ASSERT_TRUE(RunTiling(run.Job, frontEnd).Succeeded()) << frontEnd.Messages[0];
        const TDecodedPsd decoded = DecodeWithPsdTools(dir / "grey_3X2_x1y1.psd");
        EXPECT_EQ(decoded.Description, ExpectedPsdDescription(3, 2, bits, true));
        EXPECT_EQ(decoded.Samples, std::vector<std::uint8_t>(3 * 2 * bits * 3 / 8, 0));
    }
}

TEST(PsdTiles, PathsWithSpecialCharactersAreUsedAsTheyAre)
{
    TTempDir top;
    const std::string folder = top / "in %d [0] *? $HOME `id` 'q' \"dq\"";
    fs::create_directory(folder);
    const char* names[] = {"-lead.kro", "@list.kro", "%d%03d%%.kro", "x%[w]y.kro", "frame[0].kro",
                           "a*b?[1-2].kro", "blank 'quote' \"dq\" $x `y` \\.kro"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        TTempDir scratch;  // each run in a clean folder of the same name
        const std::string own = scratch / "in %d [0] *? $HOME `id` 'q' \"dq\"";
        fs::create_directory(own);
        ExpectPsdTilesMatch(own + "/" + name, 3, 2, 8, 2, 2);
        EXPECT_EQ(FolderNames(scratch.Path().string()).size(), 1u) << "something was written beside the folder";
    }
    // Relative paths, as the command line gives them.
    const fs::path before = fs::current_path();
    fs::current_path(folder);
    for (const char* name : {"-rel.kro", "@rel.kro"}) {
        SCOPED_TRACE(name);
        WriteKro(name, 2, 1, 8, PatternPixels(2, 1, 8));
        TTileJobWithBlock run(name, 2, 1, 8, 2, 1);
        TRecordingFrontEnd frontEnd;
        run.Job.Format = TTileFormat::Psd;
        EXPECT_TRUE(RunTiling(run.Job, frontEnd).Succeeded());
        const std::string psd = std::string(name).substr(0, 4) + "_2X1_x1y1.psd";
        EXPECT_EQ(DecodeWithPsdTools(psd).Samples, ExpectedRaw(PatternPixels(2, 1, 8), 8));
    }
    fs::current_path(before);
    EXPECT_EQ(FolderNames(top.Path().string()).size(), 1u);
}

TEST(PsdTiles, ATileWhosePhotoshopFileCannotBeWrittenBecomesARawTileAndSaysWhy)
{
    // 4096 x 3 pixels of samples that RLE cannot pack, in tiles of 4096 x 2:
    // x1y1 takes 6 pages of a disk as RAW and 7 as PSD, x1y2 3 as RAW and 4
    // as PSD. x1y2's Photoshop file fails; its RAW tile is read again from
    // the KRO file.
    const std::uint64_t page = std::uint64_t(::sysconf(_SC_PAGESIZE));
    ASSERT_EQ(page, 4096u) << "the sizes here are made for pages of 4 KiB";
    const std::vector<std::uint8_t> earlierPsd = {'8', 'B', 'P', 'S', 0, 1};
    struct TCase {
        const char* What;
        std::function<void(const std::string& psd)> Block;  // makes the PSD of tile x1y2 fail
        std::string Reason;                                 // after the file's name in quotes
        bool FullDisk;  // an earlier PSD of the name stays; else what blocked it stays
    };
    const TCase cases[] = {
        {"full disk",
         [&](const std::string& psd) {
             WriteAll(psd, earlierPsd);
             // Room for x1y1 as PSD and for x1y2 as RAW, not as PSD.
             FillDiskLeaving(fs::path(psd).parent_path(), 10 * page);
         },
         ": No space left on device", true},
        {"a folder in the way", [](const std::string& psd) { fs::create_directory(psd); }, ": Is a directory", false},
    };
    const auto pixels = TestImage(4096, 3, 4);
    const auto whole = ExpectedRaw(pixels, 8);
    TTempDir kroDir;
    WriteKro(kroDir / "m.kro", 4096, 3, 8, pixels);
    for (const unsigned threads : {1u, 2u, 7u})
        for (const TCase& test : cases) {
            SCOPED_TRACE(std::string(test.What) + ", " + std::to_string(threads) + " workers");
            TWorkerPool::SetSharedThreadsForTests(threads);
            const auto check = [&](const std::string& folder) {
                const std::string kro = folder + "/m.kro";
                fs::create_symlink(kroDir / "m.kro", kro);
                const std::string psd = folder + "/m_4096X1_x1y2.psd";
                test.Block(psd);
                TTileJobWithBlock run(kro, 4096, 3, 8, 4096, 2);
                TRecordingFrontEnd frontEnd;
                run.Job.Format = TTileFormat::Psd;
                // Replaced even if edited: what a failure does to it is tested.
                run.Job.EarlierTiles = TEarlierTiles::ReplaceAll;
                const TTiling result = RunTiling(run.Job, frontEnd);

                EXPECT_FALSE(result.Succeeded());
                const std::string verb = test.FullDisk ? "Unable to write to file \"" : "Unable to create file \"";
                EXPECT_EQ(frontEnd.Messages, std::vector<std::string>{"1 tile could not be converted to PSD and was "
                                                                      "kept as RAW:\nX=1 Y=2: " +
                                                                      verb + psd + "\"" + test.Reason});
                EXPECT_EQ(frontEnd.LastStatus(), "Tiling completed, 1 tile not converted to PSD (X = 1 / Y = 2)");
                EXPECT_EQ(result.Files,
                          (std::vector<std::string>{folder + "/m_4096X2_x1y1.psd", folder + "/m_4096X1_x1y2.raw"}));
                EXPECT_EQ(FolderNames(folder), (std::set<std::string>{"m.kro", "m_4096X2_x1y1.psd",
                                                                      "m_4096X1_x1y2.raw", "m_4096X1_x1y2.psd"}));
                if (test.FullDisk) {
                    EXPECT_EQ(ReadAll(psd), earlierPsd);
                }
                EXPECT_EQ(ReadAll(folder + "/m_4096X1_x1y2.raw"), RawRectangle(whole, 4096, 3, 0, 2, 4096, 1));
                EXPECT_EQ(FirstDifference(DecodeWithPsdTools(folder + "/m_4096X2_x1y1.psd").Samples,
                                          RawRectangle(whole, 4096, 3, 0, 0, 4096, 2)),
                          "");
            };
            if (test.FullDisk) {
                OnSmallDisk(256 * 1024, check);
            } else {
                TTempDir dir;
                check(dir.Path().string());
            }
        }
    TWorkerPool::SetSharedThreadsForTests(0);
}

TEST(PsdTiles, StopDuringAnExportLeavesTheEarlierTilesOfThePlaceAlone)
{
    // A 2000 x 1000 16-bit tile (12 MB) is written in many blocks of rows
    // per channel; the stop comes at the first turn of the front end while
    // it is written (how many turns a tile takes depends on how its rows
    // are held). An earlier Photoshop tile
    // of the place stays as it was, with no RAW tile beside it (a merge
    // would find two tiles for one place).
    TTempDir dir;
    const std::string kro = dir / "s.kro";
    WriteSparseKro(kro, 2001, 1000, 16, 2001ULL * 1000 * 8);
    const std::vector<std::uint8_t> earlierPsd = {'8', 'B', 'P', 'S', 0, 1};
    WriteAll(dir / "s_2000X1000_x1y1.psd", earlierPsd);
    TTileJobWithBlock run(kro, 2001, 1000, 16, 2000, 1000);
    TRecordingFrontEnd frontEnd;
    run.Job.Format = TTileFormat::Psd;
    run.Job.EarlierTiles = TEarlierTiles::ReplaceAll;  // the earlier tile would be replaced
    int roundsWhileConverting = 0;
    frontEnd.OnEvents = [&] {
        if (frontEnd.LastStatus() == ConversionText(1, 1) && ++roundsWhileConverting == 1) frontEnd.Stop = true;
    };
    try {
        SplitIntoTiles(run.Job, frontEnd);
        ADD_FAILURE() << "the tiling did not stop";
    } catch (const TOperationStopped& stopped) {
        // The message says exactly what is left.
        EXPECT_STREQ(stopped.what(),
                     "0 finished tiles kept, X=1 Y=1 (its export was stopped) and the rest of tile row 1 removed");
        EXPECT_EQ(stopped.Kept, std::vector<std::string>{});
    }
    EXPECT_EQ(roundsWhileConverting, 1);
    EXPECT_EQ(frontEnd.LastStatus(), "Tiling stopped");
    EXPECT_EQ(FolderNames(dir.Path().string()), (std::set<std::string>{"s.kro", "s_2000X1000_x1y1.psd"}));
    EXPECT_EQ(ReadAll(dir / "s_2000X1000_x1y1.psd"), earlierPsd);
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
        if (frontEnd.EventRounds == 3) run.Job.Format = TTileFormat::Psd;
    };
    const TTiling result = RunTiling(run.Job, frontEnd);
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

TEST(PsdTiles, ReplaceAnOlderPsdOfTheSameName)
{
    TTempDir dir;
    const std::string kro = dir / "t.kro";
    WriteKro(kro, 1, 1, 8, {1, 2, 3, 4});
    WriteAll(dir / "t_1X1_x1y1.psd", {'o', 'l', 'd'});
    TTileJobWithBlock run(kro, 1, 1, 8, 1, 1);
    TRecordingFrontEnd frontEnd;
    run.Job.Format = TTileFormat::Psd;
    run.Job.EarlierTiles = TEarlierTiles::ReplaceAll;  // an older file without the source's time
    ASSERT_TRUE(RunTiling(run.Job, frontEnd).Succeeded());
    EXPECT_EQ(DecodeWithPsdTools(dir / "t_1X1_x1y1.psd").Samples, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(FolderNames(dir.Path().string()), (std::set<std::string>{"t.kro", "t_1X1_x1y1.psd"}));
}

// PSD and PSB tiles, and a tile whose green and blue rows are kept in memory
// whole or pass what is kept (they wait in the file's spare room), read back by
// psd-tools equal to the RAW tiles, however many workers pack them.
TEST(PsdTiles, EqualTheRawTilesWithAnyNumberOfWorkers)
{
    for (const unsigned threads : {1u, 2u, 7u}) {
        TWorkerPool::SetSharedThreadsForTests(threads);
        for (std::uint32_t bits : {8u, 16u}) {
            SCOPED_TRACE(std::to_string(threads) + " workers, " + std::to_string(bits) + " bits");
            TTempDir wide, small;
            ExpectPsdTilesMatch(wide / "wide.kro", 30004, 5, bits, 30001, 2);
            ExpectPsdTilesMatch(small / "img.kro", 7, 5, bits, 3, 2);
        }
        // Green and blue held whole, then beyond a hold made small.
        for (const std::size_t hold : {std::size_t{0}, std::size_t{1} << 20}) {
            SCOPED_TRACE(std::to_string(threads) + " workers, hold " + (hold == 0 ? "as it is" : "of 1 MiB"));
            SetPsdHoldBudgetForTests(hold);
            TTempDir dir;
            ExpectPsdTilesMatch(dir / "big.kro", 3100, 3001, 8, 3100, 3000);
        }
        SetPsdHoldBudgetForTests(0);
    }
    TWorkerPool::SetSharedThreadsForTests(0);
}

// A stop while a Photoshop tile's rows are still coming, and a worker that
// fails: the tiles of the tile row go, earlier ones of their places stay,
// nothing hidden is left.
TEST(PsdTiles, AStopMidTileAndAFailedWorkerRemoveTheTileRow)
{
    const std::vector<std::uint8_t> earlierPsd = {'8', 'B', 'P', 'S', 0, 1};
    for (const bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "stop" : "failed worker");
        TTempDir dir;
        const std::string kro = dir / "s.kro";
        WriteSparseKro(kro, 2001, 1000, 16, 2001ULL * 1000 * 8);
        WriteAll(dir / "s_2000X1000_x1y1.psd", earlierPsd);
        TTileJobWithBlock run(kro, 2001, 1000, 16, 2000, 1000);
        TRecordingFrontEnd frontEnd;
        run.Job.Format = TTileFormat::Psd;
        run.Job.EarlierTiles = TEarlierTiles::ReplaceAll;  // the earlier tile would be replaced
        if (stop) {
            frontEnd.OnEvents = [&] {
                if (frontEnd.EventRounds == 2) frontEnd.Stop = true;
            };
            try {
                SplitIntoTiles(run.Job, frontEnd);
                ADD_FAILURE() << "the tiling did not stop";
            } catch (const TOperationStopped& stopped) {
                EXPECT_STREQ(stopped.what(), "0 finished tiles kept, the tile row in progress removed");
            }
            EXPECT_EQ(frontEnd.LastStatus(), "Tiling stopped");
        } else {
            FailPsdPackingForTests(3);
            const TTiling result = RunTiling(run.Job, frontEnd);
            FailPsdPackingForTests(0);
            EXPECT_FALSE(result.Succeeded());
            EXPECT_EQ(frontEnd.Messages, std::vector<std::string>{"The Photoshop tiles of tile row 1 could not be "
                                                                  "written (no memory left to pack the rows); they "
                                                                  "were removed."});
            EXPECT_EQ(frontEnd.LastStatus(), "Tiling failed");
        }
        EXPECT_EQ(FolderNames(dir.Path().string()), (std::set<std::string>{"s.kro", "s_2000X1000_x1y1.psd"}));
        EXPECT_EQ(ReadAll(dir / "s_2000X1000_x1y1.psd"), earlierPsd);
    }
}

// A tile row's Photoshop files are finished on the workers while the next
// tile row is read. A worker that cannot finish one hands the failure back:
// that tile alone becomes a RAW tile, named in the message, in its place
// among the others, whichever tile row it is in and however many workers
// there are.
TEST(PsdTiles, AFileThatAWorkerCannotFinishLeavesItsTileARawTileNamedInTheMessage)
{
    struct TCase {
        std::uint32_t Column, Row;  // the tile that fails
    };
    const TCase cases[] = {{1, 1}, {2, 2}, {3, 3}};  // a row before others, a middle one, the last tile
    const auto pixels = PatternPixels(7, 5, 8);
    const auto whole = ExpectedRaw(pixels, 8);
    for (const unsigned threads : {1u, 2u, 7u})
        for (const TCase& test : cases) {
            SCOPED_TRACE(std::to_string(threads) + " workers, X=" + std::to_string(test.Column) +
                         " Y=" + std::to_string(test.Row));
            TWorkerPool::SetSharedThreadsForTests(threads);
            TTempDir dir;
            const std::string kro = dir / "f.kro";
            WriteKro(kro, 7, 5, 8, pixels);
            const auto tileName = [&](std::uint32_t column, std::uint32_t row, const char* extension) {
                const std::uint32_t w = column == 3 ? 1 : 3, h = row == 3 ? 1 : 2;
                return dir / ("f_" + std::to_string(w) + "X" + std::to_string(h) + "_x" + std::to_string(column) +
                              "y" + std::to_string(row) + extension);
            };
            const std::string failing = tileName(test.Column, test.Row, ".psd");
            FailPsdFinishingForTests(failing);
            TTileJobWithBlock run(kro, 7, 5, 8, 3, 2);
            run.Job.Format = TTileFormat::Psd;
            TRecordingFrontEnd frontEnd;
            const TTiling result = RunTiling(run.Job, frontEnd);
            FailPsdFinishingForTests("");

            EXPECT_FALSE(result.Succeeded());
            EXPECT_EQ(frontEnd.Messages,
                      std::vector<std::string>{"1 tile could not be converted to PSD and was kept as RAW:\nX=" +
                                               std::to_string(test.Column) + " Y=" + std::to_string(test.Row) +
                                               ": no memory left to finish the file"});
            EXPECT_EQ(frontEnd.LastStatus(), "Tiling completed, 1 tile not converted to PSD (X = 3 / Y = 3)");
            std::vector<std::string> files;
            std::set<std::string> names{"f.kro"};
            for (std::uint32_t row = 1; row <= 3; ++row)
                for (std::uint32_t column = 1; column <= 3; ++column) {
                    const bool raw = column == test.Column && row == test.Row;
                    const std::string path = tileName(column, row, raw ? ".raw" : ".psd");
                    files.push_back(path);
                    names.insert(fs::path(path).filename());
                    const std::uint32_t x = (column - 1) * 3, y = (row - 1) * 2;
                    const auto expected = RawRectangle(whole, 7, 3, x, y, column == 3 ? 1 : 3, row == 3 ? 1 : 2);
                    if (raw)
                        EXPECT_EQ(ReadAll(path), expected) << path;
                    else
                        EXPECT_EQ(FirstDifference(DecodeWithPsdTools(path).Samples, expected), "") << path;
                }
            EXPECT_EQ(result.Files, files);
            EXPECT_EQ(FolderNames(dir.Path().string()), names);
        }
    TWorkerPool::SetSharedThreadsForTests(0);
}

// While the next tile row is read, the tiles of the row before may still be
// finishing on the workers: a stop then, or the end of a KRO file cut
// short, keeps them whole and in place, and removes only the row in
// progress.
TEST(PsdTiles, AStopOrACutShortFileDuringTheNextTileRowKeepsTheTilesOfTheRowBefore)
{
    const auto pixels = PatternPixels(4, 8, 8);
    const auto whole = ExpectedRaw(pixels, 8);
    for (const unsigned threads : {1u, 2u, 7u})
        for (const bool stop : {true, false}) {
            SCOPED_TRACE(std::to_string(threads) + " workers, " + (stop ? "stop" : "file cut short"));
            TWorkerPool::SetSharedThreadsForTests(threads);
            TTempDir dir;
            const std::string kro = dir / "n.kro";
            // Cut short: six of the eight rows, so tile row 2 is incomplete.
            WriteKro(kro, 4, 8, 8,
                     stop ? pixels : std::vector<std::uint8_t>(pixels.begin(), pixels.begin() + 6 * 4 * 4));
            TTileJobWithBlock run(kro, 4, 8, 8, 4, 4, 4 * 4);  // one image row per block
            run.Job.Format = TTileFormat::Psd;
            TRecordingFrontEnd frontEnd;
            std::vector<std::string> kept;
            if (stop) {
                // Tile row 1 is done and rows 5 and 6 read.
                frontEnd.OnEvents = [&] {
                    if (frontEnd.LastStatus() == "Exporting 2 tiles... (2)") frontEnd.Stop = true;
                };
                try {
                    SplitIntoTiles(run.Job, frontEnd);
                    ADD_FAILURE() << "the tiling did not stop";
                } catch (const TOperationStopped& stopped) {
                    EXPECT_STREQ(stopped.what(), "1 finished tile kept, the tile row in progress removed");
                    kept = stopped.Kept;
                }
                EXPECT_EQ(frontEnd.LastStatus(), "Tiling stopped");
            } else {
                const TTiling result = RunTiling(run.Job, frontEnd);
                EXPECT_FALSE(result.Succeeded());
                EXPECT_EQ(frontEnd.Messages, std::vector<std::string>{"The file \"" + kro +
                                                                      "\" is truncated: only 6 of the image's 8 rows "
                                                                      "are present.\nThe incomplete tiles of tile "
                                                                      "row 2 were removed."});
                kept = result.Files;
            }
            const std::string first = dir / "n_4X4_x1y1.psd";
            EXPECT_EQ(kept, std::vector<std::string>{first});
            EXPECT_EQ(FolderNames(dir.Path().string()), (std::set<std::string>{"n.kro", "n_4X4_x1y1.psd"}));
            EXPECT_EQ(FirstDifference(DecodeWithPsdTools(first).Samples, RawRectangle(whole, 4, 3, 0, 0, 4, 4)), "");
        }
    TWorkerPool::SetSharedThreadsForTests(0);
}
