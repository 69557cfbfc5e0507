// The conversion and the merge save the whole image as RAW, TIFF or a
// Photoshop file; other programs' readers get back every sample.
#include "core/file_io.hpp"
#include "kro/kro_convert.hpp"
#include "merge/merge_tiles.hpp"
#include "tiles/tiler.hpp"

#include "image_readers.hpp"
#include "psd_decode.hpp"
#include "merge_run.hpp"
#include "recording_front_end.hpp"
#include "small_disk.hpp"
#include "test_files.hpp"
#include "tiling_run.hpp"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// The status is that of the link itself, so a symbolic link whose target is missing still counts
// as present. Only a name with nothing at all under it is gone.
bool Gone(const std::string& path)
{
    return !fs::exists(fs::symlink_status(path));
}

// The image in `path` as a reader of its format sees it, in the RAW layout.
std::vector<std::uint8_t> ReadBack(const std::string& path, TImageFormat format)
{
    // RAW bytes are compared as they are, the others after decoding. A format without a case adds
    // a failure and yields no samples.
    switch (format) {
    case TImageFormat::Raw: return ReadAll(path);
    case TImageFormat::Tiff: return ReadTiffImage(path).Raw;
    case TImageFormat::Psb: {
        const TDecodedPsd decoded = DecodeWithPsdTools(path);
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and do
        // not compile in a function that returns one.
        EXPECT_EQ(decoded.Description.find("problem"), std::string::npos) << decoded.Description;
        return decoded.Samples;
    }
    default: break;  // pyramids: pyramid_test.cpp
    }
    ADD_FAILURE() << "no reader for " << path;
    return {};
}

// TIFF stands here twice, once for each compression. Both rows give the same output name, so a
// test that loops over the table must move or remove one output before it makes the next.
const TImageOutputOptions Formats[] = {
    {TImageFormat::Raw, TTiffCompression::None},
    {TImageFormat::Tiff, TTiffCompression::None},
    {TImageFormat::Tiff, TTiffCompression::Deflate},
    {TImageFormat::Psb, TTiffCompression::None},
};

std::string Describe(const TImageOutputOptions& options, std::uint32_t bits)
{
    return std::to_string(bits) + " bits, format " + std::to_string(int(options.Format)) + ", compression " +
           std::to_string(int(options.Compression));
}

// Converts `kro` (header as the check accepts it) into the file beside it.
// True when it ran to its end; a failure's message is in frontEnd.Messages.
bool Convert(const std::string& kro, const TImageOutputOptions& options, TRecordingFrontEnd& frontEnd,
             std::string& output)
{
    // The buffers are made once and shared by all calls, so two conversions must not run through
    // this helper at the same time.
    static std::vector<std::uint8_t> inBuf(BlockBufferSize), outBuf(BlockBufferSize);
    const TKroHeaderCheck check = CheckKroHeader(kro);
    EXPECT_TRUE(check.Accepted()) << kro;
    // The name is set before the operation starts, so a caller can look for the output even after
    // a failure or an exception.
    output = WholeImageName(kro, {check.Header.Width, check.Header.Height, check.Header.Bits}, options.Format);
    // A failure comes back as false with its message recorded, but a stop is not turned into
    // false: TOperationStopped passes through to the caller.
    return RunOperation(frontEnd, [&] { ConvertKroImage(kro, output, options, check.Header, inBuf, outBuf, frontEnd); });
}

} // namespace

TEST(WholeImageFormats, ConversionReadsBackSampleBySampleInEveryFormat)
{
    TTempDir dir;
    for (const std::uint32_t bits : {8u, 16u})
        for (const TImageOutputOptions& options : Formats) {
            SCOPED_TRACE(Describe(options, bits));
            // More than one 8 MiB block of KRO pixels at 16 bits; the
            // blocks end inside a row.
            const std::uint32_t width = 1100, height = 1000;
            // A KRO pixel has four channels, so at 16 bits the pixels take 1100 * 1000 * 8 =
            // 8,800,000 bytes, more than the 8,388,608 of a block. With rows of 8800 bytes the
            // first block ends 276 pixels into row 953, counted from 0. At 8 bits everything fits
            // into one block.
            const std::vector<std::uint8_t> pixels = PatternPixels(width, height, bits);
            // Blanks, quotes and a dollar sign must survive both in the output's name and on the
            // way to the outside readers.
            const std::string kro = dir / "scan 'a' $b.kro";
            WriteKro(kro, width, height, bits, pixels);
            TRecordingFrontEnd frontEnd;
            std::string output;
            ASSERT_TRUE(Convert(kro, options, frontEnd, output))
                << ::testing::PrintToString(frontEnd.Messages);
            EXPECT_EQ(frontEnd.LastStatus(), "Conversion completed");
            EXPECT_EQ(FirstDifference(ReadBack(output, options.Format), ExpectedRaw(pixels, bits)), "");
            // Without this, a later run that wrote nothing could pass the reading step on the file
            // of an earlier one, since names repeat between bit depths and compressions.
            fs::remove(output);
        }
}

