/*
 * Runs the tiler on small KRO files built in a temporary folder and compares the tiles it leaves
 * on the disk with rectangles cut from a separately computed whole-image RAW. A test writes the
 * source, builds a job around it, and lets a recording front end collect the statuses, messages
 * and event rounds of the run. Runs through RunTiling are judged by the returned TTiling and the
 * recorded messages; tests that expect an exception call SplitIntoTiles directly. Besides tile
 * contents, the tests pin down the folder's final listing, so a leftover partial or hidden file
 * fails them too.
 */
#include "tiles/tiler.hpp"

#include "core/file_io.hpp"
#include "kro/raw_layout.hpp"
#include "recording_front_end.hpp"
#include "small_disk.hpp"
#include "test_files.hpp"
#include "tiling_run.hpp"
#include "tiling_job.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Tiles an image of pattern pixels and compares every tile with the
// matching rectangle of the whole-image RAW; returns the recorded run.
void ExpectTilesMatchTheWholeImage(std::uint32_t width, std::uint32_t height, std::uint32_t bits,
                                   std::uint16_t tileWidth, std::uint16_t tileHeight, std::size_t blockSize)
{
    // The helper is called from a loop over cases, so a failure needs the case's numbers beside it
    // to be traceable.
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " at " + std::to_string(bits) +
                 " bits, tiles " + std::to_string(tileWidth) + "x" + std::to_string(tileHeight) + ", block " +
                 std::to_string(blockSize));
    TTempDir dir;
    const std::string kro = dir / "img.kro";
    const auto pixels = PatternPixels(width, height, bits);
    WriteKro(kro, width, height, bits, pixels);
    // Expected pixels come from the input array, not from the tiler, so a mistake in the tiler
    // cannot cancel itself out.
    const auto whole = ExpectedRaw(pixels, bits);

    TTileJobWithBlock run(kro, width, height, bits, tileWidth, tileHeight, blockSize);
    TRecordingFrontEnd frontEnd;
    const TTiling result = RunTiling(run.Job, frontEnd);
    // A failed ASSERT returns from this helper only; the caller's loop still goes on to its next
    // case.
    ASSERT_TRUE(result.Completed);
    EXPECT_TRUE(result.Succeeded());
    EXPECT_TRUE(frontEnd.Messages.empty());

    // A RAW pixel keeps three samples of the KRO pixel's four: 3 bytes at 8 bits, 6 bytes at 16.
    const std::size_t pixelBytes = bits == 16 ? 6 : 3;
    // A tile larger than the image counts as the image's own size: 1000x1000 on 37x23 gives a
    // single 37x23 tile.
    const std::uint64_t tw = std::min<std::uint32_t>(tileWidth, width);
    const std::uint64_t th = std::min<std::uint32_t>(tileHeight, height);
    std::set<std::string> expectedFiles{"img.kro"};
    std::vector<std::string> expectedOrder;
    // Walks the grid row by row, left to right, with names counted from 1. For 7x5 in tiles of 3x2
    // the columns are 3, 3 and 1 wide and the rows 2, 2 and 1 high: nine tiles, from
    // img_3X2_x1y1.raw to img_1X1_x3y3.raw.
    for (std::uint64_t y = 0, row = 1; y < height; y += th, ++row)
        for (std::uint64_t x = 0, column = 1; x < width; x += tw, ++column) {
            // Tiles at the right and bottom edges keep what is left of the image instead of being
            // padded, and their names carry this reduced size.
            const std::uint64_t w = std::min<std::uint64_t>(tw, width - x);
            const std::uint64_t h = std::min<std::uint64_t>(th, height - y);
            const std::string name = "img_" + std::to_string(w) + "X" + std::to_string(h) + "_x" +
                                     std::to_string(column) + "y" + std::to_string(row) + ".raw";
            expectedFiles.insert(name);
            expectedOrder.push_back(dir / name);
            // The rectangle's origin and size are in pixels, and an empty difference means equal
            // bytes. Showing the first difference keeps the failure output short for large tiles.
            EXPECT_EQ(FirstDifference(ReadAll(dir / name), RawRectangle(whole, width, pixelBytes, x, y, w, h)), "")
                << name;
        }
    // Comparing the whole listing also catches extra files, which checking the expected tiles one
    // by one would miss.
    EXPECT_EQ(FolderNames(dir.Path().string()), expectedFiles);
    // The result must list the paths in grid order, which the set above cannot show.
    EXPECT_EQ(result.Files, expectedOrder);

    // One event round before every block read, one status after every block.
    const std::size_t blockBytes = blockSize / 8 * 8;
    const std::size_t dataBytes = pixels.size();
    // The division rounded up, since a last partial block counts as a block. 37x23 at 8 bits is
    // 3404 bytes: 35 blocks of 96 and 44 bytes over, so 36. 7x5 at 16 bits is 280 bytes, exactly
    // 35 blocks of 8, and the correction takes the extra one away.
    const std::size_t blocks = dataBytes / blockBytes + 1 - (dataBytes % blockBytes == 0 ? 1 : 0);
    EXPECT_EQ(frontEnd.EventRounds, int(blocks));
    // The one status beyond the blocks is the closing message. This has to be an ASSERT because
    // the next check indexes the list with blocks - 1.
    ASSERT_EQ(frontEnd.Statuses.size(), blocks + 1);
    // The number in brackets is the count of image rows still to come, so it has reached 0 after
    // the last block.
    EXPECT_EQ(frontEnd.Statuses[blocks - 1],
              "Exporting " + std::to_string(result.Grid.Count()) + " tiles... (0)");
    EXPECT_EQ(frontEnd.LastStatus(), "Tiling completed (X = " + std::to_string(result.Grid.Across) +
                                         " / Y = " + std::to_string(result.Grid.Down) + ")");
}

} // namespace

