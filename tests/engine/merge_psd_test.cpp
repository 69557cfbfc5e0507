#include "merge/merge_tiles.hpp"

#include "core/file_io.hpp"
#include "psd/psd_reader.hpp"
#include "psd_fixtures.hpp"
#include "tile_sets.hpp"
#include "merge_run.hpp"
#include "recording_front_end.hpp"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>

namespace fs = std::filesystem;

namespace {

TMergeOutcome Merge(const std::vector<std::string>& files, std::int32_t countX, std::int32_t countY,
                   TRecordingFrontEnd& frontEnd)
{
    return RunMerge({files, countX, countY}, frontEnd);
}

// Turns every tile of `tiles` into a Photoshop tile named `psdName(raw name)`
// (PSB when a side is above 30000 pixels), written by psd-tools; the RAW
// tiles go. Sizes come from the names, as the tiling gives them.
std::vector<std::string> ToPsdTiles(TTileSet& tiles, std::uint32_t bits,
                                    const std::function<std::string(const std::string&)>& psdName)
{
    std::vector<TPsdFixture> fixtures;
    std::vector<std::vector<std::uint8_t>> raws;
    for (auto& row : tiles.Grid)
        for (auto& raw : row) {
            const std::string name = fs::path(raw).filename();
            const auto x = name.find('X', name.find('_'));
            const std::uint32_t width = std::stoul(name.substr(name.find('_') + 1));
            const std::uint32_t height = std::stoul(name.substr(x + 1));
            fixtures.push_back({"raw", bits, width > 30000 || height > 30000 ? 2u : 1u, width, height, psdName(raw)});
            raws.push_back(ReadAll(raw));
            fs::remove(raw);
            raw = fixtures.back().Path;
        }
    WritePsdsFromRaw(fixtures, raws);
    std::vector<std::string> psds;
    for (const TPsdFixture& fixture : fixtures) psds.push_back(fixture.Path);
    return psds;
}

std::string SameNamePsd(const std::string& raw)
{
    return raw.substr(0, raw.size() - 4) + ".psd";
}

// The statuses of a merge: every Photoshop tile of a grid row is announced
// as it is opened, then the row's lines count down.
std::vector<std::string> PsdMergeStatuses(std::uint32_t columns, const std::vector<int>& rowHeights)
{
    std::vector<std::string> statuses;
    for (std::size_t row = 1; row <= rowHeights.size(); ++row) {
        for (std::uint32_t column = 1; column <= columns; ++column)
            statuses.push_back("Converting X=" + std::to_string(column) + " Y=" + std::to_string(row) +
                               " to RAW (could take long time)");
        for (int line = rowHeights[row - 1]; line >= 1; --line)
            statuses.push_back("Merging... ( Y=" + std::to_string(row) + " - Line " + std::to_string(line) + ")");
    }
    statuses.push_back("Merge completed");
    return statuses;
}

// Copies `from` (a file, or tile set) under new names in `folder`.
std::vector<std::string> CopyTiles(const std::vector<std::string>& from, const fs::path& folder,
                                   const std::string& base)
{
    std::vector<std::string> copies;
    for (const std::string& tile : from) {
        const std::string name = fs::path(tile).filename();  // "t_<w>X<h>_x<c>y<r>.psd"
        copies.push_back((folder / (base + name.substr(1))).string());
        fs::copy_file(tile, copies.back());
    }
    return copies;
}

} // namespace

