// Web pyramids from the conversion and the merge, checked against the
// pyramids libvips' `vips dzsave` makes from the same pixels, tile by tile.
#include "core/file_io.hpp"
#include "kro/kro_convert.hpp"
#include "merge/merge_tiles.hpp"
#include "pyramid/folder_sink.hpp"
#include "pyramid/pyramid_geometry.hpp"
#include "pyramid/pyramid_image_output.hpp"
#include "pyramid/pyramid_writer.hpp"

#include "merge_run.hpp"
#include "pyramid_files.hpp"
#include "recording_front_end.hpp"
#include "run_program.hpp"
#include "small_disk.hpp"
#include "test_files.hpp"
#include "tile_sets.hpp"

#include <cstring>
#include <iostream>
#include <map>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

TImageOutputOptions Pyramid(TImageFormat format, TTileSuffix suffix = TTileSuffix::Png)
{
    TImageOutputOptions options{format};
    options.Pyramid.Suffix = suffix;
    return options;
}

// Converts `kro` into the pyramid beside it; true when it ran to its end.
bool Convert(const std::string& kro, const TImageOutputOptions& options, TRecordingFrontEnd& frontEnd,
             std::string& output)
{
    static std::vector<std::uint8_t> inBuf(BlockBufferSize), outBuf(BlockBufferSize);
    const TKroHeaderCheck check = CheckKroHeader(kro);
    EXPECT_TRUE(check.Accepted()) << kro;
    output = WholeImageName(kro, {check.Header.Width, check.Header.Height, check.Header.Bits}, options);
    return RunOperation(frontEnd, [&] { ConvertKroImage(kro, output, options, check.Header, inBuf, outBuf, frontEnd); });
}

struct TLayoutCase {
    TImageFormat Format;
    std::vector<std::string> VipsOptions;
    const char* Description;  // the file beside the tiles, compared byte for byte ("" none)
};

const TLayoutCase Layouts[] = {
    {TImageFormat::Dzi, {}, ".dzi"},
    {TImageFormat::Iiif, {"--layout", "iiif3", "--tile-size", "256"}, ""},
    {TImageFormat::Zoomify, {"--layout", "zoomify"}, "/ImageProperties.xml"},
};

// Where the tiles of pyramid `name` in `folder` lie.
std::string TilesOf(const std::string& folder, const std::string& name, TImageFormat format)
{
    return folder + "/" + name + (format == TImageFormat::Dzi ? "_files" : "");
}

} // namespace

TEST(Pyramid, PngTilesAreLibvipsOwnInEveryLayoutSizeAndDepth)
{
    struct TSize {
        std::uint32_t Width, Height;
    };
    // One pixel, odd sides around a tile, one row, one column, several
    // tiles and levels.
    const TSize sizes[] = {{1, 1}, {255, 257}, {700, 1}, {1, 300}, {1001, 533}};
    for (const std::uint32_t bits : {8u, 16u})
        for (const TSize size : sizes)
            for (const TLayoutCase& layout : Layouts) {
                const std::string name = "scan_" + std::to_string(size.Width) + "X" + std::to_string(size.Height);
                SCOPED_TRACE(name + ", " + std::to_string(bits) + " bits, format " +
                             std::to_string(int(layout.Format)));
                TTempDir dir;
                const std::vector<std::uint8_t> kroPixels = PatternPixels(size.Width, size.Height, bits);
                WriteKro(dir / "scan.kro", size.Width, size.Height, bits, kroPixels);
                TRecordingFrontEnd frontEnd;
                std::string output;
                ASSERT_TRUE(Convert(dir / "scan.kro", Pyramid(layout.Format), frontEnd, output))
                    << ::testing::PrintToString(frontEnd.Messages);
                EXPECT_EQ(frontEnd.LastStatus(), "Conversion completed");

                const std::vector<std::uint8_t> raw = ExpectedRaw(kroPixels, bits);
                fs::create_directory(dir / "vips");
                std::vector<std::string> options = layout.VipsOptions;
                options.insert(options.end(), {"--suffix", ".png"});
                ASSERT_EQ(VipsDzsave(bits == 16 ? HighBytes(raw) : raw, size.Width, size.Height,
                                     dir / ("vips/" + name), options),
                          0);
                if (layout.Format == TImageFormat::Iiif) {
                    // Its info.json differs on purpose (the id, every scale
                    // listed); checked on its own below.
                    fs::remove(dir / ("vips/" + name + "/info.json"));
                    fs::rename(dir / (name + "/info.json"), dir / "info.json");
                }
                EXPECT_EQ(CompareTileTrees(TilesOf(dir.Path(), name, layout.Format),
                                           TilesOf(dir / "vips", name, layout.Format), 0),
                          "");
                if (*layout.Description) {
                    EXPECT_EQ(ReadAll(dir / (name + layout.Description)),
                              ReadAll(dir / ("vips/" + name + layout.Description)));
                }
            }
}