TEST(SplitIntoTiles, EveryTileIsTheMatchingRectangleOfTheWholeImage)
{
    struct TCase {
        std::uint32_t Width, Height, Bits;
        std::uint16_t TileWidth, TileHeight;
        std::size_t BlockSize;
    };
    // The block sizes are chosen against the row length in bytes (width x 4 samples x 1 or 2
    // bytes), so that block borders fall inside pixels' rows, on row borders and across tile
    // columns.
    const TCase cases[] = {
        {7, 5, 8, 3, 2, BlockBufferSize},
        {7, 5, 16, 3, 2, 8},             // one pixel per block: every row segment crosses blocks
        {37, 23, 8, 10, 7, 100},         // block rounded down to 96 bytes, 24 pixels
        {37, 23, 16, 37, 23, 4096},      // one tile, the whole image
        {37, 23, 8, 1000, 1000, 4096},   // tile larger than the image
        {64, 16, 8, 16, 4, 64 * 4 * 3},  // exact multiples, blocks of three rows
        {200, 3, 16, 64, 1, 8 * 150},    // blocks end in the middle of rows and tile columns
        {5, 40, 8, 1, 7, 8 * 13},        // one-pixel-wide tiles
        // More than one read of the file within a block, ending mid-row.
        {1000, 300, 8, 300, 70, BlockBufferSize},
        {700, 200, 16, 256, 64, BlockBufferSize},
    };
    for (const TCase& c : cases)
        ExpectTilesMatchTheWholeImage(c.Width, c.Height, c.Bits, c.TileWidth, c.TileHeight, c.BlockSize);
}