TEST(MergePsdTiles, PsdTilesGiveTheWholeImageAtEightAndSixteenBits)
{
    for (const std::uint32_t bits : {8u, 16u}) {
        TTempDir dir;
        TTileSet tiles = WriteRawTiles(dir / "scan", 250, 120, 100, 100, bits / 8 * 3);
        const std::vector<std::string> psds = ToPsdTiles(tiles, bits, SameNamePsd);
        const auto before = FolderNames(dir.Path());

        TRecordingFrontEnd frontEnd;
        const TMergeOutcome result = Merge({psds.rbegin(), psds.rend()}, 3, 2, frontEnd);
        ASSERT_TRUE(result.Completed) << ::testing::PrintToString(frontEnd.Messages);
        EXPECT_EQ(result.OutputPath, dir / "scan_250X120.raw");
        EXPECT_EQ(FirstDifference(ReadAll(result.OutputPath), tiles.Whole), "") << bits << " bits";
        EXPECT_EQ(frontEnd.Statuses, PsdMergeStatuses(3, {100, 20}));
        EXPECT_EQ(frontEnd.EventRounds, 6 + 2 + 120) << "events before every tile and row, after every line";
        auto after = FolderNames(dir.Path());
        after.erase("scan_250X120.raw");
        EXPECT_EQ(after, before) << "files left behind";
    }
}

// Tiles as editors save them, mixed in one set with a PSB and a RAW tile:
// layered tiles whose merged image is real, marked not real, blank or
// outdated, with groups, at 8 and 16 bits. Each gives the picture psd-tools
// has for it.
TEST(MergePsdTiles, MixedRawPsdAndPsbTilesAsEditorsSaveThemMerge)
{
    for (const std::uint32_t bits : {8u, 16u}) {
        TTempDir dir;
        const std::uint32_t bytesPerPixel = bits / 8 * 3;
        struct Tile {
            const char* kind;  // "" for a RAW tile
            std::uint32_t version;
            const char* ext;
        };
        const Tile grid[2][3] = {{{"merged-real", 1, "psd"}, {"not-real", 2, "PSB"}, {"blank", 1, "Psd"}},
                                 {{"changed", 1, "psd"}, {"", 1, "RAW"}, {"groups", 2, "psb"}}};
        const std::uint32_t widths[3] = {40, 40, 25}, heights[2] = {30, 12};
        std::vector<std::string> files;
        std::vector<TPsdFixture> fixtures;
        for (std::uint32_t row = 0; row < 2; ++row)
            for (std::uint32_t column = 0; column < 3; ++column) {
                const Tile& tile = grid[row][column];
                files.push_back(dir / ("scan_" + std::to_string(widths[column]) + "X" + std::to_string(heights[row]) +
                                       "_x" + std::to_string(column + 1) + "y" + std::to_string(row + 1) + "." +
                                       tile.ext));
                if (*tile.kind)
                    fixtures.push_back({tile.kind, bits, tile.version, widths[column], heights[row], files.back()});
            }
        std::vector<std::vector<std::uint8_t>> pictures = WritePsdFixtures(fixtures);
        pictures.insert(pictures.begin() + 4, TestImage(40, 12, bytesPerPixel));
        WriteAll(files[4], pictures[4]);
        std::vector<std::uint8_t> whole(std::size_t(105) * 42 * bytesPerPixel);
        for (std::uint32_t row = 0; row < 2; ++row)
            for (std::uint32_t column = 0; column < 3; ++column) {
                const std::vector<std::uint8_t>& picture = pictures[row * 3 + column];
                const std::size_t lineBytes = std::size_t(widths[column]) * bytesPerPixel;
                ASSERT_EQ(picture.size(), lineBytes * heights[row]) << files[row * 3 + column];
                for (std::uint32_t y = 0; y < heights[row]; ++y)
                    std::copy_n(picture.begin() + std::ptrdiff_t(y * lineBytes), lineBytes,
                                whole.begin() + std::ptrdiff_t(((std::size_t(row) * 30 + y) * 105 + column * 40) *
                                                               bytesPerPixel));
            }
        TRecordingFrontEnd frontEnd;
        const TMergeOutcome result = Merge({files.rbegin(), files.rend()}, 3, 2, frontEnd);
        ASSERT_TRUE(result.Completed) << ::testing::PrintToString(frontEnd.Messages);
        EXPECT_EQ(result.OutputPath, dir / "scan_105X42.raw");
        EXPECT_EQ(FirstDifference(ReadAll(result.OutputPath), whole), "") << bits << " bits";
    }
}

