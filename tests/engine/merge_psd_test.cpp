#include "merge/merge_tiles.hpp"
#include "psd/psd_tile_conversion.hpp"

#include "core/file_io.hpp"
#include "tile_sets.hpp"
#include "recording_front_end.hpp"

#include <gtest/gtest.h>
#include <sys/file.h>

namespace fs = std::filesystem;

namespace {

const std::string Convert = "/usr/bin/convert";

TMergeResult Merge(const std::vector<std::string>& files, std::int32_t countX, std::int32_t countY,
                   TRecordingFrontEnd& frontEnd, const std::string& program = Convert)
{
    return MergeTiles({files, countX, countY, program}, frontEnd);
}

// Turns every tile of `tiles` into a PSD named `psdName(raw name)`; the RAW
// tiles go. Sizes come from the names, as the tiling gives them.
std::vector<std::string> ToPsdTiles(TTileSet& tiles, std::uint32_t bits,
                                    const std::function<std::string(const std::string&)>& psdName)
{
    std::vector<std::string> psds;
    for (auto& row : tiles.Grid)
        for (auto& raw : row) {
            const std::string name = fs::path(raw).filename();
            const auto x = name.find('X', name.find('_'));
            const std::uint32_t width = std::stoul(name.substr(name.find('_') + 1));
            const std::uint32_t height = std::stoul(name.substr(x + 1));
            raw = RawTileToPsd(raw, width, height, bits, psdName(raw));
            psds.push_back(raw);
        }
    return psds;
}

std::string SameNamePsd(const std::string& raw)
{
    return raw.substr(0, raw.size() - 4) + ".psd";
}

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

} // namespace

TEST(MergePsdTiles, PsdTilesGiveTheWholeImageAtEightAndSixteenBits)
{
    for (const std::uint32_t bits : {8u, 16u}) {
        TTempDir dir;
        TTileSet tiles = WriteRawTiles(dir / "scan", 250, 120, 100, 100, bits / 8 * 3);
        const std::vector<std::string> psds = ToPsdTiles(tiles, bits, SameNamePsd);
        // ImageMagick's PSD holds the composite and a layer: taking both
        // would double the tile.
        EXPECT_EQ(RunProgram("/usr/bin/identify", {psds[0]}).Out.find("[1]") != std::string::npos, true);
        const auto before = FolderNames(dir.Path());

        TRecordingFrontEnd frontEnd;
        const TMergeResult result = Merge({psds.rbegin(), psds.rend()}, 3, 2, frontEnd);
        ASSERT_TRUE(result.Completed) << ::testing::PrintToString(frontEnd.Messages);
        EXPECT_EQ(result.OutputPath, dir / "scan_250X120.raw");
        EXPECT_EQ(FirstDifference(ReadAll(result.OutputPath), tiles.Whole), "") << bits << " bits";
        EXPECT_EQ(frontEnd.Statuses, PsdMergeStatuses(3, {100, 20}));
        auto after = FolderNames(dir.Path());
        after.erase("scan_250X120.raw");
        EXPECT_EQ(after, before) << "temporary files left";
    }
}

// The samples' meaning, whoever wrote the PSD: 16-bit samples come out
// little-endian like every RAW file, 0x1234 as 34 12.
TEST(MergePsdTiles, SixteenBitSamplesComeOutLittleEndian)
{
    TTempDir dir;
    struct Case {
        const char* colour;
        int depth;
        std::vector<std::uint8_t> pixel;
    };
    const Case cases[] = {
        {"#123456789ABC", 16, {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A}},
        {"#123456", 8, {0x12, 0x34, 0x56}},
    };
    for (const Case& c : cases) {
        const std::string psd = dir / "c_2X1_x1y1.psd";
        ASSERT_EQ(RunProgram(Convert, {"-size", "2x1", "-depth", std::to_string(c.depth), std::string("xc:") + c.colour,
                                       "psd:" + psd})
                      .ExitCode,
                  0);
        TRecordingFrontEnd frontEnd;
        const TMergeResult result = Merge({psd}, 1, 1, frontEnd);
        ASSERT_TRUE(result.Completed) << ::testing::PrintToString(frontEnd.Messages);
        std::vector<std::uint8_t> expected = c.pixel;
        expected.insert(expected.end(), c.pixel.begin(), c.pixel.end());
        EXPECT_EQ(ReadAll(dir / "c_2X1.raw"), expected) << c.colour;
    }
}