TEST(SplitIntoTiles, WritesSixTilesOfA25000x12000ImageAndCountsDownTheRows)
{
    if (SanitizedBuild) GTEST_SKIP() << "writes gigabytes: plain build only";
    TTempDir dir;
    const std::string kro = dir / "scan.kro";
    // Only names, sizes and statuses are checked here, so the pixel values do not matter and the
    // source can be sparse.
    WriteSparseKro(kro, 25000, 12000, 8, 25000ULL * 12000 * 4);
    TTileJobWithBlock run(kro, 25000, 12000, 8, 10000, 10000);
    TRecordingFrontEnd frontEnd;
    const TTiling result = RunTiling(run.Job, frontEnd);

    EXPECT_TRUE(result.Succeeded());
    // Calling front() on an empty vector is undefined, so the test has to end here if no status
    // was recorded.
    ASSERT_FALSE(frontEnd.Statuses.empty());
    // The first block holds 2097152 pixels: 83 complete rows.
    EXPECT_EQ(frontEnd.Statuses.front(), "Exporting 6 tiles... (11917)");
    EXPECT_EQ(frontEnd.LastStatus(), "Tiling completed (X = 3 / Y = 2)");
    // The edge sizes are the remainders: 25000 - 2 x 10000 = 5000 across and 12000 - 10000 = 2000
    // down.
    const std::pair<const char*, std::uint64_t> tiles[] = {
        {"scan_10000X10000_x1y1.raw", 10000ULL * 10000 * 3}, {"scan_10000X10000_x2y1.raw", 10000ULL * 10000 * 3},
        {"scan_5000X10000_x3y1.raw", 5000ULL * 10000 * 3},   {"scan_10000X2000_x1y2.raw", 10000ULL * 2000 * 3},
        {"scan_10000X2000_x2y2.raw", 10000ULL * 2000 * 3},   {"scan_5000X2000_x3y2.raw", 5000ULL * 2000 * 3},
    };
    std::set<std::string> expected{"scan.kro"};
    for (const auto& [name, size] : tiles) {
        expected.insert(name);
        EXPECT_EQ(fs::file_size(dir / name), size) << name;
    }
    EXPECT_EQ(FolderNames(dir.Path().string()), expected);
}

TEST(SplitIntoTiles, ExchangesTheBytesOf16BitSamples)
{
    TTempDir dir;
    const std::string kro = dir / "s.kro";
    // Two pixels of four 2-byte samples. The input's 0x12, 0x34 must come out as 0x34, 0x12, and
    // the fourth sample of each pixel (0xDE 0xF0, then 7 8) must appear in neither tile.
    WriteKro(kro, 2, 1, 16, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 1, 2, 3, 4, 5, 6, 7, 8});
    TTileJobWithBlock run(kro, 2, 1, 16, 1, 1);
    TRecordingFrontEnd frontEnd;
    SplitIntoTiles(run.Job, frontEnd);
    EXPECT_EQ(ReadAll(dir / "s_1X1_x1y1.raw"), (std::vector<std::uint8_t>{0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A}));
    EXPECT_EQ(ReadAll(dir / "s_1X1_x2y1.raw"), (std::vector<std::uint8_t>{2, 1, 4, 3, 6, 5}));
}

TEST(SplitIntoTiles, BytesAfterTheLastRowReachNoTile)
{
    TTempDir dir;
    const std::string kro = dir / "t.kro";
    auto pixels = PatternPixels(6, 4, 8);
    // Computed before the extra bytes are appended, so it describes the image's own 24 pixels
    // only.
    const auto whole = ExpectedRaw(pixels, 8);
    for (int i = 0; i < 4 * 10 + 3; ++i) pixels.push_back(std::uint8_t(0xA0 + i));  // 10 pixels and a part
    WriteKro(kro, 6, 4, 8, pixels);
    // Columns of 4 and 2 pixels, rows of 3 and 1. The two tiles of the bottom row are compared
    // below because surplus pixels would run on into them.
    TTileJobWithBlock run(kro, 6, 4, 8, 4, 3);
    TRecordingFrontEnd frontEnd;
    const TTiling result = RunTiling(run.Job, frontEnd);
    EXPECT_TRUE(result.Succeeded());
    EXPECT_EQ(ReadAll(dir / "t_2X1_x2y2.raw"), RawRectangle(whole, 6, 3, 4, 3, 2, 1));
    EXPECT_EQ(ReadAll(dir / "t_4X1_x1y2.raw"), RawRectangle(whole, 6, 3, 0, 3, 4, 1));
    // Four tiles and the KRO itself: the surplus has not started a third tile row.
    EXPECT_EQ(FolderNames(dir.Path().string()).size(), 5u);
}