// The samples' meaning, whoever wrote the file: 16-bit samples come out
// little-endian like every RAW file, 0x1234 as 34 12.
TEST(MergePsdTiles, SixteenBitSamplesComeOutLittleEndian)
{
    TTempDir dir;
    const std::vector<std::uint8_t> pixels = {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A, 0x01, 0xFF, 0x00, 0x80, 0xFF, 0x7F};
    WritePsdFromRaw(pixels, 16, 1, 2, 1, dir / "c_2X1_x1y1.psd");
    // psd-tools keeps 16-bit samples big-endian in the file, as the format says.
    const std::vector<std::uint8_t> file = ReadAll(dir / "c_2X1_x1y1.psd");
    const std::vector<std::uint8_t> bigEndianRed = {0x12, 0x34, 0xFF, 0x01};
    EXPECT_NE(std::search(file.begin(), file.end(), bigEndianRed.begin(), bigEndianRed.end()), file.end());

    TRecordingFrontEnd frontEnd;
    const TMergeOutcome result = Merge({dir / "c_2X1_x1y1.psd"}, 1, 1, frontEnd);
    ASSERT_TRUE(result.Completed) << ::testing::PrintToString(frontEnd.Messages);
    EXPECT_EQ(ReadAll(dir / "c_2X1.raw"), pixels);
}

// Names that a shell would read as something else: blanks, quotes, "$",
// back-quotes, backslashes, "%", brackets, wildcards, braces, a leading "-",
// in the folder and in the tile names. Beside them stand other tiles under
// the names such a reading would lead to.
TEST(MergePsdTiles, HostileNamesAreReadAsTheyAre)
{
    const TTempDir stage;
    TTileSet tiles = WriteRawTiles(stage / "t", TestImage(250, 120, 6, 1), 250, 120, 100, 100, 6);
    const std::vector<std::string> psds = ToPsdTiles(tiles, 16, SameNamePsd);
    TTileSet others = WriteRawTiles(stage / "o", TestImage(250, 120, 6, 2), 250, 120, 100, 100, 6);
    const std::vector<std::string> decoyTiles = ToPsdTiles(others, 16, SameNamePsd);

    const std::string hostile = "-my 'dir' \"%d\" $HOME `id` \\ [0] *?";
    struct Case {
        std::string base;
        std::vector<std::string> decoys;
    };
    const Case cases[] = {
        {"-we ird'\"$x`id`\\%d[0]*?{a,b}", {"-we ird'\"$x`id`\\00ZQa", "-we ird'\"$x`id`\\%d0ZQb"}},
        {"[ab]%%x", {"a%x", "b%x", "a%%x"}},
        {"r*?[0] x", {"rZQ0 x"}},
    };
    for (const Case& c : cases) {
        TTempDir top;
        const fs::path folder = top.Path() / hostile;
        fs::create_directories(folder);
        const std::vector<std::string> files = CopyTiles(psds, folder, c.base);
        for (const std::string& decoy : c.decoys) CopyTiles(decoyTiles, folder, decoy);

        const auto before = FolderNames(folder);
        TRecordingFrontEnd frontEnd;
        const TMergeOutcome result = Merge(files, 3, 2, frontEnd);
        ASSERT_TRUE(result.Completed) << c.base << ::testing::PrintToString(frontEnd.Messages);
        EXPECT_EQ(result.OutputPath, (folder / (c.base + "_250X120.raw")).string());
        EXPECT_EQ(FirstDifference(ReadAll(result.OutputPath), tiles.Whole), "") << c.base;
        auto after = FolderNames(folder);
        after.erase(c.base + "_250X120.raw");
        EXPECT_EQ(after, before) << c.base;
    }
}