TEST(Pyramid, JpegAndWebpTilesAreCloseToLibvipsOnes)
{
    TTempDir dir;
    const std::uint32_t width = 1000, height = 700;
    const std::vector<std::uint8_t> kroPixels = PatternPixels(width, height, 8);
    WriteKro(dir / "scan.kro", width, height, 8, kroPixels);
    const std::vector<std::uint8_t> raw = ExpectedRaw(kroPixels, 8);
    struct TCase {
        TTileSuffix Suffix;
        int Quality;
        const char* VipsSuffix;
    };
    for (const TCase test : {TCase{TTileSuffix::Jpg, 75, ".jpg"}, TCase{TTileSuffix::Jpg, 95, ".jpg[Q=95]"},
                             TCase{TTileSuffix::Webp, 75, ".webp"}}) {
        SCOPED_TRACE(test.VipsSuffix);
        TImageOutputOptions options = Pyramid(TImageFormat::Dzi, test.Suffix);
        options.Pyramid.Quality = test.Quality;
        TRecordingFrontEnd frontEnd;
        std::string output;
        ASSERT_TRUE(Convert(dir / "scan.kro", options, frontEnd, output));
        EXPECT_EQ(output, dir / "scan_1000X700.dzi");
        fs::create_directory(dir / "vips");
        ASSERT_EQ(VipsDzsave(raw, width, height, dir / "vips/scan_1000X700", {"--suffix", test.VipsSuffix}), 0);
        // The same encoder with the same settings: under one level on
        // average, even on this pattern of sharp steps.
        EXPECT_EQ(CompareTileTrees(dir / "scan_1000X700_files", dir / "vips/scan_1000X700_files", 1.0), "");
        EXPECT_EQ(ReadAll(dir / "scan_1000X700.dzi"), ReadAll(dir / "vips/scan_1000X700.dzi"));
        fs::remove_all(dir / "vips");
    }
}

TEST(Pyramid, EveryTileSizeAndOverlapGivesLibvipsTileSetWithAnyNumberOfThreads)
{
    // An overlap above half a tile puts a row in three tile rows or more;
    // one pixel a side, three pixels across or down, and tiles of one
    // pixel stress the edges.
    struct TCase {
        std::uint32_t Width, Height, TileSize, Overlap;
    };
    const TCase cases[] = {
        {600, 1000, 256, 200}, {3, 2000, 10, 6}, {2000, 3, 100, 99}, {37, 41, 5, 3},   {1, 1, 254, 253},
        {1, 1, 1, 0},          {5, 7, 1, 0},     {9, 4, 2, 1},       {13, 11, 3, 2},   {3, 2000, 7, 6},
        {2000, 3, 4, 3},       {23, 19, 8, 5},   {300, 290, 64, 63}, {2000, 3, 254, 1}, {3, 2000, 254, 0},
    };
    for (const TCase& test : cases) {
        const std::string name = "scan_" + std::to_string(test.Width) + "X" + std::to_string(test.Height);
        TTempDir dir;
        const std::vector<std::uint8_t> kroPixels = PatternPixels(test.Width, test.Height, 8);
        WriteKro(dir / "scan.kro", test.Width, test.Height, 8, kroPixels);
        fs::create_directory(dir / "vips");
        ASSERT_EQ(VipsDzsave(ExpectedRaw(kroPixels, 8), test.Width, test.Height, dir / ("vips/" + name),
                             {"--suffix", ".png", "--tile-size", std::to_string(test.TileSize), "--overlap",
                              std::to_string(test.Overlap)}),
                  0);
        for (const unsigned threads : {1u, 2u, 7u}) {
            SCOPED_TRACE(name + ", tile size " + std::to_string(test.TileSize) + ", overlap " +
                         std::to_string(test.Overlap) + ", " + std::to_string(threads) + " threads");
            TImageOutputOptions options = Pyramid(TImageFormat::Dzi);
            options.Pyramid.TileSize = test.TileSize;
            options.Pyramid.Overlap = std::int32_t(test.Overlap);
            options.Pyramid.Threads = threads;
            TRecordingFrontEnd frontEnd;
            std::string output;
            ASSERT_TRUE(Convert(dir / "scan.kro", options, frontEnd, output))
                << ::testing::PrintToString(frontEnd.Messages);
            EXPECT_EQ(CompareTileTrees(dir / (name + "_files"), dir / ("vips/" + name + "_files"), 0), "");
            EXPECT_EQ(ReadAll(dir / (name + ".dzi")), ReadAll(dir / ("vips/" + name + ".dzi")));
        }
    }
}