TEST(SplitIntoTiles, ImagesWiderThan65535PixelsTileCorrectly)
{
    TTempDir dir;
    const std::string kro = dir / "pano.kro";
    const auto pixels = PatternPixels(70000, 3, 8);
    WriteKro(kro, 70000, 3, 8, pixels);
    const auto whole = ExpectedRaw(pixels, 8);
    // 65535 is the largest width a 16-bit tile size can hold, which leaves a second column of
    // 70000 - 65535 = 4465 pixels. A block of 80000 bytes is 10000 pixels, a seventh of a row, so
    // several blocks pass before the first row is complete.
    TTileJobWithBlock run(kro, 70000, 3, 8, 65535, 2, 8 * 10000);
    TRecordingFrontEnd frontEnd;
    const TTiling result = RunTiling(run.Job, frontEnd);

    EXPECT_TRUE(result.Succeeded());
    EXPECT_EQ(frontEnd.Statuses.front(), "Exporting 4 tiles... (3)");  // 10000 pixels: no row yet
    EXPECT_EQ(frontEnd.LastStatus(), "Tiling completed (X = 2 / Y = 2)");
    EXPECT_EQ(ReadAll(dir / "pano_65535X2_x1y1.raw"), RawRectangle(whole, 70000, 3, 0, 0, 65535, 2));
    EXPECT_EQ(ReadAll(dir / "pano_4465X2_x2y1.raw"), RawRectangle(whole, 70000, 3, 65535, 0, 4465, 2));
    EXPECT_EQ(ReadAll(dir / "pano_65535X1_x1y2.raw"), RawRectangle(whole, 70000, 3, 0, 2, 65535, 1));
    EXPECT_EQ(ReadAll(dir / "pano_4465X1_x2y2.raw"), RawRectangle(whole, 70000, 3, 65535, 2, 4465, 1));
}

TEST(SplitIntoTiles, SparsePanoramaWiderThan65535Pixels)
{
    TTempDir dir;
    const std::string kro = dir / "wide.kro";
    WriteSparseKro(kro, 70000, 3, 16, 70000ULL * 3 * 8);
    TTileJobWithBlock run(kro, 70000, 3, 16, 1000, 3);
    TRecordingFrontEnd frontEnd;
    const TTiling result = RunTiling(run.Job, frontEnd);
    EXPECT_TRUE(result.Succeeded());
    EXPECT_EQ(result.Files.size(), 70u);
    // Column numbers are written without leading zeros, and the last path in the list is the
    // rightmost tile because the order runs left to right.
    EXPECT_EQ(result.Files.back(), dir / "wide_1000X3_x70y1.raw");
    EXPECT_EQ(fs::file_size(dir / "wide_1000X3_x70y1.raw"), 1000u * 3 * 6);
    EXPECT_EQ(frontEnd.LastStatus(), "Tiling completed (X = 70 / Y = 1)");
}

TEST(SplitIntoTiles, TruncatedFileIsReportedAndOnlyItsCompleteTilesKept)
{
    TTempDir dir;
    const std::string kro = dir / "cut.kro";
    const auto pixels = PatternPixels(5, 6, 8);
    // Taken from the full image, before the cut; the tiles that survive must match it exactly.
    const auto whole = ExpectedRaw(pixels, 8);
    // Three complete rows and two pixels of the fourth; the image has six.
    WriteKro(kro, 5, 6, 8, std::vector<std::uint8_t>(pixels.begin(), pixels.begin() + (3 * 5 + 2) * 4));
    // Tile rows are two image rows high, so the data ends inside tile row 2: image row 3 is there,
    // row 4 has 2 of its 5 pixels. That partial row is not counted in the message's 3 rows.
    TTileJobWithBlock run(kro, 5, 6, 8, 3, 2);
    TRecordingFrontEnd frontEnd;
    const TTiling result = RunTiling(run.Job, frontEnd);

    EXPECT_FALSE(result.Completed);
    EXPECT_FALSE(result.Succeeded());
    // Reading element 0 below needs the list to hold a message, hence ASSERT.
    ASSERT_EQ(frontEnd.Messages.size(), 1u);
    EXPECT_EQ(frontEnd.Messages[0],
              "The file \"" + kro + "\" is truncated: only 3 of the image's 6 rows are present.\n"
              "The incomplete tiles of tile row 2 were removed.");
    EXPECT_EQ(frontEnd.LastStatus(), "Tiling incomplete: the file is truncated");
    // Tile row 1 is whole and stays; tile row 2 was cut short and goes; row 3
    // never began. No hidden file is left.
    EXPECT_EQ(ReadAll(dir / "cut_3X2_x1y1.raw"), RawRectangle(whole, 5, 3, 0, 0, 3, 2));
    EXPECT_EQ(ReadAll(dir / "cut_2X2_x2y1.raw"), RawRectangle(whole, 5, 3, 3, 0, 2, 2));
    EXPECT_EQ(result.Files, (std::vector<std::string>{dir / "cut_3X2_x1y1.raw", dir / "cut_2X2_x2y1.raw"}));
    EXPECT_EQ(FolderNames(dir.Path().string()),
              (std::set<std::string>{"cut.kro", "cut_3X2_x1y1.raw", "cut_2X2_x2y1.raw"}));
}