TEST(MergePsdTiles, ARawTileBesideItsPsdIsNeitherReadNorTouched)
{
    TTempDir dir;
    TTileSet tiles = WriteRawTiles(dir / "scan", 250, 120, 100, 100, 3);
    const std::vector<std::string> psds = ToPsdTiles(tiles, 8, SameNamePsd);
    const std::vector<std::uint8_t> otherPixels = TestImage(100, 100, 3, 42);
    WriteAll(dir / "scan_100X100_x1y1.raw", otherPixels);
    const auto rawTime = fs::last_write_time(dir / "scan_100X100_x1y1.raw");
    const auto before = FolderNames(dir.Path());

    TRecordingFrontEnd frontEnd;
    const TMergeOutcome result = Merge(psds, 3, 2, frontEnd);
    ASSERT_TRUE(result.Completed) << ::testing::PrintToString(frontEnd.Messages);
    EXPECT_EQ(FirstDifference(ReadAll(result.OutputPath), tiles.Whole), "");
    EXPECT_EQ(ReadAll(dir / "scan_100X100_x1y1.raw"), otherPixels);
    EXPECT_EQ(fs::last_write_time(dir / "scan_100X100_x1y1.raw"), rawTime);
    auto after = FolderNames(dir.Path());
    after.erase("scan_250X120.raw");
    EXPECT_EQ(after, before);
}

TEST(MergePsdTiles, UpperCaseExtensions)
{
    for (const char* ext : {".PSD", ".PSB", ".pSb"}) {
        TTempDir dir;
        TTileSet tiles = WriteRawTiles(dir / "scan", 30, 20, 20, 10, 3);
        const std::vector<std::string> psds = ToPsdTiles(
            tiles, 8, [&](const std::string& raw) { return raw.substr(0, raw.size() - 4) + ext; });
        TRecordingFrontEnd frontEnd;
        const TMergeOutcome result = Merge(psds, 2, 2, frontEnd);
        ASSERT_TRUE(result.Completed) << ::testing::PrintToString(frontEnd.Messages);
        EXPECT_EQ(result.OutputPath, dir / "scan_30X20.raw");
        EXPECT_EQ(FirstDifference(ReadAll(result.OutputPath), tiles.Whole), "") << ext;
    }
}