TEST(Pyramid, ATileTheWriterNeverMadeFailsThePyramid)
{
    // Rows handed to the writer that end before the last one: the band
    // they are in never reaches the encoders, and no tile is made.
    struct TSink : TPyramidSink {
        void AddFile(const std::string&, std::span<const std::uint8_t>) override { ++Files; }
        std::vector<std::string> Commit() override { return {}; }
        int Files = 0;
    } sink;
    const TPyramidGeometry geometry(TPyramidLayout::DeepZoom, 20, 30, 10, 6);
    const auto missingAfter = [&](int rows) {
        TPyramidWriter writer(geometry, "", "x", TTileSuffix::Png, 75, sink, 2);
        for (int row = 0; row < rows; ++row) {
            std::memset(writer.NextRow(), row, 20 * 3);
            writer.RowDone();
        }
        writer.Finish();
        return writer.MissingTiles();
    };
    EXPECT_EQ(missingAfter(30), "");
    EXPECT_EQ(std::uint64_t(sink.Files), geometry.TileCount());
    EXPECT_EQ(missingAfter(20), "0 of the 6 tiles at full size were written");
}

TEST(Pyramid, GeometryTakesSidesUpTo4294967295)
{
    const std::uint32_t most = 4294967295u;
    const TPyramidGeometry deepZoom(TPyramidLayout::DeepZoom, most, 1, 254, 1);
    EXPECT_EQ(deepZoom.Levels(), 33u);
    EXPECT_EQ(deepZoom.Width(1), 2147483648u);
    EXPECT_EQ(deepZoom.Width(32), 1u);
    EXPECT_EQ(deepZoom.Columns(0), 16909321u);
    const TTileRect last = deepZoom.Tile(0, 16909320, 0);
    EXPECT_EQ(last.X0, 16909320u * 254 - 1);
    EXPECT_EQ(last.X1, most);
    EXPECT_EQ(deepZoom.TilePath("n", 0, 16909320, 0, TTileSuffix::Jpg), "n_files/32/16909320_0.jpg");

    const TPyramidGeometry iiif(TPyramidLayout::Iiif, most, 1, 256, 0);
    EXPECT_EQ(iiif.Levels(), 25u);
    EXPECT_EQ(iiif.Columns(0), 16777216u);
    EXPECT_EQ(iiif.TilePath("n", 0, 16777215, 0, TTileSuffix::Jpg), "n/4294967040,0,255,1/255,1/0/default.jpg");

    const TPyramidGeometry zoomify(TPyramidLayout::Zoomify, 1, most, 256, 0);
    EXPECT_EQ(zoomify.Levels(), 25u);
    EXPECT_EQ(zoomify.Rows(0), 16777216u);
    EXPECT_EQ(zoomify.TileCount(), 33554431u);
    EXPECT_EQ(zoomify.TilePath("n", 0, 0, 16777215, TTileSuffix::Jpg), "n/TileGroup131071/24-0-16777215.jpg");
    // The first tile row a row belongs to, at the last rows.
    EXPECT_EQ(zoomify.FirstTileRowAt(most - 1), 16777215u);
}