TEST(SplitIntoTiles, HeaderOnlyFileLeavesNoTileAndSaysSo)
{
    TTempDir dir;
    const std::string kro = dir / "empty.kro";
    WriteKro(kro, 4, 4, 16, {});
    TTileJobWithBlock run(kro, 4, 4, 16, 2, 2);
    TRecordingFrontEnd frontEnd;
    const TTiling result = RunTiling(run.Job, frontEnd);

    EXPECT_FALSE(result.Completed);
    // No row ever arrives, so the countdown still stands at the image's full height of 4.
    EXPECT_EQ(frontEnd.Statuses.front(), "Exporting 4 tiles... (4)");
    ASSERT_EQ(frontEnd.Messages.size(), 1u);
    EXPECT_NE(frontEnd.Messages[0].find("only 0 of the image's 4 rows"), std::string::npos);
    EXPECT_TRUE(result.Files.empty());
    EXPECT_EQ(FolderNames(dir.Path().string()), std::set<std::string>{"empty.kro"});
}

TEST(SplitIntoTiles, WriteFailureRemovesTheRowInProgressAndKeepsFinishedTiles)
{
    TTempDir dir;
    const auto pixels = PatternPixels(4, 4, 8);
    WriteKro(dir / "f.kro", 4, 4, 8, pixels);
    OnSmallDisk(64 * 1024, [&](const std::string& folder) {
        const std::string kro = folder + "/f.kro";
        // The tiles go beside the path given in the job. With a link, they land on the small disk
        // while the source's own data stays off it and does not use up its pages.
        fs::create_symlink(dir / "f.kro", kro);
        for (const bool earlier : {false, true}) {
            SCOPED_TRACE(earlier ? "earlier tile x2y2" : "no earlier tile");
            // 12 bytes is the size of a 2x2 tile of 3-byte pixels; the 0xEE filling makes it
            // recognisable afterwards.
            const std::vector<std::uint8_t> earlierTile(12, 0xEE);
            std::set<std::string> expected{"f.kro", "f_2X2_x1y1.raw", "f_2X2_x2y1.raw"};
            if (earlier) {
                // Written before the disk is filled, so this tile's page is not taken from the
                // three left for the run.
                WriteAll(folder + "/f_2X2_x2y2.raw", earlierTile);
                expected.insert("f_2X2_x2y2.raw");
            }
            // A full disk under the second tile of tile row 2: a page of
            // the disk for each of the three tiles before it.
            FillDiskLeaving(folder, 3 * std::uint64_t(::sysconf(_SC_PAGESIZE)));
            // With one image row per block, tile row 1 is complete after two blocks, before
            // anything is written for tile row 2.
            TTileJobWithBlock run(kro, 4, 4, 8, 2, 2, 16);  // one image row per block
            // Replaced even if edited: what a failure does to it is tested.
            run.Job.EarlierTiles = TEarlierTiles::ReplaceAll;
            TRecordingFrontEnd frontEnd;
            try {
                SplitIntoTiles(run.Job, frontEnd);
                // Reached only if the call returned normally, which would otherwise let the test
                // pass without checking the error.
                ADD_FAILURE() << "no error";
            } catch (const TFileError& error) {
                EXPECT_NE(std::string(error.what()).find("f_2X2_x2y2.raw"), std::string::npos) << error.what();
                EXPECT_NE(std::string(error.what()).find("No space left on device"), std::string::npos)
                    << error.what();
            }
            EXPECT_EQ(frontEnd.LastStatus(), "Tiling failed");
            // f_2X2_x1y2.raw is not expected: it belongs to the tile row that failed and goes with
            // it. An earlier x2y2 stays, as a failed run must not cost the user the tile it was
            // about to replace.
            EXPECT_EQ(FolderNames(folder), expected);
            EXPECT_EQ(ReadAll(folder + "/f_2X2_x2y1.raw"), RawRectangle(ExpectedRaw(pixels, 8), 4, 3, 2, 0, 2, 2));
            if (earlier) {
                EXPECT_EQ(ReadAll(folder + "/f_2X2_x2y2.raw"), earlierTile);
            }
            // The second pass runs in the same folder, so the tiles are cleared and only the link
            // to the source remains.
            for (const std::string& name : expected)
                if (name != "f.kro") fs::remove(folder + "/" + name);
        }
    });
}