TEST(WholeImageFormats, NamesCarryTheFormatsExtension)
{
    EXPECT_EQ(WholeImageName("/d/city.kro", {20000, 15000, 8}, TImageFormat::Raw), "/d/city_20000X15000.raw");
    EXPECT_EQ(WholeImageName("/d/city.kro", {20000, 15000, 16}, TImageFormat::Tiff), "/d/city_20000X15000.tif");
    EXPECT_EQ(WholeImageName("/d/city.kro", {20000, 15000, 8}, TImageFormat::Psb), "/d/city_20000X15000.psd");
    // Both sides are under 30000 here, but the samples take 20000 * 20000 * 3 * 2 = 2,400,000,000
    // bytes, beyond the 2 GiB of a plain Photoshop file. The size in bytes alone can thus call for
    // .psb.
    EXPECT_EQ(WholeImageName("/d/city.kro", {20000, 20000, 16}, TImageFormat::Psb), "/d/city_20000X20000.psb");
    // One pixel past 30000 on one side is enough, however small the image; the next case does the
    // same with the height.
    EXPECT_EQ(WholeImageName("/d/city.kro", {30001, 2, 8}, TImageFormat::Psb), "/d/city_30001X2.psb");
    EXPECT_EQ(WholeImageName("/d/city.kro", {2, 300000, 8}, TImageFormat::Psb), "/d/city_2X300000.psb");
}

TEST(WholeImageFormats, ImageOfFixedSizeTakesTheHeadersPixelsOnly)
{
    TTempDir dir;
    const std::uint32_t width = 30, height = 20;
    const std::vector<std::uint8_t> pixels = PatternPixels(width, height, 16);
    const TImageOutputOptions tiff{TImageFormat::Tiff, TTiffCompression::None};

    // Pixel data beyond the header's size is left out.
    std::vector<std::uint8_t> longer = pixels;
    // Seven more pixels of 8 bytes each, less than a row of 30.
    longer.insert(longer.end(), 8 * 7, 0xAB);
    WriteKro(dir / "long.kro", width, height, 16, longer);
    TRecordingFrontEnd frontEnd;
    std::string output;
    ASSERT_TRUE(Convert(dir / "long.kro", tiff, frontEnd, output));
    EXPECT_EQ(FirstDifference(ReadTiffImage(output).Raw, ExpectedRaw(pixels, 16)), "");

    // Less is a failure, and no file is left.
    WriteKro(dir / "short.kro", width, height, 16, {pixels.begin(), pixels.end() - 8});
    TRecordingFrontEnd shortRun;
    // One pixel is missing: 599 of 600. The header check inside Convert still accepts the file, so
    // the shortage has to come out during the conversion itself.
    ASSERT_FALSE(Convert(dir / "short.kro", tiff, shortRun, output));
    ASSERT_EQ(shortRun.Messages.size(), 1u);
    EXPECT_NE(shortRun.Messages[0].find("holds fewer pixels than its header says"), std::string::npos)
        << shortRun.Messages[0];
    EXPECT_NE(shortRun.Messages[0].find(dir / "short.kro"), std::string::npos) << shortRun.Messages[0];
    EXPECT_EQ(shortRun.LastStatus(), "Conversion failed");
    // Convert has set output anew, so this is the short image's name and not that of the TIFF made
    // above.
    EXPECT_TRUE(Gone(output));
}

