/*
 * Runs whole merges of small generated RAW tile sets in temporary folders and checks the result
 * from outside: the output's bytes and path, the messages and statuses a recording front end
 * collected, and the names left in the folder. The usual pattern is to write tiles, note the
 * folder's names, run the merge, then compare the names again, so a stray or half-written file
 * shows up as a difference. The set used again and again is a 250 x 120 image cut at 100 x 100,
 * which gives columns 100, 100 and 50 wide and rows 100 and 20 high. Refusals are matched against
 * their full text where possible, so rewording a message in the merge means changing it here too.
 * Other tests bring in locks, a full disk, a stop request, a low limit on open files and outputs
 * of more than 2 GiB.
 */
#include "merge/merge_tiles.hpp"

#include "core/file_io.hpp"
#include "tile_sets.hpp"
#include "merge_run.hpp"
#include "recording_front_end.hpp"
#include "small_disk.hpp"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

TMergeOutcome Merge(const std::vector<std::string>& files, std::int32_t countX, std::int32_t countY,
                   TRecordingFrontEnd& frontEnd)
{
    // Only the files and the two counts are given; what else the request can hold, such as its
    // seams, keeps its default.
    return RunMerge({files, countX, countY}, frontEnd);
}

// The status texts of a merge that went through: per grid row the line
// countdown, then the completion.
std::vector<std::string> MergingStatuses(const std::vector<int>& rowHeights)
{
    std::vector<std::string> statuses;
    for (std::size_t row = 0; row < rowHeights.size(); ++row)
        for (int line = rowHeights[row]; line >= 1; --line)
            statuses.push_back("Merging... ( Y=" + std::to_string(row + 1) + " - Line " + std::to_string(line) + ")");
    statuses.push_back("Merge completed");
    return statuses;
}

// A child process that holds a flock on `path` until the object goes.
class TLockHolder {
public:
    // Returns only once the child has reported that it holds the lock, so a merge started
    // afterwards is sure to meet it. `operation` goes to flock as it is: without LOCK_NB the
    // child, and with it this constructor, waits while another holder is in the way.
    TLockHolder(const std::string& path, int operation)
    {
        // `ready` carries the child's one-byte answer to the parent; `release` carries nothing and
        // only serves to tell the child, by being closed, that it may go.
        int ready[2], release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0) throw std::runtime_error("pipe");
        FChild = ::fork();
        // The child stays inside this block and leaves by _exit, so it neither runs on into the
        // test nor runs the destructors and exit handlers it inherited from the parent.
        if (FChild == 0) {
            ::close(ready[0]);
            ::close(release[1]);  // so that the parent's close ends the wait below
            // The descriptor is left open on purpose: closing it would drop the lock. It goes when
            // the child exits.
            const int fd = ::open(path.c_str(), O_RDONLY);
            const char ok = fd >= 0 && ::flock(fd, operation) == 0 ? 'y' : 'n';
            (void)!::write(ready[1], &ok, 1);
            char ignored;
            (void)!::read(release[0], &ignored, 1);  // until the parent closes its end
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        // The parent keeps just this end. While it is open, the child's read blocks and the lock
        // stays.
        FRelease = release[1];
        // Starts as 'n' for a child that dies before it answers: the parent has closed its own
        // write end, so the read then meets the end of the pipe and leaves `ok` as it was.
        char ok = 'n';
        (void)!::read(ready[0], &ok, 1);
        ::close(ready[0]);
        if (ok != 'y') throw std::runtime_error("the child could not lock " + path);
    }
    // The order matters: closing the pipe ends the child's read, and only then can waiting for the
    // child come to an end. After the wait the child is gone and its lock with it, so the next
    // step of a test finds the file free.
    ~TLockHolder()
    {
        ::close(FRelease);
        ::waitpid(FChild, nullptr, 0);
    }

private:
    pid_t FChild = -1;
    int FRelease = -1;
};

} // namespace