TEST(Pyramid, ARowBelongsToEveryTileRowItsOverlapReaches)
{
    // Tile size 4, overlap 3: tile row r holds rows 4r - 3 to 4r + 6.
    const TPyramidGeometry geometry(TPyramidLayout::DeepZoom, 5, 40, 4, 3);
    for (std::uint32_t y = 0; y < 40; ++y) {
        SCOPED_TRACE(y);
        const std::uint32_t first = geometry.FirstTileRowAt(y);
        EXPECT_LT(y, geometry.BandEnd(0, first));
        if (first > 0) {
            EXPECT_GE(y, geometry.BandEnd(0, first - 1));
        }
        EXPECT_GE(y, geometry.BandStart(0, first));
    }
}

TEST(Pyramid, IiifInfoListsEveryScaleWrittenAndTheGivenOrRelativeId)
{
    TTempDir dir;
    WriteKro(dir / "a b%.kro", 1000, 700, 8, PatternPixels(1000, 700, 8));
    for (const std::string id : {"", "https://example.org/iiif/city"}) {
        SCOPED_TRACE(id);
        TImageOutputOptions options = Pyramid(TImageFormat::Iiif, TTileSuffix::Jpg);
        options.Pyramid.IiifId = id;
        TRecordingFrontEnd frontEnd;
        std::string output;
        ASSERT_TRUE(Convert(dir / "a b%.kro", options, frontEnd, output));
        EXPECT_EQ(output, dir / "a b%_1000X700");
        const std::vector<std::uint8_t> bytes = ReadAll(output + "/info.json");
        const std::string info(bytes.begin(), bytes.end());
        // The whole image at scale 4 is written, so scale 4 is listed.
        EXPECT_TRUE(fs::exists(output + "/0,0,1000,700/250,175/0/default.jpg"));
        EXPECT_NE(info.find("\"scaleFactors\": [\n        1,\n        2,\n        4\n      ]"), std::string::npos) << info;
        EXPECT_NE(info.find("\"id\": \"" + (id.empty() ? std::string("a%20b%25_1000X700") : id) + "\""),
                  std::string::npos) << info;
        EXPECT_NE(info.find("\"profile\": \"level0\""), std::string::npos) << info;
        EXPECT_NE(info.find("\"width\": 1000,\n  \"height\": 700"), std::string::npos) << info;
    }
    // A level of one pixel wide makes the same file name at two scales:
    // written once, every scale still listed.
    WriteKro(dir / "row.kro", 513, 1, 8, PatternPixels(513, 1, 8));
    TRecordingFrontEnd frontEnd;
    std::string output;
    ASSERT_TRUE(Convert(dir / "row.kro", Pyramid(TImageFormat::Iiif), frontEnd, output));
    EXPECT_EQ(FilesUnder(output).size(), 5u + 1u);
    const std::vector<std::uint8_t> bytes = ReadAll(output + "/info.json");
    EXPECT_NE(std::string(bytes.begin(), bytes.end()).find("4\n      ]"), std::string::npos);
}

TEST(Pyramid, MergeOfATileSetGivesTheConversionsPyramid)
{
    for (const std::uint32_t bits : {8u, 16u})
        for (const TLayoutCase& layout : Layouts) {
            SCOPED_TRACE(std::to_string(bits) + " bits, format " + std::to_string(int(layout.Format)));
            TTempDir dir, tilesDir;
            const std::uint32_t width = 611, height = 389;
            const std::vector<std::uint8_t> kroPixels = PatternPixels(width, height, bits);
            WriteKro(dir / "scan.kro", width, height, bits, kroPixels);
            TRecordingFrontEnd converting;
            std::string converted;
            ASSERT_TRUE(Convert(dir / "scan.kro", Pyramid(layout.Format), converting, converted));

            const TTileSet set = WriteRawTiles(tilesDir / "scan", ExpectedRaw(kroPixels, bits), width, height, 250,
                                               150, std::uint32_t(RawPixelBytes(bits)));
            TMergeRequest request{set.Files, 3, 3};
            request.Output = Pyramid(layout.Format);
            TRecordingFrontEnd merging;
            const TMergeOutcome merged = RunMerge(request, merging);
            ASSERT_TRUE(merged.Completed) << ::testing::PrintToString(merging.Messages);
            EXPECT_EQ(merging.LastStatus(), "Merge completed");
            EXPECT_EQ(fs::path(merged.OutputPath).filename(), fs::path(converted).filename());
            const std::string name = "scan_611X389";
            EXPECT_EQ(CompareTileTrees(TilesOf(tilesDir.Path(), name, layout.Format),
                                       TilesOf(dir.Path(), name, layout.Format), 0),
                      "");
            EXPECT_TRUE(fs::exists(tilesDir / (name + ".html")));
        }
}