TEST(WholeImageFormats, FullDiskAndStopLeaveNoFileInAnyFormat)
{
    // Run with and without an earlier file of the output's name: it stays
    // byte for byte, and nothing else is left.
    const std::vector<std::uint8_t> earlierBytes = TestImage(7, 5, 3, 42);
    const auto expectAsBefore = [&](const std::string& folder, const std::string& output, bool earlier) {
        if (earlier) {
            EXPECT_EQ(ReadAll(output), earlierBytes);
            // Comparing the whole folder also catches a temporary file left under another name.
            EXPECT_EQ(FolderNames(folder), (std::set<std::string>{"img.kro", fs::path(output).filename().string()}));
            // The next round starts without an earlier file, and for the second TIFF row it uses
            // this same name.
            fs::remove(output);
        } else {
            EXPECT_TRUE(Gone(output));
            EXPECT_EQ(FolderNames(folder), std::set<std::string>{"img.kro"});
        }
    };
    // Pixels that do not pack into the room left.
    TTempDir kroDir;
    WriteKro(kroDir / "img.kro", 2048, 1024, 16, PatternPixels(2048, 1024, 16));
    OnSmallDisk(1024 * 1024, [&](const std::string& folder) {
        const std::string kro = folder + "/img.kro";
        // The pixels take 16 MiB and the small disk has 1 MiB, so only a link lies there. The
        // output's name is built from the link's path, which puts the output on the small disk.
        fs::create_symlink(kroDir / "img.kro", kro);
        for (const TImageOutputOptions& options : Formats)
            for (const bool earlier : {false, true}) {
                SCOPED_TRACE(Describe(options, 16) + (earlier ? ", earlier file" : ""));
                const std::string output = WholeImageName(kro, {2048, 1024, 16}, options.Format);
                RemoveFiller(folder);
                if (earlier) WriteAsEarlierOutput(output, earlierBytes);
                // Filling comes after the earlier file is written, so the room left is the same in
                // both rounds. The image needs 2048 * 1024 * 6 bytes, or 12 MiB, against 64 KiB.
                FillDiskLeaving(folder, 64 * 1024);
                TRecordingFrontEnd full;
                std::string path;
                EXPECT_FALSE(Convert(kro, options, full, path));
                ASSERT_EQ(full.Messages.size(), 1u);
                // Searching backwards from position 0 can match only at the start, so this checks
                // how the message begins.
                EXPECT_EQ(full.Messages[0].rfind("Write to file error!\n", 0), 0u) << full.Messages[0];
                EXPECT_NE(full.Messages[0].find(std::strerror(ENOSPC)), std::string::npos) << full.Messages[0];
                EXPECT_NE(full.Messages[0].find(output), std::string::npos) << full.Messages[0];
                expectAsBefore(folder, output, earlier);
            }
    });

    TTempDir dir;
    const std::string kro = dir / "img.kro";
    // The content does not matter for a run that is stopped, so the file only has to have its full
    // length of 16 MiB.
    WriteSparseKro(kro, 2048, 1024, 16, 2048ull * 1024 * 8);
    for (const TImageOutputOptions& options : Formats)
        for (const bool earlier : {false, true}) {
            SCOPED_TRACE(Describe(options, 16) + (earlier ? ", earlier file" : ""));
            const std::string output = WholeImageName(kro, {2048, 1024, 16}, options.Format);
            if (earlier) WriteAsEarlierOutput(output, earlierBytes);
            TRecordingFrontEnd stopped;
            std::string path;
            // The first round of events passes and the stop is asked for from the second on, so
            // that the operation is already running when it comes.
            stopped.OnEvents = [&] { stopped.Stop = stopped.EventRounds > 1; };
            EXPECT_THROW(Convert(kro, options, stopped, path), TOperationStopped);
            EXPECT_EQ(stopped.LastStatus(), "Conversion stopped");
            expectAsBefore(dir.Path(), output, earlier);
        }
}

TEST(WholeImageFormats, MergedTilesGiveTheConvertedImageInEveryFormat)
{
    for (const std::uint32_t bits : {8u, 16u})
        for (const TImageOutputOptions& options : Formats) {
            SCOPED_TRACE(Describe(options, bits));
            TTempDir dir;
            const std::string kro = dir / "scan.kro";
            WriteKro(kro, 250, 120, bits, PatternPixels(250, 120, bits));
            TRecordingFrontEnd converting;
            std::string converted;
            ASSERT_TRUE(Convert(kro, options, converting, converted));
            const std::string wholePath = dir / "whole";
            // The merge is expected to write under the very name the conversion used, so the
            // converted image has to make way first. ReadBack goes by the format given, so the
            // missing extension does no harm.
            fs::rename(converted, wholePath);

            std::vector<std::uint8_t> block(BlockBufferSize);
            TRecordingFrontEnd tiling;
            const TTiling tiles = RunTiling({kro, 250, 120, bits, 100, 100, block.data(), block.size()}, tiling);
            ASSERT_TRUE(tiles.Succeeded()) << ::testing::PrintToString(tiling.Messages);

            // Tiles of 100 by 100 cut 250 by 120 pixels into 3 columns and 2 rows, the last column
            // 50 wide and the last row 20 high. The counts here must follow the sizes given to the
            // tiling.
            TMergeRequest request{tiles.Files, 3, 2};
            request.Output = options;
            TRecordingFrontEnd merging;
            const TMergeOutcome merged = RunMerge(request, merging);
            ASSERT_TRUE(merged.Completed) << ::testing::PrintToString(merging.Messages);
            EXPECT_EQ(merged.OutputPath, converted);
            EXPECT_EQ(merging.LastStatus(), "Merge completed");
            const std::vector<std::uint8_t> whole = ReadBack(wholePath, options.Format);
            // 90,000 bytes at 8 bits and 180,000 at 16. Without this check two empty reads would
            // compare as equal.
            EXPECT_EQ(whole.size(), 250u * 120 * bits / 8 * 3);
            EXPECT_EQ(FirstDifference(ReadBack(merged.OutputPath, options.Format), whole), "");
        }
}