// The place of a tile comes from its name, not from its position in the list, so each order has to
// give the same bytes and the same statuses.
TEST(MergeTiles, SixTilesChosenInAnyOrderGiveTheWholeImage)
{
    TTempDir dir;
    const TTileSet tiles = WriteRawTiles(dir / "scan", 250, 120, 100, 100, 3);
    ASSERT_EQ(tiles.Files.size(), 6u);
    const auto before = FolderNames(dir.Path());

    std::vector<std::vector<std::string>> orders = {tiles.Files, {tiles.Files.rbegin(), tiles.Files.rend()}};
    // A fixed seed, so that a failing order comes back on the next run.
    std::mt19937 random(7);
    for (int i = 0; i < 3; ++i) {
        orders.push_back(tiles.Files);
        std::shuffle(orders.back().begin(), orders.back().end(), random);
    }
    for (const auto& order : orders) {
        TRecordingFrontEnd frontEnd;
        const TMergeOutcome result = Merge(order, 3, 2, frontEnd);
        ASSERT_TRUE(result.Completed) << ::testing::PrintToString(frontEnd.Messages);
        EXPECT_EQ(result.OutputPath, dir / "scan_250X120.raw");
        EXPECT_EQ(FirstDifference(ReadAll(result.OutputPath), tiles.Whole), "");
        EXPECT_EQ(frontEnd.Statuses, MergingStatuses({100, 20}));
        EXPECT_TRUE(frontEnd.Messages.empty());
        EXPECT_GE(frontEnd.EventRounds, 120);  // at least once per output line
        EXPECT_EQ(frontEnd.LastProgressDone, 120);
        EXPECT_EQ(frontEnd.LastProgressTotal, 120);
        // The output is the one new name allowed. It is taken out of the list before the
        // comparison, so anything else left behind makes the sets differ.
        auto after = FolderNames(dir.Path());
        after.erase("scan_250X120.raw");
        EXPECT_EQ(after, before);  // nothing else was left
        // The next order starts without an earlier output, so the file it finds is its own.
        fs::remove(result.OutputPath);
    }
}

TEST(MergeTiles, OneTileOneColumnAndSixteenBitGrids)
{
    struct Case {
        const char* what;
        std::uint32_t width, height, tileWidth, tileHeight, bytesPerPixel;
        std::int32_t countX, countY;
        const char* output;
        std::vector<int> rowHeights;
    };
    // The last column is the tile height of each grid row, with the rest of the image in the last
    // one: 250 lines cut at 100 give 100, 100 and 50, and 7 lines cut at 3 give 3, 3 and 1. Six
    // bytes per pixel are three 16-bit samples, three bytes are 8-bit ones.
    const Case cases[] = {
        {"1 x 1", 100, 100, 100, 100, 3, 1, 1, "scan_100X100.raw", {100}},
        {"one column", 70, 250, 100, 100, 3, 1, 3, "scan_70X250.raw", {100, 100, 50}},
        {"one row", 250, 30, 100, 100, 3, 3, 1, "scan_250X30.raw", {30}},
        {"16-bit", 250, 120, 100, 100, 6, 3, 2, "scan_250X120.raw", {100, 20}},
        {"16-bit one column", 9, 7, 9, 3, 6, 1, 3, "scan_9X7.raw", {3, 3, 1}},
    };
    for (const Case& c : cases) {
        TTempDir dir;
        const TTileSet tiles = WriteRawTiles(dir / "scan", c.width, c.height, c.tileWidth, c.tileHeight, c.bytesPerPixel);
        TRecordingFrontEnd frontEnd;
        const TMergeOutcome result = Merge(tiles.Files, c.countX, c.countY, frontEnd);
        ASSERT_TRUE(result.Completed) << c.what << ::testing::PrintToString(frontEnd.Messages);
        EXPECT_EQ(result.OutputPath, dir / c.output) << c.what;
        EXPECT_EQ(FirstDifference(ReadAll(result.OutputPath), tiles.Whole), "") << c.what;
        EXPECT_EQ(frontEnd.Statuses, MergingStatuses(c.rowHeights)) << c.what;
    }
}