// 16-bit PSD tiles of a 250 x 120 image (seeded) named "<base>_<w>X<h>_x<c>y<r>.psd"
// in `folder`.
TTileSet WritePsdTiles(const fs::path& folder, const std::string& base, std::uint32_t seed)
{
    const TTempDir stage;
    TTileSet tiles = WriteRawTiles(stage / "t", TestImage(250, 120, 6, seed), 250, 120, 100, 100, 6);
    tiles.Files = ToPsdTiles(tiles, 16, [&](const std::string& raw) {
        const std::string name = fs::path(raw).filename();  // "t_<w>X<h>_x<c>y<r>.raw"
        return (folder / (base + name.substr(1, name.size() - 5) + ".psd")).string();
    });
    return tiles;
}

// Names that a shell or ImageMagick would read as something else: blanks,
// quotes, "$", back-quotes, backslashes, "%", brackets, wildcards, braces, a
// leading "-", in the folder and in the tile names. Beside them stand other
// tiles under the names such a reading leads to; ImageMagick itself expands
// wildcards in names under some folders and not under others.
TEST(MergePsdTiles, HostileNamesAreReadAsTheyAre)
{
    const std::string hostile = "-my 'dir' \"%d\" $HOME `id` \\ [0] *?";
    const std::string globbed = "tiles [0] *?";
    struct Case {
        std::string folder, base;
        std::vector<std::string> decoyFolders, decoys;
    };
    const Case cases[] = {
        {hostile, "-we ird'\"$x`id`\\%d[0]*?{a,b}",
         {"-my 'dir' \"0\" $HOME `id` \\ 0 ZQ", "-my 'dir' \"%d\" $HOME `id` \\ 0 ZQ"},
         {"-we ird'\"$x`id`\\00ZQa", "-we ird'\"$x`id`\\%d0ZQa", "-we ird'\"$x`id`\\%d0ZQb"}},
        {hostile, "[ab]%%x", {}, {"a%x", "b%x", "a%%x"}},
        {globbed, "r*?[0] x", {"tiles 0 ZQ"}, {"rZQ0 x"}},
        {globbed, "q*{a,b}", {}, {"qa"}},
        {globbed, "plain", {"tiles 0 ZQ"}, {}},
    };
    for (const Case& c : cases) {
        TTempDir top;
        const fs::path folder = top.Path() / c.folder;
        fs::create_directories(folder);
        const TTileSet tiles = WritePsdTiles(folder, c.base, 1);
        for (const std::string& decoy : c.decoys) WritePsdTiles(folder, decoy, 2);
        for (const std::string& decoyFolder : c.decoyFolders) {
            fs::create_directories(top.Path() / decoyFolder);
            WritePsdTiles(top.Path() / decoyFolder, c.base, 3);
        }

        const auto before = FolderNames(folder);
        TRecordingFrontEnd frontEnd;
        const TMergeResult result = Merge(tiles.Files, 3, 2, frontEnd);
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
    // What an older way of converting would have read or deleted: a RAW tile
    // of the same name with other pixels, and a leftover ".rgb".
    const std::vector<std::uint8_t> otherPixels = TestImage(100, 100, 3, 42);
    WriteAll(dir / "scan_100X100_x1y1.raw", otherPixels);
    WriteAll(dir / "scan_100X100_x2y1.rgb", otherPixels);
    const auto rawTime = fs::last_write_time(dir / "scan_100X100_x1y1.raw");
    const auto before = FolderNames(dir.Path());

    TRecordingFrontEnd frontEnd;
    const TMergeResult result = Merge(psds, 3, 2, frontEnd);
    ASSERT_TRUE(result.Completed) << ::testing::PrintToString(frontEnd.Messages);
    EXPECT_EQ(FirstDifference(ReadAll(result.OutputPath), tiles.Whole), "");
    EXPECT_EQ(ReadAll(dir / "scan_100X100_x1y1.raw"), otherPixels);
    EXPECT_EQ(fs::last_write_time(dir / "scan_100X100_x1y1.raw"), rawTime);
    EXPECT_EQ(ReadAll(dir / "scan_100X100_x2y1.rgb"), otherPixels);
    auto after = FolderNames(dir.Path());
    after.erase("scan_250X120.raw");
    EXPECT_EQ(after, before);
}

TEST(MergePsdTiles, UpperCasePsdExtension)
{
    TTempDir dir;
    TTileSet tiles = WriteRawTiles(dir / "scan", 30, 20, 20, 10, 3);
    const std::vector<std::string> psds = ToPsdTiles(
        tiles, 8, [](const std::string& raw) { return raw.substr(0, raw.size() - 4) + ".PSD"; });
    TRecordingFrontEnd frontEnd;
    const TMergeResult result = Merge(psds, 2, 2, frontEnd);
    ASSERT_TRUE(result.Completed) << ::testing::PrintToString(frontEnd.Messages);
    EXPECT_EQ(result.OutputPath, dir / "scan_30X20.raw");
    EXPECT_EQ(FirstDifference(ReadAll(result.OutputPath), tiles.Whole), "");
}

TEST(MergePsdTiles, FailedConversionsSayWhichTileAndLeaveNothing)
{
    TTempDir dir;
    TTileSet tiles = WriteRawTiles(dir / "scan", 250, 120, 100, 100, 3);
    std::vector<std::string> psds = ToPsdTiles(tiles, 8, SameNamePsd);
    // A PSD one line lower than its name says.
    const std::string lowRaw = dir / "low.raw";
    WriteAll(lowRaw, TestImage(50, 19, 3));
    const std::string lowPsd = RawTileToPsd(lowRaw, 50, 19, 8, dir / "low.psd");
    const std::string brokenPsd = dir / "broken.psd";
    WriteAll(brokenPsd, TestImage(100, 1, 3));
    const auto before = FolderNames(dir.Path());

    struct Case {
        const char* what;
        std::string program;
        std::size_t index;  // the tile replaced by `replacement`, if any
        std::string replacement;
        std::string message;
    };
    const Case cases[] = {
        {"no ImageMagick", dir / "no-convert", 99, "",
         "Unable to convert \"" + psds[0] + "\" to RAW: cannot run ImageMagick \"" + dir / "no-convert" + "\""},
        {"no PSD", Convert, 4, brokenPsd,
         "Unable to convert \"" + psds[4] + "\" to RAW: ImageMagick ended with exit code 1"},
        {"a low PSD", Convert, 5, lowPsd,
         "Tile \"" + psds[5] + "\" has 2850 bytes of pixels instead of 3000 (50X20 pixels of 3 bytes at X=3 Y=2)"},
    };
    for (const Case& c : cases) {
        const std::string saved = dir / "saved";
        if (c.index < psds.size()) {
            fs::rename(psds[c.index], saved);
            fs::copy_file(c.replacement, psds[c.index]);
        }
        TRecordingFrontEnd frontEnd;
        const TMergeResult result = Merge(psds, 3, 2, frontEnd, c.program);
        EXPECT_FALSE(result.Completed) << c.what;
        EXPECT_EQ(frontEnd.Messages, std::vector<std::string>{c.message}) << c.what;
        EXPECT_EQ(frontEnd.LastStatus(), "Unable to merge images") << c.what;
        if (c.index < psds.size()) fs::rename(saved, psds[c.index]);
        EXPECT_EQ(FolderNames(dir.Path()), before) << c.what;
    }
}

TEST(MergePsdTiles, ALockedPsdTileOrAStopLeavesNothing)
{
    TTempDir dir;
    TTileSet tiles = WriteRawTiles(dir / "scan", 250, 120, 100, 100, 3);
    const std::vector<std::string> psds = ToPsdTiles(tiles, 8, SameNamePsd);
    const auto before = FolderNames(dir.Path());
    {
        // A writer holds tile (2, 2); the merge gets past row 1 first.
        TInputFile writer(psds[4]);
        const int fd = ::open(psds[4].c_str(), O_RDONLY);
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);  // another open file: a lock of its own
        TRecordingFrontEnd frontEnd;
        EXPECT_THROW(
            try { Merge(psds, 3, 2, frontEnd); } catch (const TFileError& error) {
                EXPECT_NE(std::string(error.what()).find(psds[4] + "\": it is locked"), std::string::npos) << error.what();
                throw;
            },
            TFileError);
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

TEST(PsdToRawArguments, TakeTheCompositeOnlyLittleEndianAndNamesLiterally)
{
    EXPECT_EQ(PsdToRawArguments("/d/a%d/t.psd", "/d/a%d/.tmp.raw"),
              (std::vector<std::string>{"psd:/d/a%%d/t.psd[0]", "-endian", "LSB", "rgb:/d/a%%d/.tmp.raw"}));
    EXPECT_EQ(ImageMagickFileName("-x/@y.psd"), "./-x/@y.psd");
    for (const char* plain : {"/d/[x] *?/scan_100X100_x1y1.psd", "a-b.c_D9.psd"}) EXPECT_TRUE(IsPlainFileName(plain));
    for (const char* notPlain : {"/d/-x.psd", "/d/a b.psd", "/d/a[0].psd", "/d/a*.psd", "/d/a%d.psd", "/d/a{b}.psd", "/d/"})
        EXPECT_FALSE(IsPlainFileName(notPlain)) << notPlain;
}