// A tile that cannot be read is named with the reason; the incomplete
// output goes and the tiles stay as they were.
TEST(MergePsdTiles, RefusedTilesSayWhichTileAndWhyAndLeaveNothing)
{
    TTempDir dir;
    TTileSet tiles = WriteRawTiles(dir / "scan", 250, 120, 100, 100, 3);
    std::vector<std::string> psds = ToPsdTiles(tiles, 8, SameNamePsd);
    const TTempDir stage;
    WritePsdsFromRaw({{"raw", 8, 1, 50, 19, stage / "low.psd"}, {"raw", 16, 1, 100, 20, stage / "deep.psd"}},
                     {TestImage(50, 19, 3), TestImage(100, 20, 6)});
    WritePsdFixture("adjustment", 8, 1, 100, 20, stage / "curves.psd");
    WriteAll(stage / "broken.psd", TestImage(100, 1, 3));
    std::vector<std::uint8_t> cut = ReadAll(psds[4]);
    cut.resize(cut.size() - 30);
    WriteAll(stage / "cut.psd", cut);
    WriteAll(stage / "deep.raw", TestImage(100, 20, 6));
    const std::string rawTile = dir / "scan_100X20_x2y2.raw";
    fs::copy_file(psds[4], stage / "x2y2.psd");
    fs::copy_file(psds[5], stage / "x3y2.psd");
    const auto before = FolderNames(dir.Path());

    struct Case {
        std::size_t index;        // the tile replaced
        std::string replacement;  // by this file
        std::string name;         // under this name
        std::string message;
    };
    const std::string curves = "\"" + psds[4] +
                               "\" has layers but no merged image marked as real, and its adjustment layer 'Curves 1' "
                               "cannot be composed: flatten it, or save it with Maximize Compatibility on";
    const std::string deeper = " has 16-bit samples, but the first tile \"" + psds[0] +
                               "\" has 8-bit ones: all tiles of a set need the same bits";
    const Case cases[] = {
        {5, stage / "low.psd", psds[5], "Tile \"" + psds[5] + "\" is 50X19 pixels, but its name says 50X20"},
        {4, stage / "deep.psd", psds[4], "Tile \"" + psds[4] + "\"" + deeper},
        {4, stage / "deep.raw", rawTile, "Tile \"" + rawTile + "\"" + deeper},
        {4, stage / "curves.psd", psds[4], curves},
        {4, stage / "broken.psd", psds[4], "\"" + psds[4] + "\" is not a Photoshop file"},
        {4, stage / "cut.psd", psds[4], "\"" + psds[4] + "\" is cut short or corrupt (the merged image runs past the end)"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> files = psds;
        files[c.index] = c.name;
        const std::string original = stage / fs::path(psds[c.index]).filename().string();
        fs::rename(psds[c.index], original);
        fs::copy_file(c.replacement, c.name);
        const auto withReplacement = FolderNames(dir.Path());
        TRecordingFrontEnd frontEnd;
        const TMergeOutcome result = Merge(files, 3, 2, frontEnd);
        EXPECT_FALSE(result.Completed) << c.replacement;
        EXPECT_EQ(frontEnd.Messages, std::vector<std::string>{c.message}) << c.replacement;
        EXPECT_EQ(frontEnd.LastStatus(), "Unable to merge images") << c.replacement;
        EXPECT_EQ(FolderNames(dir.Path()), withReplacement) << c.replacement;
        fs::remove(c.name);
        fs::rename(original, psds[c.index]);
    }
    EXPECT_EQ(FolderNames(dir.Path()), before);
}

TEST(MergePsdTiles, ALockedPsdTileOrAStopLeavesNothing)
{
    TTempDir dir;
    TTileSet tiles = WriteRawTiles(dir / "scan", 250, 120, 100, 100, 3);
    const std::vector<std::string> psds = ToPsdTiles(tiles, 8, SameNamePsd);
    const auto before = FolderNames(dir.Path());
    {
        // A writer holds tile (2, 2); the merge gets past row 1 first.
        const int fd = ::open(psds[4].c_str(), O_RDONLY);
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        TRecordingFrontEnd frontEnd;
        EXPECT_FALSE(Merge(psds, 3, 2, frontEnd).Completed);
        ASSERT_EQ(frontEnd.Messages.size(), 1u);
        EXPECT_NE(frontEnd.Messages[0].find(psds[4] + "\": it is locked"), std::string::npos) << frontEnd.Messages[0];
        ::close(fd);
        EXPECT_EQ(frontEnd.LastStatus(), "Unable to merge images");
        EXPECT_EQ(FolderNames(dir.Path()), before);
    }
    for (const std::size_t statusesBeforeStop : {2u, 5u, 60u}) {
        TRecordingFrontEnd frontEnd;
        frontEnd.OnEvents = [&] { frontEnd.Stop = frontEnd.Statuses.size() >= statusesBeforeStop; };
        EXPECT_THROW(Merge(psds, 3, 2, frontEnd), TOperationStopped);
        EXPECT_EQ(frontEnd.LastStatus(), "Merge stopped");
        EXPECT_EQ(FolderNames(dir.Path()), before) << statusesBeforeStop;
    }
}

TEST(MergePsdTiles, LayeredTilesOfOneGridRowShareTheMemoryForComposing)
{
    // Composing one of these 230000-pixel-wide layered tiles takes a little
    // over half of the 32 MiB the merge gives a grid row: each merges alone,
    // two side by side are refused.
    TTempDir dir;
    const std::string first = dir / "wide_230000X2_x1y1.psd";
    const std::string second = dir / "wide_230000X2_x2y1.psd";
    const std::vector<std::vector<std::uint8_t>> pictures =
        WritePsdFixtures({{"blank", 16, 2, 230000, 2, first}, {"blank", 16, 2, 230000, 2, second}});
    for (const std::string& tile : {first, second}) {
        const TPsdReader reader(tile);
        ASSERT_TRUE(reader.ComposedFromLayers());
        EXPECT_GT(reader.ComposeMemory(), TPsdReader::DefaultComposeBudget / 2);
        EXPECT_LT(reader.ComposeMemory(), TPsdReader::DefaultComposeBudget);
    }
    const auto before = FolderNames(dir.Path());

    TRecordingFrontEnd frontEnd;
    EXPECT_FALSE(Merge({first, second}, 2, 1, frontEnd).Completed);
    EXPECT_EQ(frontEnd.Messages,
              std::vector<std::string>{"The layers of the Photoshop tiles of grid row Y=1 need more memory per row than "
                                       "Tessaran composes within 32 MiB, from \"" +
                                       second +
                                       "\" on: flatten some of them, or save them with Maximize Compatibility on"});
    EXPECT_EQ(FolderNames(dir.Path()), before);

    // One above the other, each grid row has the budget to itself.
    const std::string below = dir / "wide_230000X2_x1y2.psd";
    fs::rename(second, below);
    TRecordingFrontEnd stacked;
    ASSERT_TRUE(Merge({first, below}, 1, 2, stacked).Completed) << ::testing::PrintToString(stacked.Messages);
    std::vector<std::uint8_t> expected = pictures[0];
    expected.insert(expected.end(), pictures[1].begin(), pictures[1].end());
    EXPECT_EQ(FirstDifference(ReadAll(dir / "wide_230000X4.raw"), expected), "");
}

TEST(MergePsdTiles, LayersFarWiderThanTheCanvasAreRefusedInBoundedMemory)
{
    // 31 KB: a 1 x 1 canvas under 400 layers 16777216 pixels wide, each
    // channel holding only its compression field. Taking a whole row of
    // every layer would need gigabytes; only the one column on the canvas is
    // taken, and the file is refused for the rows its channels lack.
    TTempDir dir;
    const std::string tile = dir / "wide-layers_1X1_x1y1.psd";
    fs::copy_file(std::string(TESSARAN_TEST_DATA) + "/psd/wide-layers_1X1_x1y1.psd", tile);
    const std::string expected = "\"" + tile + "\" is cut short or corrupt (a part runs past its end at byte 28048)";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
#ifndef TESSARAN_SANITIZED_TESTS  // the sanitizers reserve far more address space
        const rlimit limit{512u << 20, 512u << 20};
        ::setrlimit(RLIMIT_AS, &limit);
#endif
        TRecordingFrontEnd frontEnd;
        const TMergeOutcome result = RunMerge({{tile}, 1, 1}, frontEnd);
        const bool refused = !result.Completed && frontEnd.Messages == std::vector<std::string>{expected};
        if (!refused) std::cerr << ::testing::PrintToString(frontEnd.Messages) << std::endl;
        ::_exit(refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(FolderNames(dir.Path()), std::set<std::string>{"wide-layers_1X1_x1y1.psd"});
}

TEST(MergePsdTiles, ComposingLayersGivesTheFrontEndItsTurnEveryFewRowsAndCanBeStopped)
{
    TTempDir dir;
    const std::string tile = dir / "lay_40X100_x1y1.psd";
    WritePsdFixtures({{"blank", 8, 1, 40, 100, tile}});
    const auto before = FolderNames(dir.Path());
    const auto merging = [](const TRecordingFrontEnd& frontEnd) {
        return frontEnd.LastStatus().starts_with("Merging");
    };

    // All 100 rows fit one batch of lines: the turns before the first line
    // is written come while the rows are composed.
    TRecordingFrontEnd frontEnd;
    int turnsWhileComposing = 0;
    frontEnd.OnEvents = [&] { turnsWhileComposing += merging(frontEnd) ? 0 : 1; };
    ASSERT_TRUE(Merge({tile}, 1, 1, frontEnd).Completed) << ::testing::PrintToString(frontEnd.Messages);
    EXPECT_GE(turnsWhileComposing, 100 / 8);

    const std::string merged = dir / "lay_40X100.raw";
    const std::vector<std::uint8_t> earlier = ReadAll(merged);

    // A stop while composing: the earlier merged file stays as it was.
    TRecordingFrontEnd stopping;
    int turns = 0;
    stopping.OnEvents = [&] { stopping.Stop = !merging(stopping) && ++turns == 4; };
    EXPECT_THROW(Merge({tile}, 1, 1, stopping), TOperationStopped);
    EXPECT_EQ(stopping.LastStatus(), "Merge stopped");
    EXPECT_EQ(ReadAll(merged), earlier);
    fs::remove(merged);
    EXPECT_EQ(FolderNames(dir.Path()), before);
}

// A tile whose merged image, marked real, was left out of date by a program
// that rewrote its layers: the layers are merged, and the status says so
// beside a tile whose merged image is right.
TEST(MergePsdTiles, AStaleMergedImageIsReplacedByTheLayersAndTheStatusSaysSo)
{
    TTempDir dir;
    const std::string stale = dir / "scan_30X20_x1y1.psd";
    const std::string right = dir / "scan_30X20_x2y1.psd";
    const std::vector<std::vector<std::uint8_t>> pictures =
        WritePsdFixtures({{"stale", 8, 1, 30, 20, stale}, {"merged-real", 8, 1, 30, 20, right}});
    TRecordingFrontEnd frontEnd;
    const TMergeOutcome result = Merge({stale, right}, 2, 1, frontEnd);
    ASSERT_TRUE(result.Completed) << ::testing::PrintToString(frontEnd.Messages);
    std::vector<std::uint8_t> expected;
    for (std::size_t y = 0; y < 20; ++y)
        for (const auto& picture : pictures)
            expected.insert(expected.end(), picture.begin() + std::ptrdiff_t(y * 90),
                            picture.begin() + std::ptrdiff_t(y * 90 + 90));
    EXPECT_EQ(FirstDifference(ReadAll(result.OutputPath), expected), "");
    EXPECT_EQ(frontEnd.LastStatus(),
              "Merge completed; the layers were merged in place of the out-of-date merged image of \"" + stale + "\"");
    EXPECT_TRUE(frontEnd.Messages.empty());
}

// Opening a layered tile whose merged image is marked real reads the whole
// tile once, to check the merged image against the layers: the front end
// gets its turns meanwhile, and may stop the merge there.
TEST(MergePsdTiles, CheckingAMergedImageAgainstItsLayersGivesTheFrontEndItsTurns)
{
    TTempDir dir;
    const std::string tile = dir / "real_40X640_x1y1.psd";
    WritePsdFixtures({{"merged-real", 8, 1, 40, 640, tile}});
    const auto opening = [](const TRecordingFrontEnd& frontEnd) {
        return frontEnd.LastStatus().starts_with("Converting");
    };
    TRecordingFrontEnd frontEnd;
    int turnsWhileOpening = 0;
    frontEnd.OnEvents = [&] { turnsWhileOpening += opening(frontEnd) ? 1 : 0; };
    ASSERT_TRUE(Merge({tile}, 1, 1, frontEnd).Completed) << ::testing::PrintToString(frontEnd.Messages);
    EXPECT_GE(turnsWhileOpening, 640 / 64);

    TRecordingFrontEnd stopping;
    int turns = 0;
    stopping.OnEvents = [&] { stopping.Stop = opening(stopping) && ++turns == 3; };
    EXPECT_THROW(Merge({tile}, 1, 1, stopping), TOperationStopped);
    EXPECT_EQ(stopping.LastStatus(), "Merge stopped");
    fs::remove(dir / "real_40X640.raw");
    EXPECT_EQ(FolderNames(dir.Path()), std::set<std::string>{"real_40X640_x1y1.psd"});
}