// The counts are checked before the tiles are looked at. This refusal gives a message but no
// status and no event round, unlike the later ones, which also set "Unable to merge images".
TEST(MergeTiles, WrongCountsAreRefusedBeforeAnythingHappens)
{
    TTempDir dir;
    const TTileSet tiles = WriteRawTiles(dir / "scan", 250, 120, 100, 100, 3);
    std::vector<std::string> five(tiles.Files.begin(), tiles.Files.end() - 1);
    std::vector<std::string> seven = tiles.Files;
    // The seventh file repeats the first, yet the message speaks of the number of files: the count
    // is compared before the places are.
    seven.push_back(tiles.Files[0]);
    struct Case {
        std::vector<std::string> files;
        std::int32_t countX, countY;
        std::string message;
    };
    // The range is checked before the number of files: six files are too few for 65536 x 1, but
    // the message is the one about the range. A count of 0 is within the range and fails on the
    // number instead. For 6 x 65537, a count cut to 16 bits would become 1, and 6 x 1 would fit
    // the six files.
    const Case cases[] = {
        {five, 3, 2, "One or more files are missing: 5 files chosen for a grid of 3 x 2"},
        {seven, 3, 2, "Too many files selected: 7 files chosen for a grid of 3 x 2"},
        {tiles.Files, 0, 2, "Too many files selected: 6 files chosen for a grid of 0 x 2"},
        {tiles.Files, 3, 0, "Too many files selected: 6 files chosen for a grid of 3 x 0"},
        {{tiles.Files[0]}, 0, 0, "Too many files selected: 1 file chosen for a grid of 0 x 0"},
        {tiles.Files, 65536, 1, "Num of images must be between 0 and 65535: 6 files chosen for a grid of 65536 x 1"},
        // not cut to 16 bits
        {tiles.Files, 6, 65536 + 1, "Num of images must be between 0 and 65535: 6 files chosen for a grid of 6 x 65537"},
        {tiles.Files, -1, 2, "Num of images must be between 0 and 65535: 6 files chosen for a grid of -1 x 2"},
    };
    const auto before = FolderNames(dir.Path());
    for (const Case& c : cases) {
        TRecordingFrontEnd frontEnd;
        const TMergeOutcome result = Merge(c.files, c.countX, c.countY, frontEnd);
        EXPECT_FALSE(result.Completed);
        EXPECT_EQ(frontEnd.Messages, std::vector<std::string>{c.message}) << c.countX << "x" << c.countY;
        EXPECT_TRUE(frontEnd.Statuses.empty());
        EXPECT_EQ(frontEnd.EventRounds, 0);
    }
    EXPECT_EQ(FolderNames(dir.Path()), before);
}

TEST(MergeTiles, AnyMissingGridPositionIsNamedAndNothingIsCreated)
{
    TTempDir dir;
    const TTileSet tiles = WriteRawTiles(dir / "scan", 250, 120, 100, 100, 3);
    // Its name has the right size and place for the last tile of the grid, so only the extension
    // can be the reason for a refusal.
    const std::string pngTile = dir / "scan_50X20_x3y2.png";
    WriteAll(pngTile, {1, 2, 3});
    struct Case {
        const char* what;
        std::vector<std::string> files;
        std::string message;
        // The grid of the cases that give none; the turned grid overrides it.
        std::int32_t countX = 3, countY = 2;
    };
    std::vector<std::string> twiceX1y1 = tiles.Files;
    // Replacing a tile rather than adding one keeps the number at six, so the set passes the count
    // check and reaches the check of places.
    twiceX1y1[5] = tiles.Files[0];
    // The files are unchanged; the case asks for 2 x 3, which also needs six files, so only the
    // places in the names can tell the two grids apart.
    const std::vector<std::string> transposed = tiles.Files;
    std::vector<std::string> pastGrid = tiles.Files;
    pastGrid[5] = dir / "scan_50X20_x4y2.raw";
    WriteAll(pastGrid[5], std::vector<std::uint8_t>(50 * 20 * 3));
    std::vector<std::string> mixed = tiles.Files;
    mixed[5] = pngTile;
    std::vector<std::string> pngFirst = tiles.Files;
    // The RAW tile that the PNG file pushes out of the first place moves to the last, so the six
    // places are still all taken and only the order differs from the case before.
    pngFirst[5] = tiles.Files[0];
    pngFirst[0] = pngTile;
    const Case cases[] = {
        {"a position chosen twice", twiceX1y1,
         "Tile X=3 Y=2 is missing from the selected files: \"" + tiles.Files[0] + "\" and \"" + tiles.Files[0] +
             "\" are both tile X=1 Y=1: leave one of them out"},
        {"the grid turned round", transposed,
         "Tile X=1 Y=3 is missing from the selected files: the tile names make a grid of 3 x 2, not 2 x 3", 2, 3},
        {"a tile past the grid", pastGrid,
         "Tile X=3 Y=2 is missing from the selected files: add it to the selected files"},
        // Only RAW, PSD, PSB and TIFF files are tiles.
        {"a PNG file among RAW tiles", mixed, "\"" + pngTile + "\" is not a tile (RAW, PSD, PSB or TIFF)"},
        {"RAW tiles after a PNG file", pngFirst, "\"" + pngTile + "\" is not a tile (RAW, PSD, PSB or TIFF)"},
    };
    // Taken after the extra files above are written, as they belong to the folder's state before
    // the merge.
    const auto before = FolderNames(dir.Path());
    for (const Case& c : cases) {
        TRecordingFrontEnd frontEnd;
        const TMergeOutcome result = Merge(c.files, c.countX, c.countY, frontEnd);
        EXPECT_FALSE(result.Completed) << c.what;
        EXPECT_EQ(result.OutputPath, "") << c.what;
        EXPECT_EQ(frontEnd.Messages, std::vector<std::string>{c.message}) << c.what;
        EXPECT_EQ(frontEnd.Statuses, std::vector<std::string>{"Unable to merge images"}) << c.what;
        EXPECT_EQ(FolderNames(dir.Path()), before) << c.what;
    }
}

