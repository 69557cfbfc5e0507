// Web pyramids from the conversion and the merge, checked against the
// pyramids libvips' `vips dzsave` makes from the same pixels, tile by tile.
#include "core/file_io.hpp"
#include "core/spill_file.hpp"
#include "kro/kro_convert.hpp"
#include "merge/merge_tiles.hpp"
#include "pyramid/folder_sink.hpp"
#include "pyramid/pyramid_geometry.hpp"
#include "pyramid/pyramid_image_output.hpp"
#include "pyramid/web_text.hpp"
#include "pyramid/pyramid_writer.hpp"

#include "merge_run.hpp"
#include "pyramid_files.hpp"
#include "recording_front_end.hpp"
#include "shared_pool_size.hpp"
#include "run_program.hpp"
#include "small_disk.hpp"
#include "test_files.hpp"
#include "tile_sets.hpp"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <malloc.h>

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

// Where the tiles of libvips' pyramid `name` in `folder` lie.
std::string TilesOf(const std::string& folder, const std::string& name, TImageFormat format)
{
    return folder + "/" + name + (format == TImageFormat::Dzi ? "_files" : "");
}

// Where ours lie: the folders of IIIF and Zoomify are named after their layout.
std::string OurTilesOf(const std::string& folder, const std::string& name, TImageFormat format)
{
    return folder + "/" + name + (format == TImageFormat::Dzi ? "_files" : ImageExtension(format, {}));
}

// Writes a KRO file of random pixels, block by block, without holding them.
void WriteRandomKro(const std::string& path, std::uint32_t width, std::uint32_t height)
{
    std::ofstream out(path, std::ios::binary);
    const std::vector<std::uint8_t> header = KroHeaderBytes(width, height, 8);
    out.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
    std::vector<std::uint64_t> block(1 << 17);
    std::uint64_t state = 0x9e3779b97f4a7c15u;
    for (std::uint64_t left = std::uint64_t(width) * height * 4; left > 0;) {
        for (std::uint64_t& word : block) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        const std::uint64_t take = std::min<std::uint64_t>(left, block.size() * 8);
        out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(take));
        left -= take;
    }
    ASSERT_TRUE(out.good()) << path;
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
                    // and whole-image size listed), and the whole images
                    // under full/ are copies of tiles: checked on their own
                    // below.
                    fs::remove(dir / ("vips/" + name + "/info.json"));
                    fs::rename(dir / (name + "_iiif/info.json"), dir / "info.json");
                    fs::remove_all(dir / (name + "_iiif/full"));
                }
                EXPECT_EQ(CompareTileTrees(OurTilesOf(dir.Path(), name, layout.Format),
                                           TilesOf(dir / "vips", name, layout.Format), 0),
                          "");
                if (*layout.Description) {
                    const std::string ours = layout.Format == TImageFormat::Dzi
                                                 ? dir / (name + layout.Description)
                                                 : OurTilesOf(dir.Path(), name, layout.Format) + layout.Description;
                    EXPECT_EQ(ReadAll(ours),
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
        // The rows two tile rows share come in one band, a band beginning
        // just before each tile row: the upper row of tiles is finished
        // before the lower one begins.
        {1500, 700, 100, 7},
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
        // Workers of the pool and column groups (0: one for each worker);
        // seven groups on one worker take their turns on it.
        for (const auto& [threads, groups] : {std::pair{1u, 1u}, {2u, 0u}, {7u, 7u}, {1u, 7u}}) {
            SCOPED_TRACE(name + ", tile size " + std::to_string(test.TileSize) + ", overlap " +
                         std::to_string(test.Overlap) + ", " + std::to_string(threads) + " threads, " +
                         std::to_string(groups) + " column groups");
            const TSharedPoolSize pool(threads);
            TImageOutputOptions options = Pyramid(TImageFormat::Dzi);
            options.Pyramid.TileSize = test.TileSize;
            options.Pyramid.Overlap = std::int32_t(test.Overlap);
            options.Pyramid.Threads = groups;
            TRecordingFrontEnd frontEnd;
            std::string output;
            ASSERT_TRUE(Convert(dir / "scan.kro", options, frontEnd, output))
                << ::testing::PrintToString(frontEnd.Messages);
            EXPECT_EQ(CompareTileTrees(dir / (name + "_files"), dir / ("vips/" + name + "_files"), 0), "");
            EXPECT_EQ(ReadAll(dir / (name + ".dzi")), ReadAll(dir / ("vips/" + name + ".dzi")));
        }
    }
}