TEST(WholeImageFormats, LargeDocumentBeyondThirtyThousandPixelsReadsBack)
{
    TTempDir dir;
    // Three rows keep the samples to 540,018 bytes, so it is the width alone that makes this a
    // large document.
    const std::uint32_t width = 30001, height = 3;
    const std::vector<std::uint8_t> pixels = PatternPixels(width, height, 16);
    WriteKro(dir / "wide.kro", width, height, 16, pixels);
    TRecordingFrontEnd frontEnd;
    std::string output;
    ASSERT_TRUE(Convert(dir / "wide.kro", {TImageFormat::Psb}, frontEnd, output))
        << ::testing::PrintToString(frontEnd.Messages);
    EXPECT_EQ(output, dir / "wide_30001X3.psb");
    const TDecodedPsd decoded = DecodeWithPsdTools(output);
    EXPECT_EQ(decoded.Description, ExpectedPsdDescription(width, height, 16, false));
    EXPECT_EQ(FirstDifference(decoded.Samples, ExpectedRaw(pixels, 16)), "");
}

TEST(WholeImageFormats, PhotoshopFileRefusesMoreThanItHolds)
{
    TTempDir dir;
    // 300001 pixels across: beyond even a large document.
    WriteSparseKro(dir / "huge.kro", 300001, 1, 8, 300001ull * 4);
    TRecordingFrontEnd frontEnd;
    std::string output;
    // The header check in Convert has to accept this image, so the refusal comes from the
    // Photoshop format's limit and not from the KRO file.
    EXPECT_FALSE(Convert(dir / "huge.kro", {TImageFormat::Psb}, frontEnd, output));
    ASSERT_EQ(frontEnd.Messages.size(), 1u);
    EXPECT_NE(frontEnd.Messages[0].find("1 to 300000 pixels each way"), std::string::npos) << frontEnd.Messages[0];
    EXPECT_TRUE(Gone(output));
}

TEST(WholeImageFormats, MergeRefusalsAndFailuresLeaveNoTiff)
{
    TTempDir dir;
    const TImageOutputOptions tiff{TImageFormat::Tiff, TTiffCompression::None};
    // Tile (1, 1) of neither 3 nor 6 bytes a pixel: refused, no file left.
    WriteAll(dir / "s_10X10_x1y1.raw", std::vector<std::uint8_t>(7));
    // A 10 by 10 tile holds 300 bytes at 8 bits a channel or 600 at 16; 7 bytes fit neither.
    TMergeRequest request{{dir / "s_10X10_x1y1.raw"}, 1, 1};
    request.Output = tiff;
    TRecordingFrontEnd refused;
    const TMergeOutcome result = RunMerge(request, refused);
    EXPECT_FALSE(result.Completed);
    EXPECT_EQ(result.OutputPath, "");
    EXPECT_EQ(refused.Messages, std::vector<std::string>{"Unable to find the bits per channel"});
    EXPECT_TRUE(Gone(dir / "s_10X10.tif"));

    // A full disk: an earlier TIFF of the name stays as it was.
    OnSmallDisk(64 * 1024, [&](const std::string& folder) {
        const std::string tile = folder + "/s_10X10_x1y1.raw";
        // 300 bytes make a valid 8-bit tile, so the full disk is the only reason left to fail.
        WriteAll(tile, std::vector<std::uint8_t>(300, 7));
        const std::vector<std::uint8_t> earlier = TestImage(3, 3, 3);
        WriteAsEarlierOutput(folder + "/s_10X10.tif", earlier);
        FillDiskLeaving(folder, 0);
        TMergeRequest fullRequest{{tile}, 1, 1};
        fullRequest.Output = tiff;
        TRecordingFrontEnd full;
        // MergeTiles is called directly, without RunMerge, so the type of the exception itself can
        // be checked.
        EXPECT_THROW(MergeTiles(fullRequest, full), TFileError);
        EXPECT_EQ(full.LastStatus(), "Unable to merge images");
        EXPECT_EQ(ReadAll(folder + "/s_10X10.tif"), earlier);
        EXPECT_EQ(FolderNames(folder), (std::set<std::string>{"s_10X10_x1y1.raw", "s_10X10.tif"}));
    });
}