TEST(MergeTiles, TileNamesThatDoNotFitTheGridAreRefusedBeforeAnythingIsCreated)
{
    TTempDir dir;
    const TTileSet tiles = WriteRawTiles(dir / "scan", 250, 120, 100, 100, 3);
    struct Case {
        std::size_t index;
        std::string newName;
        std::string message;
    };
    // These two corner tiles set the expected sizes in the messages below: the first is 100X100,
    // the last 50X20. Tile (2, 1) is held against the first alone, while tile (1, 2) takes its
    // width of 100 from the first and its height of 20 from the last.
    const std::string first = "\"" + tiles.Files[0] + "\"";
    const std::string last = "\"" + tiles.Files[5] + "\"";
    const std::string noSize = "\" has no valid size in its name (NAME_WIDTHXHEIGHT_xCOLUMNyROW)";
    const Case cases[] = {
        {1, "scan_90X100_x2y1.raw",
         "\" is 90X100 by its name, but its place X=2 Y=1 needs 100X100, as the name of " + first + " says"},
        {3, "scan_100X30_x1y2.raw",
         "\" is 100X30 by its name, but its place X=1 Y=2 needs 100X20, as the names of " + first + " and " + last +
             " say"},
        {4, "scan_-100X20_x2y2.raw", noSize},
        // A corner tile without a size is blamed itself, not a neighbour.
        {5, "scan_0X0_x3y2.raw", noSize},
        {5, "scan_x3y2.raw", noSize},
    };
    for (const Case& c : cases) {
        std::vector<std::string> files = tiles.Files;
        files[c.index] = dir / c.newName;
        // Only the name changes, the pixels stay right, so the refusal must come from the name.
        // The file gets its old name back at the end of the round, as the next case starts from
        // the full set.
        fs::rename(tiles.Files[c.index], files[c.index]);
        const auto before = FolderNames(dir.Path());
        TRecordingFrontEnd frontEnd;
        EXPECT_FALSE(Merge(files, 3, 2, frontEnd).Completed);
        EXPECT_EQ(frontEnd.Messages, std::vector<std::string>{"Tile \"" + files[c.index] + c.message}) << c.newName;
        EXPECT_EQ(FolderNames(dir.Path()), before);
        fs::rename(files[c.index], tiles.Files[c.index]);
    }
}

TEST(MergeTiles, ACornerTileRenamedToAWrongSizeIsNamedInTheRefusal)
{
    TTempDir dir;
    const TTileSet tiles = WriteRawTiles(dir / "scan", 250, 120, 100, 100, 3);
    std::vector<std::string> files = tiles.Files;
    files[5] = dir / "scan_50X30_x3y2.raw";  // 50X20 in truth
    fs::rename(tiles.Files[5], files[5]);
    TRecordingFrontEnd frontEnd;
    EXPECT_FALSE(Merge(files, 3, 2, frontEnd).Completed);
    ASSERT_EQ(frontEnd.Messages.size(), 1u);
    // Row 2 has tiles named 20 high beside this one named 30 high. The wording is left open; what
    // counts is that the user is pointed to the renamed file.
    EXPECT_NE(frontEnd.Messages[0].find("\"" + files[5] + "\""), std::string::npos) << frontEnd.Messages[0];
}