TEST(Pyramid, ZipHoldsTheFolderTreeAndUnzipReadsIt)
{
    TTempDir dir;
    WriteKro(dir / "scan.kro", 600, 300, 8, PatternPixels(600, 300, 8));
    for (const TLayoutCase& layout : Layouts) {
        SCOPED_TRACE(int(layout.Format));
        TRecordingFrontEnd folderRun, zipRun;
        std::string folderOutput, zipOutput;
        ASSERT_TRUE(Convert(dir / "scan.kro", Pyramid(layout.Format), folderRun, folderOutput));
        TImageOutputOptions zip = Pyramid(layout.Format);
        zip.Pyramid.Container = TPyramidContainer::Zip;
        ASSERT_TRUE(Convert(dir / "scan.kro", zip, zipRun, zipOutput)) << ::testing::PrintToString(zipRun.Messages);
        EXPECT_EQ(zipOutput, dir / "scan_600X300.zip");
        fs::create_directory(dir / "unzipped");
        const TProgramRun unzip = RunProgram("/usr/bin/unzip", {"-q", zipOutput, "-d", dir / "unzipped"});
        ASSERT_EQ(unzip.ExitCode, 0) << unzip.Err;
        // The same files, byte for byte, as the folder beside it.
        for (const std::string& file : FilesUnder(dir / "unzipped"))
            EXPECT_EQ(ReadAll(dir / ("unzipped/" + file)), ReadAll(dir / file)) << file;
        EXPECT_EQ(FilesUnder(TilesOf(dir / "unzipped", "scan_600X300", layout.Format)),
                  FilesUnder(TilesOf(dir.Path(), "scan_600X300", layout.Format)));
        fs::remove_all(dir / "unzipped");
        fs::remove(zipOutput);
    }
}

TEST(Pyramid, OptionsAreRefusedNamingTheOption)
{
    struct TCase {
        TImageFormat Format;
        TPyramidOptions Options;
        const char* Fault;
    };
    const auto with = [](auto change) {
        TPyramidOptions options;
        change(options);
        return options;
    };
    const auto tiles = [](TTileSuffix suffix, std::uint32_t tileSize, std::int32_t overlap) {
        TPyramidOptions options;
        options.Suffix = suffix;
        options.TileSize = tileSize;
        options.Overlap = overlap;
        return options;
    };
    const TCase cases[] = {
        {TImageFormat::Dzi, {}, ""},
        {TImageFormat::Iiif, with([](TPyramidOptions& o) { o.IiifId = "https://x/y"; }), ""},
        {TImageFormat::Dzi, with([](TPyramidOptions& o) { o.TileSize = 8193; }), "--tile-size must be 1 to 8192"},
        {TImageFormat::Dzi, with([](TPyramidOptions& o) { o.TileSize = 4; o.Overlap = 4; }),
         "--overlap must be less than the tile size"},
        {TImageFormat::Zoomify, with([](TPyramidOptions& o) { o.Overlap = 1; }),
         "--overlap must be 0 for IIIF and Zoomify"},
        {TImageFormat::Iiif, with([](TPyramidOptions& o) { o.Quality = 0; }), "--quality must be 1 to 100"},
        // WebP stores sides up to 16383 pixels: the tile and its overlap on
        // both sides.
        {TImageFormat::Dzi, tiles(TTileSuffix::Webp, 8191, 4096), ""},
        {TImageFormat::Dzi, tiles(TTileSuffix::Webp, 8192, 4096),
         "--suffix webp takes tiles of at most 16383 pixels a side: --tile-size plus twice --overlap is 16384"},
        {TImageFormat::Iiif, tiles(TTileSuffix::Webp, 8192, -1), ""},
        {TImageFormat::Dzi, tiles(TTileSuffix::Png, 8192, 8191), ""},
        {TImageFormat::Dzi, with([](TPyramidOptions& o) { o.Quality = 101; }), "--quality must be 1 to 100"},
        {TImageFormat::Dzi, with([](TPyramidOptions& o) { o.IiifId = "x"; }), "--iiif-id applies to --format iiif only"},
        {TImageFormat::Tiff, with([](TPyramidOptions& o) { o.TileSize = 256; }),
         "--tile-size applies to the pyramid formats only"},
        {TImageFormat::Raw, with([](TPyramidOptions& o) { o.Suffix = TTileSuffix::Png; }),
         "--suffix applies to the pyramid formats only"},
        {TImageFormat::Psb, with([](TPyramidOptions& o) { o.Container = TPyramidContainer::Zip; }),
         "--container applies to the pyramid formats only"},
    };
    for (const TCase& test : cases) EXPECT_EQ(PyramidOptionsFault(test.Format, test.Options), test.Fault);
}