TEST(SplitIntoTiles, TileThatCannotBeCreatedStopsTheRunWithItsName)
{
    TTempDir dir;
    const std::string kro = dir / "c.kro";
    WriteKro(kro, 4, 4, 8, PatternPixels(4, 4, 8));
    // A directory already holding the tile's name makes creating that file fail, and it works for
    // root too, unlike removing write permission.
    fs::create_directory(dir / "c_2X2_x2y2.raw");
    // At the default block size the whole 64-byte image arrives in one block, so x1y2 gets both
    // its rows before x2y2 is opened.
    TTileJobWithBlock run(kro, 4, 4, 8, 2, 2);
    TRecordingFrontEnd frontEnd;
    EXPECT_THROW(
        {
            try {
                SplitIntoTiles(run.Job, frontEnd);
            } catch (const TFileError& error) {
                EXPECT_NE(std::string(error.what()).find("Unable to create file \"" + dir / "c_2X2_x2y2.raw"),
                          std::string::npos)
                    << error.what();
                // Rethrown so that EXPECT_THROW sees the type, while the handler has already
                // looked at the message.
                throw;
            }
        },
        TFileError);
    // Tiles are created when their pixels are written: x1y2 was finished
    // before x2y2 was needed, so it stays, complete.
    EXPECT_EQ(FolderNames(dir.Path().string()), (std::set<std::string>{"c.kro", "c_2X2_x1y1.raw", "c_2X2_x2y1.raw",
                                                                    "c_2X2_x1y2.raw", "c_2X2_x2y2.raw"}));
    EXPECT_EQ(ReadAll(dir / "c_2X2_x1y2.raw"), RawRectangle(ExpectedRaw(PatternPixels(4, 4, 8), 8), 4, 3, 0, 2, 2, 2));

    // A folder that is a regular file: nothing can be created, nothing is left.
    const std::string notAFolder = dir / "c.kro/x.kro";
    TTileJobWithBlock nowhere(notAFolder, 4, 4, 8, 2, 2);
    EXPECT_THROW(SplitIntoTiles(nowhere.Job, frontEnd), TFileError);
}