TEST(MergeTiles, ATileOfTheWrongSizeIsNamedAndTheIncompleteOutputRemoved)
{
    struct Case {
        std::size_t index;  // row by row
        int change;         // bytes added (or cut off)
        std::string size;
    };
    // Index 4 is the second tile of row 2: 100 x 20 x 3 = 6000 bytes, so three fewer give 5997.
    // Index 2 is the narrow last tile of row 1: 50 x 100 x 3 = 15000, less one is 14999. Whole
    // pixels and single bytes, too many and too few, are all refused.
    const Case cases[] = {
        {4, -3, "5997 bytes of pixels instead of 6000 (100X20 pixels of 3 bytes at X=2 Y=2)"},
        {4, +3, "6003 bytes of pixels instead of 6000 (100X20 pixels of 3 bytes at X=2 Y=2)"},
        {2, -1, "14999 bytes of pixels instead of 15000 (50X100 pixels of 3 bytes at X=3 Y=1)"},
    };
    for (const Case& c : cases) {
        TTempDir dir;
        const TTileSet tiles = WriteRawTiles(dir / "scan", 250, 120, 100, 100, 3);
        const std::string tile = tiles.Files[c.index];
        // The file size is unsigned, so a negative change is converted and wraps round; the sum
        // still comes out right, 6000 and -3 giving 5997.
        fs::resize_file(tile, fs::file_size(tile) + c.change);
        const auto before = FolderNames(dir.Path());
        TRecordingFrontEnd frontEnd;
        const TMergeOutcome result = Merge(tiles.Files, 3, 2, frontEnd);
        EXPECT_FALSE(result.Completed);
        EXPECT_EQ(result.OutputPath, "");
        EXPECT_EQ(frontEnd.Messages, std::vector<std::string>{"Tile \"" + tile + "\" has " + c.size});
        EXPECT_EQ(frontEnd.LastStatus(), "Unable to merge images");
        EXPECT_EQ(FolderNames(dir.Path()), before);  // the rows merged before are gone with the output
    }
}

TEST(MergeTiles, WithoutTheBitsPerChannelNoOutputIsLeftAndAnEarlierMergeStays)
{
    TTempDir dir;
    const TTileSet tiles = WriteRawTiles(dir / "scan", 250, 120, 100, 100, 3);
    // A good merge first, then tile (1, 1) cut short: the refused merge
    // leaves the earlier file as it was (no empty file in its place).
    TRecordingFrontEnd good;
    ASSERT_TRUE(Merge(tiles.Files, 3, 2, good).Completed);
    const auto before = FolderNames(dir.Path());
    // The bits are found from the bytes per pixel of tile (1, 1). Its 10000 pixels would take
    // 30000 bytes at 8 bits or 60000 at 16; 40000 fits neither.
    fs::resize_file(tiles.Files[0], 100 * 100 * 4);  // neither x 3 nor x 6
    TRecordingFrontEnd frontEnd;
    const TMergeOutcome result = Merge(tiles.Files, 3, 2, frontEnd);
    EXPECT_FALSE(result.Completed);
    EXPECT_EQ(frontEnd.Statuses, std::vector<std::string>{"Unable to merge images"});
    EXPECT_EQ(frontEnd.Messages, std::vector<std::string>{"Unable to find the bits per channel"});
    EXPECT_EQ(FolderNames(dir.Path()), before);
    EXPECT_EQ(FirstDifference(ReadAll(dir / "scan_250X120.raw"), tiles.Whole), "");

    // Without an earlier merge, nothing is left.
    fs::remove(dir / "scan_250X120.raw");
    TRecordingFrontEnd first;
    EXPECT_FALSE(Merge(tiles.Files, 3, 2, first).Completed);
    // symlink_status does not follow links, so even a dangling link under the output's name would
    // count as something left behind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "scan_250X120.raw")));
}

TEST(MergeTiles, ANameWithoutATileSizeIsRefusedBeforeAnythingIsWritten)
{
    // Fewer than two "_" leave no size in the name, whatever the file holds.
    const std::pair<std::string, std::vector<std::uint8_t>> cases[] = {
        {"pic_x1y1.raw", {}},
        {"pic_x1y1.raw", {1, 2, 3}},
        {"200X200_x1y1.raw", std::vector<std::uint8_t>(200 * 200 * 3, 9)},
    };
    for (const auto& [name, content] : cases) {
        TTempDir dir;
        WriteAll(dir / name, content);
        TRecordingFrontEnd frontEnd;
        const TMergeOutcome result = Merge({dir / name}, 1, 1, frontEnd);
        EXPECT_FALSE(result.Completed);
        // In these expressions "/" binds tighter than "+", so the path is put together first and
        // then joined to the text.
        EXPECT_EQ(frontEnd.Messages, std::vector<std::string>{"Tile \"" + dir / name +
                                                              "\" has no valid size in its name "
                                                              "(NAME_WIDTHXHEIGHT_xCOLUMNyROW)"});
        EXPECT_EQ(frontEnd.Statuses, std::vector<std::string>{"Unable to merge images"});
        EXPECT_EQ(FolderNames(dir.Path()), std::set<std::string>{name});
    }
}