TEST(Pyramid, FullDiskUnwritableFolderAndStopLeaveNoPyramidAndKeepTheEarlierOne)
{
    // An earlier pyramid of the name, made first; each failure must leave it
    // exactly so, and nothing else.
    const auto snapshot = [](const std::string& folder) {
        std::map<std::string, std::vector<std::uint8_t>> files;
        for (const std::string& file : FilesUnder(folder)) files[file] = ReadAll(folder + "/" + file);
        return files;
    };
    TTempDir kroDir;
    WriteKro(kroDir / "img.kro", 1200, 900, 16, PatternPixels(1200, 900, 16));
    OnSmallDisk(16 * 1024 * 1024, [&](const std::string& folder) {
        const std::string kro = folder + "/img.kro";
        fs::create_symlink(kroDir / "img.kro", kro);
        for (const TLayoutCase& layout : Layouts) {
            SCOPED_TRACE(int(layout.Format));
            TRecordingFrontEnd first;
            std::string output;
            TImageOutputOptions options = Pyramid(layout.Format);
            ASSERT_TRUE(Convert(kro, options, first, output)) << ::testing::PrintToString(first.Messages);
            const auto before = snapshot(folder);
            FillDiskLeaving(folder, 256 * 1024);
            TRecordingFrontEnd full;
            EXPECT_FALSE(Convert(kro, options, full, output));
            ASSERT_EQ(full.Messages.size(), 1u);
            EXPECT_EQ(full.Messages[0].rfind("Write to file error!\n", 0), 0u) << full.Messages[0];
            EXPECT_NE(full.Messages[0].find(std::strerror(ENOSPC)), std::string::npos) << full.Messages[0];
            EXPECT_EQ(full.LastStatus(), "Conversion failed");
            RemoveFiller(folder);
            EXPECT_EQ(snapshot(folder), before);
            for (const auto& entry : fs::directory_iterator(folder))
                EXPECT_FALSE(entry.path().filename().string().ends_with(".part")) << entry.path();
            for (const auto& entry : fs::directory_iterator(folder))
                if (entry.path().filename() != "img.kro") fs::remove_all(entry.path());
        }
    });

    TTempDir dir;
    const std::string kro = dir / "img.kro";
    WriteKro(kro, 1200, 900, 8, PatternPixels(1200, 900, 8));
    for (const TLayoutCase& layout : Layouts) {
        SCOPED_TRACE(int(layout.Format));
        TRecordingFrontEnd first;
        std::string output;
        ASSERT_TRUE(Convert(kro, Pyramid(layout.Format), first, output));
        const auto before = snapshot(dir.Path());
        // A stop once a few blocks went: the tiles under way are dropped.
        TRecordingFrontEnd stopped;
        stopped.OnEvents = [&] { stopped.Stop = stopped.EventRounds >= 2; };
        EXPECT_THROW(Convert(kro, Pyramid(layout.Format), stopped, output), TOperationStopped);
        EXPECT_EQ(stopped.LastStatus(), "Conversion stopped");
        EXPECT_EQ(snapshot(dir.Path()), before);
        for (const std::string& name : FolderNames(dir.Path())) EXPECT_FALSE(name.ends_with(".part")) << name;
    }
    // A folder that takes no new file: refused before anything is read.
    fs::permissions(dir.Path(), fs::perms::owner_read | fs::perms::owner_exec);
    if (::access(dir.Path().c_str(), W_OK) != 0) {
        for (const TLayoutCase& layout : Layouts) {
            TRecordingFrontEnd unwritable;
            std::string output;
            EXPECT_FALSE(Convert(kro, Pyramid(layout.Format), unwritable, output));
            ASSERT_EQ(unwritable.Messages.size(), 1u);
            EXPECT_NE(unwritable.Messages[0].find(output), std::string::npos) << unwritable.Messages[0];
            EXPECT_NE(unwritable.Messages[0].find(std::strerror(EACCES)), std::string::npos);
        }
    }
    fs::permissions(dir.Path(), fs::perms::owner_all);
}