TEST(Pyramid, TilesSpilledToDiskGiveTheSameFilesAsTilesHeldInMemory)
{
    // A budget of one byte sends every tile's bytes to the spill file as
    // soon as a run of them is in; the files must not change by a byte.
    struct TCase {
        TTileSuffix Suffix;
        std::uint32_t TileSize, Overlap;
    };
    const TCase cases[] = {
        {TTileSuffix::Jpg, 254, 1}, {TTileSuffix::Png, 256, 0}, {TTileSuffix::Webp, 64, 0},
        {TTileSuffix::Jpg, 16, 2},  {TTileSuffix::Png, 100, 7},
    };
    TTempDir dir;
    WriteKro(dir / "scan.kro", 900, 700, 8, TestImage(900, 700, 4, 7));
    for (const TCase& test : cases) {
        SCOPED_TRACE(std::string(SuffixText(test.Suffix)) + " " + std::to_string(test.TileSize));
        std::map<std::string, std::vector<std::uint8_t>> files[2];
        for (const int spilled : {0, 1}) {
            SetHeldTileBytesBudgetForTests(spilled ? 1 : 0);
            TImageOutputOptions options = Pyramid(TImageFormat::Dzi, test.Suffix);
            options.Pyramid.TileSize = test.TileSize;
            options.Pyramid.Overlap = std::int32_t(test.Overlap);
            options.Pyramid.Quality = 100;
            options.Pyramid.Threads = 3;
            TRecordingFrontEnd frontEnd;
            std::string output;
            EXPECT_TRUE(Convert(dir / "scan.kro", options, frontEnd, output)) << ::testing::PrintToString(frontEnd.Messages);
            for (const std::string& file : FilesUnder(dir / "scan_900X700_files"))
                files[spilled][file] = ReadAll(dir / ("scan_900X700_files/" + file));
            fs::remove_all(dir / "scan_900X700_files");
        }
        SetHeldTileBytesBudgetForTests(0);
        EXPECT_GT(files[0].size(), 10u);
        EXPECT_TRUE(files[0] == files[1]);
    }
    // The spill file has no name: nothing of it is left beside the pyramid.
    for (const std::string& name : FolderNames(dir.Path())) EXPECT_EQ(name.find("spill"), std::string::npos) << name;

    // It really spills: a writer with the tiny budget sends bytes to it.
    struct TNoSink : TPyramidSink {
        void AddFile(const std::string&, std::span<const std::uint8_t> bytes) override { Bytes += bytes.size(); }
        std::vector<std::string> Commit() override { return {}; }
        std::uint64_t Bytes = 0;
    } sink;
    SetHeldTileBytesBudgetForTests(1);
    const TPyramidGeometry geometry(TPyramidLayout::DeepZoom, 300, 200, 64, 0);
    TPyramidWriter writer(geometry, dir.Path().string() + "/", "x", TTileSuffix::Png, 75, sink, 2);
    const std::vector<std::uint8_t> pixels = TestImage(300, 200, 3, 3);
    for (int row = 0; row < 200; ++row) {
        std::memcpy(writer.NextRow(), pixels.data() + row * 900, 900);
        writer.RowDone();
    }
    writer.Finish();
    SetHeldTileBytesBudgetForTests(0);
    EXPECT_EQ(writer.MissingTiles(), "");
    EXPECT_GT(writer.SpilledBytes(), sink.Bytes / 2);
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

// An encoder's exception, on whichever worker, comes back to the
// operation's thread as it was thrown, with the tile it was making; the
// pyramid fails naming that file and leaves nothing.
TEST(Pyramid, AnEncodersFailureComesBackAsItWasAndFailsThePyramidNamingTheFile)
{
    struct TEncoderBroke : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    const struct TUnhook {
        ~TUnhook() { TTileEncoderPool::BeforeEachTask = nullptr; }
    } unhook;
    // Fails the tasks of `group` from row `row` of the full-size level on.
    const auto failFrom = [](std::uint32_t row, unsigned group) {
        TTileEncoderPool::BeforeEachTask = [=](const TRowBand& band, unsigned of) {
            if (band.Level == 0 && band.FirstRow >= row && of == group) throw TEncoderBroke("the encoder broke down");
        };
    };
    const auto pixels = PatternPixels(100, 80, 8);
    for (const unsigned threads : {1u, 2u, 7u}) {
        SCOPED_TRACE(std::to_string(threads) + " pool threads");
        const TSharedPoolSize pool(threads);
        {
            // Bands of 8 rows of the full-size level: the one from row 40 on
            // fails in group 2 of 3, at its first tile there.
            const TPyramidGeometry geometry(TPyramidLayout::DeepZoom, 100, 80, 10, 0);
            const std::vector<std::uint8_t> rows(std::size_t(100) * 3 * 80, 0x55);
            TTempDir spillDir;
            TSpillFile spill(spillDir.Path().string() + "/", 32u << 20, spillDir / "a_100X80");
            TTileEncoderPool encoder(geometry, TTileSuffix::Png, 75, 3, spill);
            failFrom(40, 2);
            for (std::uint32_t first = 0; first < 80; first += 8)
                encoder.Submit({0, first, 8, 300, rows.data() + std::size_t(first) * 300});
            try {
                while (encoder.BandsOutstanding() > 0) encoder.Take(true);
                ADD_FAILURE() << "the failure did not come back";
            } catch (const TEncoderBroke& error) {
                EXPECT_STREQ(error.what(), "the encoder broke down");
            }
            const TEncodedTile at = encoder.FailedTile();
            EXPECT_EQ(at.Level, 0u);
            EXPECT_EQ(at.Column, 2u);
            EXPECT_EQ(at.Row, 4u);
        }
        TTempDir dir;
        WriteKro(dir / "scan.kro", 100, 80, 8, pixels);
        TImageOutputOptions options = Pyramid(TImageFormat::Dzi);
        options.Pyramid.TileSize = 10;
        options.Pyramid.Threads = 3;
        failFrom(0, 1);
        TRecordingFrontEnd frontEnd;
        std::string output;
        EXPECT_FALSE(Convert(dir / "scan.kro", options, frontEnd, output));
        EXPECT_EQ(frontEnd.LastStatus(), "Conversion failed");
        ASSERT_FALSE(frontEnd.Messages.empty());
        const std::string& message = frontEnd.Messages.back();
        EXPECT_EQ(message.rfind("Write to file error!\nUnable to write to file \"" + dir / "scan_100X80_files/", 0), 0u)
            << message;
        EXPECT_NE(message.find(".png\": the encoder broke down"), std::string::npos) << message;
        EXPECT_EQ(FolderNames(dir.Path()), std::set<std::string>{"scan.kro"});
        TTileEncoderPool::BeforeEachTask = nullptr;
    }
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

TEST(Pyramid, IiifInfoListsEveryScaleAndWholeImageWrittenAndTheGivenOrRelativeId)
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
        EXPECT_EQ(output, dir / "a b%_1000X700_iiif");
        const std::vector<std::uint8_t> bytes = ReadAll(output + "/info.json");
        const std::string info(bytes.begin(), bytes.end());
        // The whole image at scale 4 is written, so scale 4 is listed; a
        // viewer asks for it as the whole image at that size, which is
        // listed in "sizes" and written under full/ too.
        EXPECT_TRUE(fs::exists(output + "/0,0,1000,700/250,175/0/default.jpg"));
        EXPECT_EQ(ReadAll(output + "/full/250,175/0/default.jpg"), ReadAll(output + "/0,0,1000,700/250,175/0/default.jpg"));
        EXPECT_NE(info.find("\"scaleFactors\": [\n        1,\n        2,\n        4\n      ]"), std::string::npos) << info;
        EXPECT_NE(info.find("\"sizes\": [\n    {\n      \"width\": 250,\n      \"height\": 175\n    }\n  ],"),
                  std::string::npos) << info;
        EXPECT_NE(info.find("\"id\": \"" + (id.empty() ? std::string("a%20b%25_1000X700_iiif") : id) + "\""),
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
    EXPECT_EQ(FilesUnder(output).size(), 5u + 1u + 1u);  // tiles, info.json, full/129,1
    const std::vector<std::uint8_t> bytes = ReadAll(output + "/info.json");
    EXPECT_NE(std::string(bytes.begin(), bytes.end()).find("4\n      ]"), std::string::npos);

    // An image held in one tile is the whole image at its own size too:
    // "max", and its size listed.
    WriteKro(dir / "small.kro", 200, 100, 8, PatternPixels(200, 100, 8));
    ASSERT_TRUE(Convert(dir / "small.kro", Pyramid(TImageFormat::Iiif), frontEnd, output));
    EXPECT_EQ(FilesUnder(output), (std::set<std::string>{"info.json", "0,0,200,100/200,100/0/default.png",
                                                         "full/200,100/0/default.png", "full/max/0/default.png"}));
    const std::vector<std::uint8_t> small = ReadAll(output + "/info.json");
    EXPECT_NE(std::string(small.begin(), small.end()).find("\"width\": 200,\n      \"height\": 100\n    }"),
              std::string::npos);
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
            EXPECT_EQ(CompareTileTrees(OurTilesOf(tilesDir.Path(), name, layout.Format),
                                       OurTilesOf(dir.Path(), name, layout.Format), 0),
                      "");
            EXPECT_TRUE(fs::exists(PyramidPagePath(merged.OutputPath, request.Output)));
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
        EXPECT_EQ(zipOutput, dir / ("scan_600X300" + std::string(layout.Format == TImageFormat::Dzi ? "" : ImageExtension(layout.Format, {})) + ".zip"));
        fs::create_directory(dir / "unzipped");
        const TProgramRun unzip = RunProgram("/usr/bin/unzip", {"-q", zipOutput, "-d", dir / "unzipped"});
        ASSERT_EQ(unzip.ExitCode, 0) << unzip.Err;
        // The same files, byte for byte, as the folder beside it.
        for (const std::string& file : FilesUnder(dir / "unzipped"))
            EXPECT_EQ(ReadAll(dir / ("unzipped/" + file)), ReadAll(dir / file)) << file;
        EXPECT_EQ(FilesUnder(OurTilesOf(dir / "unzipped", "scan_600X300", layout.Format)),
                  FilesUnder(OurTilesOf(dir.Path(), "scan_600X300", layout.Format)));
        fs::remove_all(dir / "unzipped");
        fs::remove(zipOutput);
    }
}

// The three layouts of one picture, in folders and in zips, side by side:
// each has its own names and page, and none replaces another.
TEST(Pyramid, EachLayoutOfOnePictureHasItsOwnNamesAndPage)
{
    TTempDir dir;
    WriteKro(dir / "scan.kro", 300, 200, 8, PatternPixels(300, 200, 8));
    std::set<std::string> outputs;
    for (const TPyramidContainer container : {TPyramidContainer::Folder, TPyramidContainer::Zip})
        for (const TLayoutCase& layout : Layouts) {
            TImageOutputOptions options = Pyramid(layout.Format);
            options.Pyramid.Container = container;
            TRecordingFrontEnd frontEnd;
            std::string output;
            ASSERT_TRUE(Convert(dir / "scan.kro", options, frontEnd, output));
            EXPECT_TRUE(outputs.insert(fs::path(output).filename().string()).second) << output;
        }
    EXPECT_EQ(FolderNames(dir.Path()),
              (std::set<std::string>{"scan.kro", "scan_300X200.dzi", "scan_300X200_files", "scan_300X200.html",
                                     "scan_300X200_viewer", "scan_300X200_iiif", "scan_300X200_iiif.html",
                                     "scan_300X200_iiif_viewer", "scan_300X200_zoomify", "scan_300X200_zoomify.html",
                                     "scan_300X200_zoomify_viewer", "scan_300X200.zip", "scan_300X200_iiif.zip",
                                     "scan_300X200_zoomify.zip"}));
    // Each page shows its own pyramid.
    for (const auto& [page, shown] : {std::pair<std::string, std::string>{"scan_300X200.html", "scan_300X200_files/"},
                                      {"scan_300X200_iiif.html", "scan_300X200_iiif"},
                                      {"scan_300X200_zoomify.html", "scan_300X200_zoomify/"}}) {
        const std::vector<std::uint8_t> bytes = ReadAll(dir / page);
        EXPECT_NE(std::string(bytes.begin(), bytes.end()).find("\"" + shown), std::string::npos) << page;
    }
}

// A name that is not UTF-8 (a file named in another encoding): inside a
// zip, whose names are UTF-8, its bad bytes become U+FFFD in every name,
// the page's addresses included, and Python's zipfile reads the archive;
// the zip itself keeps the name on the disk.
TEST(Pyramid, ZipOfANameThatIsNotUtf8HoldsUtf8NamesItsPageFinds)
{
    TTempDir dir;
    const std::string stem = dir / "scan\xE9\xFF";
    WriteKro(stem + ".kro", 300, 200, 8, PatternPixels(300, 200, 8));
    for (const TLayoutCase& layout : Layouts) {
        SCOPED_TRACE(int(layout.Format));
        TImageOutputOptions options = Pyramid(layout.Format);
        options.Pyramid.Container = TPyramidContainer::Zip;
        TRecordingFrontEnd frontEnd;
        std::string output;
        ASSERT_TRUE(Convert(stem + ".kro", options, frontEnd, output)) << ::testing::PrintToString(frontEnd.Messages);
        EXPECT_TRUE(output.starts_with(stem + "_300X200")) << output;
        const TProgramRun python = RunProgram("/usr/bin/python3", {"-c", R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None
    for name in z.namelist():
        print(name)
)", output});
        ASSERT_EQ(python.ExitCode, 0) << python.Err;
        const std::string prefix = "scan\xEF\xBF\xBD\xEF\xBF\xBD_300X200";
        EXPECT_NE(python.Out.find(prefix), std::string::npos) << python.Out;
        // The page names what the zip holds: unpacked, its tiles are there.
        fs::create_directory(dir / "unzipped");
        ASSERT_EQ(RunProgram("/usr/bin/unzip", {"-q", output, "-d", dir / "unzipped"}).ExitCode, 0);
        const std::string name = prefix + (layout.Format == TImageFormat::Dzi ? "" : ImageExtension(layout.Format, {}));
        const std::vector<std::uint8_t> page = ReadAll(dir / ("unzipped/" + name + ".html"));
        const std::string url = UrlOfPath(name);
        EXPECT_NE(std::string(page.begin(), page.end()).find("\"" + url), std::string::npos) << url;
        fs::remove_all(dir / "unzipped");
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
        // info.json is JSON: UTF-8 text, which "caf\xE9" (Latin-1) is not.
        {TImageFormat::Iiif, with([](TPyramidOptions& o) { o.IiifId = "https://x/caf\xC3\xA9"; }), ""},
        {TImageFormat::Iiif, with([](TPyramidOptions& o) { o.IiifId = "https://x/caf\xE9"; }),
         "--iiif-id must be UTF-8 text"},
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
            const auto before = FilesWithBytesUnder(folder);
            FillDiskLeaving(folder, 256 * 1024);
            TRecordingFrontEnd full;
            EXPECT_FALSE(Convert(kro, options, full, output));
            ASSERT_EQ(full.Messages.size(), 1u);
            EXPECT_EQ(full.Messages[0].rfind("Write to file error!\n", 0), 0u) << full.Messages[0];
            EXPECT_NE(full.Messages[0].find(std::strerror(ENOSPC)), std::string::npos) << full.Messages[0];
            EXPECT_EQ(full.LastStatus(), "Conversion failed");
            RemoveFiller(folder);
            EXPECT_EQ(FilesWithBytesUnder(folder), before);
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
        const auto before = FilesWithBytesUnder(dir.Path());
        // A stop once a few blocks went: the tiles under way are dropped.
        TRecordingFrontEnd stopped;
        stopped.OnEvents = [&] { stopped.Stop = stopped.EventRounds >= 2; };
        EXPECT_THROW(Convert(kro, Pyramid(layout.Format), stopped, output), TOperationStopped);
        EXPECT_EQ(stopped.LastStatus(), "Conversion stopped");
        EXPECT_EQ(FilesWithBytesUnder(dir.Path()), before);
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

TEST(Pyramid, ASpillFileTheDiskCannotTakeFailsThePyramidAndLeavesTheEarlierOne)
{
    // Random pixels, every byte spilled: the first tile row's bytes pass
    // what the full disk has left long before a tile is done, so it is the
    // spill file that fails. The message names the output; nothing is
    // left, neither a hidden file nor the spill file, and an earlier
    // pyramid of the name stays as it was.
    TTempDir kroDir;
    WriteRandomKro(kroDir / "noise.kro", 3000, 1000);
    OnSmallDisk(48 * 1024 * 1024, [&](const std::string& folder) {
        const std::string kro = folder + "/noise.kro";
        fs::create_symlink(kroDir / "noise.kro", kro);
        for (const TPyramidContainer container : {TPyramidContainer::Folder, TPyramidContainer::Zip}) {
            SCOPED_TRACE(container == TPyramidContainer::Zip ? "zip" : "folder");
            TImageOutputOptions options = Pyramid(TImageFormat::Dzi, TTileSuffix::Png);
            options.Pyramid.TileSize = 256;
            options.Pyramid.Overlap = 0;
            options.Pyramid.Container = container;
            TRecordingFrontEnd first;
            std::string output;
            ASSERT_TRUE(Convert(kro, options, first, output)) << ::testing::PrintToString(first.Messages);
            const auto before = FilesWithBytesUnder(folder);
            const std::set<std::string> names = FolderNames(folder);
            SetHeldTileBytesBudgetForTests(1);
            FillDiskLeaving(folder, 256 * 1024);
            TRecordingFrontEnd full;
            EXPECT_FALSE(Convert(kro, options, full, output));
            SetHeldTileBytesBudgetForTests(0);
            ASSERT_EQ(full.Messages.size(), 1u);
            EXPECT_NE(full.Messages[0].find("\"" + output + "\""), std::string::npos) << full.Messages[0];
            EXPECT_NE(full.Messages[0].find(std::strerror(ENOSPC)), std::string::npos) << full.Messages[0];
            EXPECT_EQ(full.LastStatus(), "Conversion failed");
            RemoveFiller(folder);
            EXPECT_EQ(FolderNames(folder), names);
            EXPECT_EQ(FilesWithBytesUnder(folder), before);
            for (const auto& entry : fs::directory_iterator(folder))
                if (entry.path().filename() != "noise.kro") fs::remove_all(entry.path());
        }
    });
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
    // Holding one tile row of every level would take 2 x 3 x (tile size +
    // 2 x overlap) bytes for each pixel of the width; an encoder for each
    // tiny tile, far more. The peak of a conversion 60000 pixels wide is
    // compared with one 120000 wide, in fresh processes, so what every
    // conversion holds whatever the width cancels out.
    struct TCase {
        TTileSuffix Suffix;
        std::uint32_t TileSize, Overlap, Height;
        double MostBytesPerPixel;  // for each pixel of the width
        const char* LastTile;      // of the wider one
    };
    const TCase cases[] = {
        // Streamed: each tile's encoder and its bytes.
        {TTileSuffix::Jpg, 254, 1, 600, 3 * 256, "17/0_0.jpg"},
        {TTileSuffix::Png, 256, 0, 600, 3 * 256, "17/0_0.png"},
        {TTileSuffix::Png, 1024, 0, 1100, 3 * 256, "17/0_0.png"},
        // Gathered whole: a tile's pixels take less than an encoder. With
        // overlap, two tile rows share rows and gather at once: (16 + 4)^2
        // pixels for every 16 of the width, twice, and as much again for
        // the levels below; an encoder for each tiny tile would take
        // kilobytes for each pixel.
        {TTileSuffix::Jpg, 4, 0, 8, 3 * 64, "17/0_0.jpg"},
        {TTileSuffix::Png, 16, 2, 40, 2 * 2 * 3 * 20 * 20 / 16, "17/0_0.png"},
        {TTileSuffix::Webp, 64, 0, 130, 2 * 3 * 64 * 2, "17/0_0.webp"},
    };
    TTempDir dir;
    for (const TCase& test : cases) {
        SCOPED_TRACE(std::string(SuffixText(test.Suffix)) + " tiles of " + std::to_string(test.TileSize) +
                     ", overlap " + std::to_string(test.Overlap));
        const auto peakOf = [&](std::uint32_t width) -> std::int64_t {
            const std::string kro = dir / ("wide" + std::to_string(width) + ".kro");
            WriteSparseKro(kro, width, test.Height, 8, std::uint64_t(width) * test.Height * 4);
            // A new pyramid each time, not one that replaces the last run's.
            const std::string output = "wide" + std::to_string(width) + "_" + std::to_string(width) + "X" +
                                       std::to_string(test.Height);
            fs::remove_all(dir / (output + "_files"));
            fs::remove(dir / (output + ".dzi"));
            const pid_t child = ::fork();
            if (child == 0) {
                // What waits to be written, held up to the budget, depends on
                // how far the writing lags behind the encoders: a budget both
                // widths fill keeps it alike in both, so that the difference
                // is what grows with the width. One malloc arena: how many
                // arenas the workers spread their memory over depends on how
                // the machine schedules them, not on the width.
                ::mallopt(M_ARENA_MAX, 1);
                SetHeldTileBytesBudgetForTests(std::uint64_t(1) << 20);
                TRecordingFrontEnd frontEnd;
                std::string output;
                TImageOutputOptions options = Pyramid(TImageFormat::Dzi, test.Suffix);
                options.Pyramid.TileSize = test.TileSize;
                options.Pyramid.Overlap = std::int32_t(test.Overlap);
                ::_exit(Convert(kro, options, frontEnd, output) ? 0 : 1);
            }
            int status = 0;
            rusage usage{};
            if (child < 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
                WEXITSTATUS(status) != 0)
                return -1;
            return std::int64_t(usage.ru_maxrss) * 1024;
        };
        // The smaller of two runs each: how far the workers run ahead of the
        // writing (and what that holds) varies with the load of the machine,
        // only ever upwards.
        const std::int64_t narrow = std::min(peakOf(60000), peakOf(60000));
        const std::int64_t wide = std::min(peakOf(120000), peakOf(120000));
        ASSERT_GT(narrow, 0);
        ASSERT_GT(wide, 0);
        const double bytesPerPixel = double(wide - narrow) / 60000;
        std::cout << SuffixText(test.Suffix) << " tiles of " << test.TileSize << ", overlap " << test.Overlap
                  << ": resident memory " << (narrow >> 20) << " MiB at 60000 pixels wide, " << (wide >> 20)
                  << " MiB at 120000; " << bytesPerPixel << " bytes for each pixel of the width" << std::endl;
        EXPECT_LT(bytesPerPixel, test.MostBytesPerPixel);
        const std::string name = "wide120000_120000X" + std::to_string(test.Height);
        EXPECT_TRUE(fs::exists(dir / (name + "_files/" + test.LastTile)));
        for (const std::string width : {"60000", "120000"}) {
            fs::remove_all(dir / ("wide" + width + "_" + width + "X" + std::to_string(test.Height) + "_files"));
            fs::remove(dir / ("wide" + width + ".kro"));
        }
    }
#endif
}

TEST(Pyramid, IncompressibleTilesStayWithin256MiBAt300000PixelsWide)
{
#ifdef TESSARAN_SANITIZED_TESTS
    GTEST_SKIP() << "the sanitizers keep freed memory back, so resident memory says nothing here";
#else
    // Random pixels barely compress: a tile row of every level holds far
    // more compressed bytes than memory may, and they must go to the spill
    // file. Each conversion runs in a fresh process, whose peak resident
    // memory the kernel keeps (what the test process held when it forked
    // counts too, so the figure is if anything too high). 200 rows give
    // tiles of 64 and 128 two tile rows or more, sharing rows.
    struct TCase {
        TImageFormat Format;
        TTileSuffix Suffix;
        std::uint32_t TileSize;
        std::int32_t Overlap;
        int Quality;
    };
    const TCase cases[] = {
        {TImageFormat::Dzi, TTileSuffix::Png, 256, 0, 75},    {TImageFormat::Iiif, TTileSuffix::Png, 256, 0, 75},
        {TImageFormat::Dzi, TTileSuffix::Jpg, 254, 1, 100},   {TImageFormat::Dzi, TTileSuffix::Jpg, 90, 0, 100},
        {TImageFormat::Dzi, TTileSuffix::Webp, 64, 0, 75},    {TImageFormat::Dzi, TTileSuffix::Png, 64, 1, 75},
        {TImageFormat::Dzi, TTileSuffix::Jpg, 128, 1, 100},   {TImageFormat::Dzi, TTileSuffix::Png, 128, 2, 75},
    };
    constexpr std::uint32_t Width = 300000, Height = 200;
    TTempDir dir;
    const std::string kro = dir / "noise.kro";
    WriteRandomKro(kro, Width, Height);
    for (const TCase& test : cases) {
        const std::string label = std::string(test.Format == TImageFormat::Iiif ? "IIIF " : "Deep Zoom ") +
                                  SuffixText(test.Suffix) + " tiles of " + std::to_string(test.TileSize) + " + " +
                                  std::to_string(test.Overlap) + ", quality " + std::to_string(test.Quality);
        SCOPED_TRACE(label);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            TRecordingFrontEnd frontEnd;
            std::string output;
            TImageOutputOptions options = Pyramid(test.Format, test.Suffix);
            options.Pyramid.TileSize = test.TileSize;
            options.Pyramid.Overlap = test.Overlap;
            options.Pyramid.Quality = test.Quality;
            const bool done = Convert(kro, options, frontEnd, output);
            if (!done) std::cerr << ::testing::PrintToString(frontEnd.Messages) << std::endl;
            ::_exit(done ? 0 : 1);
        }
        int status = 0;
        rusage usage{};
        ASSERT_EQ(::wait4(child, &status, 0, &usage), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        const std::int64_t peak = std::int64_t(usage.ru_maxrss) * 1024;
        std::cout << label << ": peak resident memory " << (peak >> 20) << " MiB" << std::endl;
        EXPECT_LE(peak, std::int64_t(256) << 20);
        // Every tile was written: the last one of the full-size level.
        const TPyramidGeometry geometry(test.Format == TImageFormat::Iiif ? TPyramidLayout::Iiif
                                                                          : TPyramidLayout::DeepZoom,
                                        Width, Height, test.TileSize, std::uint32_t(test.Overlap));
        const std::string name =
            "noise_300000X200" + std::string(test.Format == TImageFormat::Iiif ? ImageExtension(test.Format, {}) : "");
        const std::string last =
            geometry.TilePath(name, 0, geometry.Columns(0) - 1, geometry.Rows(0) - 1, test.Suffix);
        EXPECT_TRUE(fs::exists(dir / last)) << last;
        for (const std::string& file : FolderNames(dir.Path()))
            if (file != "noise.kro") fs::remove_all(dir / file);
    }
#endif
}

TEST(Pyramid, ALargeSpilledTileStreamsFromTheSpillFileToItsPlace)
{
    // One tile of 6144 x 6144 random pixels at JPEG quality 100 is about
    // 150 MB (8192 a side, 260 MB). With every byte spilled, it must go from the spill file to
    // its place a piece at a time, in a folder and in a zip alike: the
    // files as when held in memory, and no peak of the tile's size.
    constexpr std::uint32_t Side = 6144;
    TTempDir dir;
    WriteRandomKro(dir / "noise.kro", Side, Side);
    const auto options = [](TPyramidContainer container) {
        TImageOutputOptions options = Pyramid(TImageFormat::Dzi, TTileSuffix::Jpg);
        options.Pyramid.TileSize = Side;
        options.Pyramid.Overlap = 0;
        options.Pyramid.Quality = 100;
        options.Pyramid.Container = container;
        return options;
    };
    // Converts in a fresh process into `folder`, every byte spilled; its
    // peak resident memory, or -1 when it failed.
    const auto spilledPeak = [&](const std::string& folder, TPyramidContainer container) -> std::int64_t {
        fs::create_directory(folder);
        fs::create_symlink(dir / "noise.kro", folder + "/noise.kro");
        const pid_t child = ::fork();
        if (child == 0) {
            SetHeldTileBytesBudgetForTests(1);
            TRecordingFrontEnd frontEnd;
            std::string output;
            ::_exit(Convert(folder + "/noise.kro", options(container), frontEnd, output) ? 0 : 1);
        }
        int status = 0;
        rusage usage{};
        if (child < 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0)
            return -1;
        return std::int64_t(usage.ru_maxrss) * 1024;
    };
    const std::int64_t folderPeak = spilledPeak(dir / "folder", TPyramidContainer::Folder);
    const std::int64_t zipPeak = spilledPeak(dir / "zip", TPyramidContainer::Zip);
    ASSERT_GT(folderPeak, 0);
    ASSERT_GT(zipPeak, 0);

    // Held in memory: a budget larger than the tile (and within what the
    // tiles may hold, or the options would be refused).
    fs::create_directory(dir / "held");
    fs::create_symlink(dir / "noise.kro", dir / "held/noise.kro");
    SetHeldTileBytesBudgetForTests(std::uint64_t(190) << 20);
    TRecordingFrontEnd frontEnd;
    std::string output;
    const bool held = Convert(dir / "held/noise.kro", options(TPyramidContainer::Folder), frontEnd, output);
    SetHeldTileBytesBudgetForTests(0);
    ASSERT_TRUE(held) << ::testing::PrintToString(frontEnd.Messages);

    const std::string tiles = "noise_6144X6144_files";
    const std::string largest = tiles + "/13/0_0.jpg";
    const std::uint64_t largestBytes = fs::file_size(dir / ("held/" + largest));
    EXPECT_GT(largestBytes, std::uint64_t(120) << 20);
    const std::set<std::string> files = FilesUnder(dir / ("held/" + tiles));
    EXPECT_EQ(FilesUnder(dir / ("folder/" + tiles)), files);
    for (const std::string& file : files)
        EXPECT_TRUE(ReadAll(dir / ("folder/" + tiles + "/" + file)) == ReadAll(dir / ("held/" + tiles + "/" + file)))
            << file;
    fs::create_directory(dir / "unzipped");
    const TProgramRun unzip = RunProgram("/usr/bin/unzip", {"-q", dir / "zip/noise_6144X6144.zip", "-d", dir / "unzipped"});
    ASSERT_EQ(unzip.ExitCode, 0) << unzip.Err;
    EXPECT_EQ(FilesUnder(dir / ("unzipped/" + tiles)), files);
    EXPECT_TRUE(ReadAll(dir / ("unzipped/" + largest)) == ReadAll(dir / ("held/" + largest)));

    std::cout << "one tile of " << (largestBytes >> 20) << " MiB, spilled: peak resident memory "
              << (folderPeak >> 20) << " MiB into a folder, " << (zipPeak >> 20) << " MiB into a zip" << std::endl;
#ifndef TESSARAN_SANITIZED_TESTS
    // The sanitizers keep freed memory back: only the plain build's peaks
    // say what was held. Far below the tile: it never lay whole in memory.
    EXPECT_LT(folderPeak, std::int64_t(largestBytes / 2));
    EXPECT_LT(zipPeak, std::int64_t(largestBytes / 2));
#endif
}

TEST(Pyramid, TilesThatCannotStayBoundedAreRefusedBeforeAnythingIsWritten)
{
    struct TCase {
        TTileSuffix Suffix;
        std::uint32_t TileSize, Overlap, Width, Height;
        bool Refused;
    };
    const TCase cases[] = {
        // WebP gathers whole tiles: a tile row of a very wide image is too much.
        {TTileSuffix::Webp, 254, 1, 300000, 600, true},
        {TTileSuffix::Webp, 254, 1, 30000, 600, false},
        {TTileSuffix::Webp, 32, 0, 300000, 600, false},
        // Only as much of a tile as the image has counts.
        {TTileSuffix::Webp, 4096, 0, 300000, 2, false},
        // JPEG and PNG tiles stream or gather within bounds...
        {TTileSuffix::Jpg, 1, 0, 300000, 8192, false},
        {TTileSuffix::Jpg, 96, 0, 300000, 8192, false},
        {TTileSuffix::Jpg, 254, 1, 300000, 8192, false},
        {TTileSuffix::Jpg, 8192, 0, 300000, 8192, false},
        {TTileSuffix::Png, 4, 0, 300000, 8192, false},
        {TTileSuffix::Png, 128, 0, 300000, 8192, false},
        {TTileSuffix::Png, 4096, 0, 300000, 8192, false},
        // Larger tiles with overlap: the bands begin before each tile row, so
        // one tile row of encoders is under way, not two...
        {TTileSuffix::Jpg, 128, 1, 300000, 8192, false},
        {TTileSuffix::Png, 64, 1, 300000, 8192, false},
        {TTileSuffix::Png, 128, 2, 300000, 8192, false},
        // ...except near where gathering and streaming cost alike, where
        // gathered tiles keep two tile rows of pixels.
        {TTileSuffix::Jpg, 96, 1, 300000, 8192, true},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(std::string(SuffixText(test.Suffix)) + " " + std::to_string(test.TileSize) + " at " +
                     std::to_string(test.Width));
        TPyramidOptions options;
        options.Suffix = test.Suffix;
        options.TileSize = test.TileSize;
        options.Overlap = std::int32_t(test.Overlap);
        const std::string fault = PyramidSizeFault(TImageFormat::Dzi, options, test.Width, test.Height);
        EXPECT_EQ(!fault.empty(), test.Refused) << fault;
        if (test.Refused) {
            EXPECT_NE(fault.find("--tile-size"), std::string::npos) << fault;
        }
    }

    // The conversion refuses it too, before it makes anything.
    TTempDir dir;
    WriteSparseKro(dir / "wide.kro", 300000, 600, 8, std::uint64_t(300000) * 600 * 4);
    TRecordingFrontEnd frontEnd;
    std::string output;
    EXPECT_FALSE(Convert(dir / "wide.kro", Pyramid(TImageFormat::Dzi, TTileSuffix::Webp), frontEnd, output));
    ASSERT_EQ(frontEnd.Messages.size(), 1u);
    EXPECT_NE(frontEnd.Messages[0].find("--tile-size"), std::string::npos) << frontEnd.Messages[0];
    EXPECT_NE(frontEnd.Messages[0].find(output), std::string::npos) << frontEnd.Messages[0];
    EXPECT_EQ(FolderNames(dir.Path()), std::set<std::string>{"wide.kro"});
}

TEST(Pyramid, RunningOutOfMemoryNamesTheFileAndLeavesNothing)
{
#ifdef TESSARAN_SANITIZED_TESTS
    GTEST_SKIP() << "the sanitizers reserve address space of their own, so a limit on it says nothing here";
#else
    // A child process with little address space left converts an image
    // whose tiles take more: the encoders' allocations fail, inside libpng
    // and out, and the conversion says so, naming the file. The child is
    // this test run afresh (a forked copy would inherit the memory this
    // process has freed and its malloc arenas: room the limit cannot reach).
    if (const char* childDir = std::getenv("TESSARAN_TEST_LOW_MEMORY_DIR")) {
        const fs::path dir = childDir;
        const int answer = std::atoi(std::getenv("TESSARAN_TEST_LOW_MEMORY_PIPE"));
        // Warm up the process's threads and libraries on a small image first.
        WriteKro(dir / "small.kro", 300, 200, 8, PatternPixels(300, 200, 8));
        TRecordingFrontEnd warm;
        std::string output;
        if (!Convert(dir / "small.kro", Pyramid(TImageFormat::Dzi, TTileSuffix::Png), warm, output)) ::_exit(3);
        fs::remove_all(dir / "small_300X200_files");
        fs::remove(dir / "small_300X200.dzi");
        fs::remove(dir / "small_300X200.html");
        fs::remove_all(dir / "small_300X200_viewer");
        fs::remove(dir / "small.kro");
        std::ifstream status("/proc/self/statm");
        std::uint64_t pages = 0;
        status >> pages;
        const rlim_t limit = pages * ::sysconf(_SC_PAGESIZE) + (rlim_t(40) << 20);
        const rlimit rl{limit, limit};
        if (::setrlimit(RLIMIT_AS, &rl) != 0) ::_exit(4);
        TRecordingFrontEnd frontEnd;
        TImageOutputOptions options = Pyramid(TImageFormat::Dzi, TTileSuffix::Png);
        options.Pyramid.TileSize = 64;
        const bool done = Convert((dir / "wide.kro").string(), options, frontEnd, output);
        const std::string text = (done ? "done" : frontEnd.LastStatus()) + "\n" +
                                 (frontEnd.Messages.empty() ? "" : frontEnd.Messages.back());
        if (::write(answer, text.data(), text.size()) < 0) ::_exit(5);
        ::_exit(0);
    }
    TTempDir dir;
    const std::string kro = dir / "wide.kro";
    WriteSparseKro(kro, 200000, 300, 8, std::uint64_t(200000) * 300 * 4);
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        ::setenv("TESSARAN_TEST_LOW_MEMORY_DIR", dir.Path().c_str(), 1);
        ::setenv("TESSARAN_TEST_LOW_MEMORY_PIPE", std::to_string(pipe[1]).c_str(), 1);
        const std::string filter = "--gtest_filter=Pyramid.RunningOutOfMemoryNamesTheFileAndLeavesNothing";
        ::execl("/proc/self/exe", "engine_tests", filter.c_str(), static_cast<char*>(nullptr));
        ::_exit(6);
    }
    ::close(pipe[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(got));
    ::close(pipe[0]);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(text.rfind("Conversion failed\n", 0), 0u) << text;
    EXPECT_NE(text.find("not enough memory"), std::string::npos) << text;
    EXPECT_NE(text.find(dir / "wide_200000X300"), std::string::npos) << text;
    EXPECT_EQ(text.find("bad_alloc"), std::string::npos) << text;
    EXPECT_EQ(FolderNames(dir.Path()), std::set<std::string>{"wide.kro"});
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
    // Two rows a band at least (four here, so that the rows two tile rows
    // share come in one band); far below one tile row of the top level.
    const std::size_t wide = bandBytes(200000, 100000);
    EXPECT_LE(wide, std::size_t(40) << 20);
    EXPECT_GE(wide, std::size_t(200000) * 3 * 2);
    // One pixel wide and as tall as can be: 33 levels of at most 64 bands
    // of 64 rows, so that handing a band over never means searching
    // thousands of them.
    EXPECT_LE(bandBytes(1, 4294967295u), std::size_t(33) * 64 * 64 * 3);
}