TEST(MergeTiles, UpperCaseExtensionsReadTheChosenFilesThemselves)
{
    TTempDir dir;
    const TTileSet tiles = WriteRawTiles(dir / "scan", 250, 120, 100, 100, 3, "RAW");
    // A file of the same name with a lower-case extension is not read instead.
    WriteAll(dir / "scan_100X100_x1y1.raw", TestImage(100, 100, 3, 99));
    TRecordingFrontEnd frontEnd;
    const TMergeOutcome result = Merge(tiles.Files, 3, 2, frontEnd);
    ASSERT_TRUE(result.Completed) << ::testing::PrintToString(frontEnd.Messages);
    // The output's extension is lower case although the tiles' is not.
    EXPECT_EQ(result.OutputPath, dir / "scan_250X120.raw");
    EXPECT_EQ(FirstDifference(ReadAll(result.OutputPath), tiles.Whole), "");
}

TEST(MergeTiles, TheOutputNeverReplacesAChosenTile)
{
    TTempDir dir;
    const std::vector<std::uint8_t> pixels = TestImage(4, 2, 3);
    // The 1 x 1 grid's output, scan_4X2.raw, is the tile itself through a link.
    WriteAll(dir / "scan_4X2.raw", pixels);
    // The link's target is relative and so is looked up in the link's own folder. The chosen path
    // and the output path differ as text but lead to one file, so comparing names alone would let
    // the merge write over its own input.
    fs::create_symlink("scan_4X2.raw", dir / "scan_4X2_x1y1.raw");
    TRecordingFrontEnd frontEnd;
    const TMergeOutcome result = Merge({dir / "scan_4X2_x1y1.raw"}, 1, 1, frontEnd);
    EXPECT_FALSE(result.Completed);
    EXPECT_EQ(frontEnd.Messages,
              std::vector<std::string>{"The output file \"" + dir / "scan_4X2.raw" + "\" is one of the selected tiles"});
    EXPECT_EQ(ReadAll(dir / "scan_4X2.raw"), pixels);
}