TEST(FolderSink, KilledRunsHiddenFolderGoesWithoutFollowingLinksAndARunningOneStays)
{
    TTempDir dir;
    const std::string dzi = dir / "scan_8X8.dzi";
    const std::vector<std::uint8_t> tile{1, 2, 3};
    // A run writing the pyramid in another process: its sink lives until
    // told to go.
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        ::close(ready[0]);
        ::close(done[1]);
        int status = 1;
        try {
            std::unique_ptr<TPyramidSink> sink = CreateFolderSink(dzi);
            sink->AddFile("scan_8X8_files/0/0_0.jpg", tile);
            status = ::write(ready[1], "x", 1) == 1 ? 0 : 1;
            char byte = 0;
            while (::read(done[0], &byte, 1) < 0 && errno == EINTR) {}
        } catch (...) {
        }
        ::_exit(status);  // the sink removed its hidden folder
    }
    ::close(ready[1]);
    ::close(done[0]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    const std::string running = HiddenFileFor(dzi);
    ASSERT_FALSE(running.empty());

    // What a killed run left: tiles, the page, the viewer, and links out of
    // it to a file and folders that must stay.
    fs::create_directories(dir / "outside/inner");
    WriteAll(dir / "outside/keep.txt", {7});
    WriteAll(dir / "outside/inner/keep.txt", {8});
    const fs::path leftover = dir / ".scan_8X8.dzi.ab12cd34.part";
    for (const char* folder : {"scan_8X8_files/0", "scan_8X8_files/3", "scan_8X8_viewer/a/b/c"})
        fs::create_directories(leftover / folder);
    for (const char* file : {"scan_8X8_files/0/0_0.jpg", "scan_8X8_files/3/0_0.jpg", "scan_8X8_files/3/1_0.jpg",
                             "scan_8X8.html", "scan_8X8_viewer/a/b/c/viewer.js"})
        WriteAll(leftover / file, tile);
    fs::create_symlink(dir / "outside/keep.txt", leftover / "scan_8X8_files/0/1_0.jpg");
    fs::create_directory_symlink(dir / "outside", leftover / "scan_8X8_viewer/a/outside");
    fs::create_directory_symlink("../../../outside/inner", leftover / "scan_8X8_files/3/up");
    ASSERT_EQ(ReadAll(leftover / "scan_8X8_files/3/up/keep.txt"), std::vector<std::uint8_t>{8});
    // Another output's hidden folder is not this one's to remove.
    fs::create_directory(dir / ".scan_8X8.html.ab12cd34.part");

    std::unique_ptr<TPyramidSink> sink = CreateFolderSink(dzi);
    EXPECT_FALSE(fs::exists(fs::symlink_status(leftover)));
    EXPECT_EQ(ReadAll(dir / "outside/keep.txt"), std::vector<std::uint8_t>{7});
    EXPECT_EQ(ReadAll(dir / "outside/inner/keep.txt"), std::vector<std::uint8_t>{8});
    EXPECT_EQ(ReadAll(running + "/scan_8X8_files/0/0_0.jpg"), tile) << "the running writer's folder must stay";
    EXPECT_TRUE(fs::is_directory(dir / ".scan_8X8.html.ab12cd34.part"));
    sink->AddFile("scan_8X8.dzi", tile);
    EXPECT_EQ(sink->Commit(), std::vector<std::string>{dzi});
    sink.reset();

    ::close(done[1]);
    int status = -1;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(FolderNames(dir.Path()), (std::set<std::string>{"outside", "scan_8X8.dzi", ".scan_8X8.html.ab12cd34.part"}));
    EXPECT_EQ(FolderNames(dir / "outside"), (std::set<std::string>{"inner", "keep.txt"}));
}