TEST(SplitIntoTiles, UnreadableFileSaysReadFileError)
{
    // A regular file of the system's that opens and seeks, but whose every
    // read fails (the processors' runtime power setting, unused).
    const std::string unreadable = "/sys/devices/system/cpu/power/autosuspend_delay_ms";
    ASSERT_TRUE(std::filesystem::is_regular_file(unreadable)) << "no file to fail reads with";
    TTempDir dir;
    // The link puts the job's path in the temporary folder, where the listing can show that no
    // tile was begun.
    std::filesystem::create_symlink(unreadable, dir / "d.kro");
    TTileJobWithBlock run(dir / "d.kro", 4, 4, 8, 2, 2);
    TRecordingFrontEnd frontEnd;
    const TTiling result = RunTiling(run.Job, frontEnd);
    EXPECT_FALSE(result.Completed);
    ASSERT_EQ(frontEnd.Messages.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the system's reason at the end free.
    EXPECT_EQ(frontEnd.Messages[0].rfind("Read file error!\nUnable to read file", 0), 0u) << frontEnd.Messages[0];
    EXPECT_EQ(frontEnd.LastStatus(), "Tiling failed");
    EXPECT_EQ(FolderNames(dir.Path().string()), std::set<std::string>{"d.kro"});
}

TEST(SplitIntoTiles, StopBetweenBlocksKeepsFinishedTilesOnly)
{
    TTempDir dir;
    const std::string kro = dir / "s.kro";
    WriteKro(kro, 4, 6, 8, PatternPixels(4, 6, 8));
    // An earlier tile of the row in progress stays as it was.
    const std::vector<std::uint8_t> earlierTile(12, 0xEE);
    WriteAll(dir / "s_2X2_x1y2.raw", earlierTile);
    TTileJobWithBlock run(kro, 4, 6, 8, 2, 2, 16);  // one image row per block
    run.Job.EarlierTiles = TEarlierTiles::ReplaceAll;  // it would be replaced
    TRecordingFrontEnd frontEnd;
    // Events are handled before each block is read, so at the fourth round three blocks, thus
    // three image rows, are done: tile row 1 is complete and tile row 2 has one of its two rows.
    frontEnd.OnEvents = [&] { frontEnd.Stop = frontEnd.EventRounds == 4; };  // after three rows
    try {
        SplitIntoTiles(run.Job, frontEnd);
        ADD_FAILURE() << "the tiling did not stop";
    } catch (const TOperationStopped& stopped) {
        EXPECT_STREQ(stopped.what(), "2 finished tiles kept, the tile row in progress removed");
        // The exception carries the paths of the kept tiles, since no TTiling is returned when the
        // call throws.
        EXPECT_EQ(stopped.Kept, (std::vector<std::string>{dir / "s_2X2_x1y1.raw", dir / "s_2X2_x2y1.raw"}));
    }
    EXPECT_EQ(frontEnd.LastStatus(), "Tiling stopped");
    // The listed x1y2 is the earlier tile, not a new one, as its bytes show below; x2y2 must not
    // exist.
    EXPECT_EQ(FolderNames(dir.Path().string()),
              (std::set<std::string>{"s.kro", "s_2X2_x1y1.raw", "s_2X2_x2y1.raw", "s_2X2_x1y2.raw"}));
    EXPECT_EQ(ReadAll(dir / "s_2X2_x1y2.raw"), earlierTile);
}

TEST(SplitIntoTiles, RefusesARunNeedingMoreOpenFilesThanAllowed)
{
    TTempDir dir;
    const std::string kro = dir / "many.kro";
    WriteSparseKro(kro, 500, 2, 8, 500 * 2 * 4);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Only the soft limit is lowered. The hard limit stays, so the process may raise its own limit
    // back afterwards without privileges.
    rlimit low = saved;
    low.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

    // The tiles of one tile row are open together, so the column count decides: 500 cannot fit
    // under a limit of 100.
    TTileJobWithBlock run(kro, 500, 2, 8, 1, 1);  // 500 tiles side by side
    TRecordingFrontEnd frontEnd;
    const TTiling result = RunTiling(run.Job, frontEnd);
    EXPECT_FALSE(result.Completed);
    ASSERT_EQ(frontEnd.Messages.size(), 1u);
    EXPECT_EQ(frontEnd.Messages[0].rfind("Too many tile columns for \"" + kro + "\": the 500 tiles of a tile row", 0), 0u)
        << frontEnd.Messages[0];
    // The refusal comes before any tile is created, so there is nothing to clean up.
    EXPECT_EQ(FolderNames(dir.Path().string()), std::set<std::string>{"many.kro"});

    // 50 columns fit.
    TTileJobWithBlock fits(kro, 500, 2, 8, 10, 2);
    // Run under the same lowered limit: 500 / 10 = 50 files side by side leaves room for the
    // source and the process's other open files.
    EXPECT_TRUE(RunTiling(fits.Job, frontEnd).Succeeded());
    ::setrlimit(RLIMIT_NOFILE, &saved);
}