TEST(MergeTiles, LockedTilesAndFileErrorsLeaveNothingBehind)
{
    TTempDir dir;
    const TTileSet tiles = WriteRawTiles(dir / "scan", 250, 120, 100, 100, 3);
    const auto before = FolderNames(dir.Path());
    // `change` brings the trouble about and returns an object that undoes it when destroyed. The
    // inner block ends that object's life before the folder is compared, so `before` fits every
    // case, also those that rename a tile or add a folder.
    auto expectFailure = [&](const std::string& what, const std::string& errorPart, const auto& change) {
        TRecordingFrontEnd frontEnd;
        std::string error;
        {
            const auto undo = change();
            EXPECT_FALSE(Merge(tiles.Files, 3, 2, frontEnd).Completed) << what;
            if (!frontEnd.Messages.empty()) error = frontEnd.Messages.back();
        }
        EXPECT_NE(error.find(errorPart), std::string::npos) << what << ": " << error;
        EXPECT_EQ(frontEnd.LastStatus(), "Unable to merge images") << what;
        EXPECT_EQ(FolderNames(dir.Path()), before) << what;
    };

    expectFailure("a writer's exclusive lock", "\"" + tiles.Files[4] + "\": it is locked by another program",
                  [&] { return std::make_unique<TLockHolder>(tiles.Files[4], LOCK_EX); });
    expectFailure("a vanished tile", "Unable to open file \"" + tiles.Files[5] + "\"", [&] {
        fs::rename(tiles.Files[5], dir / "away");
        // A shared_ptr calls its deleter even when it holds a null pointer, which a unique_ptr
        // would not do; here it serves only to run the undo at the end of the block.
        return std::shared_ptr<void>(nullptr, [&](void*) { fs::rename(dir / "away", tiles.Files[5]); });
    });
    expectFailure("an output that cannot be created", "Unable to create file \"" + dir / "scan_250X120.raw" + "\"", [&] {
        // A folder under the output's name stands in the way of the file. fs::remove takes away
        // only an empty folder, so the undo also relies on the merge putting nothing into it.
        fs::create_directory(dir / "scan_250X120.raw");
        return std::shared_ptr<void>(nullptr, [&](void*) { fs::remove(dir / "scan_250X120.raw"); });
    });
    // A full disk part of the way: the incomplete output goes, an earlier
    // file of its name stays.
    OnSmallDisk(256 * 1024, [&](const std::string& folder) {
        const TTileSet onDisk = WriteRawTiles(folder + "/scan", 250, 120, 100, 100, 3);
        const std::vector<std::uint8_t> earlier = TestImage(5, 5, 3, 9);
        WriteAsEarlierOutput(folder + "/scan_250X120.raw", earlier);
        const auto namesBefore = FolderNames(folder);
        // The output needs 250 x 120 x 3 = 90000 bytes and 16384 are left, so the space runs out
        // during the merge.
        FillDiskLeaving(folder, 16 * 1024);
        TRecordingFrontEnd frontEnd;
        EXPECT_FALSE(Merge(onDisk.Files, 3, 2, frontEnd).Completed);
        ASSERT_EQ(frontEnd.Messages.size(), 1u);
        EXPECT_NE(frontEnd.Messages[0].find("No space left on device"), std::string::npos) << frontEnd.Messages[0];
        EXPECT_NE(frontEnd.Messages[0].find(folder + "/scan_250X120.raw"), std::string::npos) << frontEnd.Messages[0];
        EXPECT_EQ(frontEnd.LastStatus(), "Unable to merge images");
        EXPECT_EQ(FolderNames(folder), namesBefore);
        EXPECT_EQ(ReadAll(folder + "/scan_250X120.raw"), earlier);
    });

    // Other readers do not stand in the way.
    TLockHolder reader(tiles.Files[4], LOCK_SH);
    TRecordingFrontEnd frontEnd;
    EXPECT_TRUE(Merge(tiles.Files, 3, 2, frontEnd).Completed);
}

TEST(MergeTiles, AStopRequestEndsTheMergeAndRemovesTheOutput)
{
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "earlier output file" : "no earlier output file");
        TTempDir dir;
        const TTileSet tiles = WriteRawTiles(dir / "scan", 250, 120, 100, 100, 3);
        const std::vector<std::uint8_t> earlierBytes = TestImage(5, 5, 3, 9);
        if (earlier) WriteAsEarlierOutput(dir / "scan_250X120.raw", earlierBytes);
        const auto before = FolderNames(dir.Path());
        TRecordingFrontEnd frontEnd;
        frontEnd.OnEvents = [&] { frontEnd.Stop = frontEnd.Statuses.size() >= 30; };
        // A stop reaches the caller as an exception, not as an outcome that is not completed.
        EXPECT_THROW(Merge(tiles.Files, 3, 2, frontEnd), TOperationStopped);
        EXPECT_EQ(frontEnd.LastStatus(), "Merge stopped");
        EXPECT_EQ(frontEnd.Statuses.size(), 31u);
        EXPECT_EQ(FolderNames(dir.Path()), before);
        if (earlier) {
            EXPECT_EQ(ReadAll(dir / "scan_250X120.raw"), earlierBytes);
        }
    }
}

// Sizes beyond 32 bits: a sparse tile of 2.4 GB has 3 bytes per pixel, and
// the next tile's size is checked against its own name.
TEST(MergeTiles, TileSizesAreSixtyFourBit)
{
    TTempDir dir;
    const std::string big = dir / "big_40000X20000_x1y1.raw";
    const std::string small = dir / "big_10X20000_x2y1.raw";
    WriteAll(big, {});
    // 40000 x 20000 x 3 is 2,400,000,000, more than a signed 32-bit number holds; the ULL makes
    // the product 64 bits wide. The file is grown without writing its bytes.
    fs::resize_file(big, 40000ULL * 20000 * 3);
    // The second tile is left empty so that the merge is refused. Its message shows that the first
    // tile's size was read rightly: the 3 bytes per pixel in it come from there, and 10 x 20000 x
    // 3 gives the 600000.
    WriteAll(small, {});
    TRecordingFrontEnd frontEnd;
    const TMergeOutcome result = Merge({big, small}, 2, 1, frontEnd);
    EXPECT_FALSE(result.Completed);
    EXPECT_EQ(frontEnd.Messages, std::vector<std::string>{"Tile \"" + small +
                                                          "\" has 0 bytes of pixels instead of 600000 (10X20000 "
                                                          "pixels of 3 bytes at X=2 Y=1)"});
    EXPECT_FALSE(fs::exists(dir / "big_40010X20000.raw"));
}