TEST(Pyramid, MemoryGrowsWithTheWidthByLessThanATileRowOfEveryLevel)
{
#ifdef TESSARAN_SANITIZED_TESTS
    GTEST_SKIP() << "the sanitizers keep freed memory back, so resident memory says nothing here";
#else
    // Holding one tile row of every level would take 2 x 3 x 256 bytes for
    // each pixel of the width. JPEG tiles are compressed as their rows come,
    // so what grows with the width is each tile's encoder and its bytes.
    // The peak of a conversion 60000 pixels wide is compared with one
    // 120000 wide, in fresh processes, so what every conversion holds
    // whatever the width cancels out.
    TTempDir dir;
    const auto peakOf = [&](std::uint32_t width) -> std::int64_t {
        const std::string kro = dir / ("wide" + std::to_string(width) + ".kro");
        WriteSparseKro(kro, width, 600, 8, std::uint64_t(width) * 600 * 4);
        const pid_t child = ::fork();
        if (child == 0) {
            TRecordingFrontEnd frontEnd;
            std::string output;
            ::_exit(Convert(kro, Pyramid(TImageFormat::Dzi, TTileSuffix::Jpg), frontEnd, output) ? 0 : 1);
        }
        int status = 0;
        rusage usage{};
        if (child < 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0)
            return -1;
        return std::int64_t(usage.ru_maxrss) * 1024;
    };
    const std::int64_t narrow = peakOf(60000);
    const std::int64_t wide = peakOf(120000);
    ASSERT_GT(narrow, 0);
    ASSERT_GT(wide, 0);
    const double bytesPerPixel = double(wide - narrow) / 60000;
    std::cout << "resident memory: " << (narrow >> 20) << " MiB at 60000 pixels wide, " << (wide >> 20)
              << " MiB at 120000; " << bytesPerPixel << " bytes for each pixel of the width" << std::endl;
    EXPECT_LT(bytesPerPixel, 3 * 256);
    EXPECT_TRUE(fs::exists(dir / "wide120000_120000X600_files/17/0_0.jpg"));
#endif
}

TEST(Pyramid, BandsOfRowsStayFewWhateverTheImageSize)
{
    // The rows are held in a few short bands a level: a wider image gets
    // bands of fewer rows, a taller one only levels a few pixels wide.
    struct TNoSink : TPyramidSink {
        void AddFile(const std::string&, std::span<const std::uint8_t>) override {}
        std::vector<std::string> Commit() override { return {}; }
    } sink;
    const auto bandBytes = [&](std::uint32_t width, std::uint32_t height) {
        const TPyramidGeometry geometry(TPyramidLayout::DeepZoom, width, height, 254, 1);
        return TPyramidWriter(geometry, "", "x", TTileSuffix::Jpg, 75, sink).BandBytes();
    };
    EXPECT_LE(bandBytes(16384, 1000000), bandBytes(16384, 8192) + (std::size_t(1) << 20));
    EXPECT_LE(bandBytes(16384, 8192), std::size_t(32) << 20);
    // Two rows a band at least; far below one tile row of the top level.
    const std::size_t wide = bandBytes(200000, 100000);
    EXPECT_LE(wide, std::size_t(32) << 20);
    EXPECT_GE(wide, std::size_t(200000) * 3 * 2);
    // One pixel wide and as tall as can be: 33 levels of at most 64 bands
    // of 64 rows, so that handing a band over never means searching
    // thousands of them.
    EXPECT_LE(bandBytes(1, 4294967295u), std::size_t(33) * 64 * 64 * 3);
}