TEST(MergeTiles, AGridRowThatCannotBeOpenAtOnceIsRefusedBeforeAnythingIsCreated)
{
    TTempDir dir;
    const TTileSet tiles = WriteRawTiles(dir / "wide", 100, 1, 1, 1, 3);  // 100 tiles side by side
    const auto before = FolderNames(dir.Path());
    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    // Only the soft limit is lowered, to fewer descriptors than the 100 tiles of the row; a
    // process may raise it again up to the hard limit, which stays. It is put back right after the
    // merge, before the checks, so that a failed ASSERT does not leave later tests with the low
    // limit.
    lowered.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    TRecordingFrontEnd frontEnd;
    const TMergeOutcome result = Merge(tiles.Files, 100, 1, frontEnd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_FALSE(result.Completed);
    ASSERT_EQ(frontEnd.Messages.size(), 1u);
    // The text is compared only up to the number of files that can be open, as that number is not
    // fixed here.
    EXPECT_TRUE(frontEnd.Messages[0].starts_with("Too many tile columns in the grid of \"" + tiles.Files[0] +
                                                 "\": the 100 tiles of a grid row are read side by side, but only "))
        << frontEnd.Messages[0];
    EXPECT_EQ(FolderNames(dir.Path()), before);

    // The same tiles merge under the old limit, so the limit was the only reason for the refusal.
    TRecordingFrontEnd again;
    EXPECT_TRUE(Merge(tiles.Files, 100, 1, again).Completed);
}

// A tile of more than 2 GiB (sparse, zeros but for its last pixel) merges
// into place: its last line lands beyond 2^31 bytes into the output.
TEST(MergeTiles, TilesOfMoreThanTwoGibibytesMerge)
{
    if (SanitizedBuild) GTEST_SKIP() << "writes gigabytes: plain build only";
    TTempDir dir;
    const std::string big = dir / "big_25000X30000_x1y1.raw";
    const std::string narrow = dir / "big_1X30000_x2y1.raw";
    const std::uint64_t bigBytes = 25000ULL * 30000 * 3;
    ASSERT_GT(bigBytes, 1ULL << 31);
    WriteAll(big, {});
    // The file is made three bytes short and the marker is then appended, which brings it to its
    // full 2,250,000,000 bytes with the last pixel not zero.
    fs::resize_file(big, bigBytes - 3);
    {
        std::ofstream out(big, std::ios::binary | std::ios::app);
        out.write("\x11\x22\x33", 3);
    }
    WriteAll(narrow, TestImage(1, 30000, 3));

    TRecordingFrontEnd frontEnd;
    const TMergeOutcome result = Merge({narrow, big}, 2, 1, frontEnd);
    ASSERT_TRUE(result.Completed) << ::testing::PrintToString(frontEnd.Messages);
    ASSERT_EQ(result.OutputPath, dir / "big_25001X30000.raw");
    EXPECT_EQ(fs::file_size(result.OutputPath), 25001ULL * 30000 * 3);
    // The last line: 24999 zero pixels, the marker, then the narrow tile's last pixel.
    std::ifstream in(result.OutputPath, std::ios::binary);
    // Skips 29999 lines of 75003 bytes and 24999 pixels of the last line, 2,250,089,994 bytes in
    // all. That is six bytes before the end: the big tile's last pixel and the narrow tile's. An
    // offset cut to 32 bits in the merge would put them elsewhere.
    in.seekg(std::streamoff(25001ULL * 29999 * 3 + 24999 * 3));
    char tail[6] = {};
    in.read(tail, 6);
    const std::vector<std::uint8_t> narrowPixels = TestImage(1, 30000, 3);
    EXPECT_EQ(std::vector<std::uint8_t>(tail, tail + 6),
              (std::vector<std::uint8_t>{0x11, 0x22, 0x33, narrowPixels[89997], narrowPixels[89998], narrowPixels[89999]}));
    fs::remove(result.OutputPath);
}
