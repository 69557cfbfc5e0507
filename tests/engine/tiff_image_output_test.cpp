/*
 * Takes TTiffImageOutput through its order of calls: Begin with the image's shape, Write until
 * BytesWanted falls to 0, then Commit. Finished files are read back and compared with the RAW
 * bytes that went in, together with the tags that describe them. Other tests break that order,
 * fill the disk or ask for impossible shapes, and then look at the folder: the output works in a
 * hidden file, so a failure has to leave the target name and its folder as they were. NeedsBigTiff
 * is checked by its arithmetic alone, without writing gigabytes.
 */
#include "output/tiff_image_output.hpp"

#include "core/file_io.hpp"
#include "image_readers.hpp"
#include "small_disk.hpp"
#include "test_files.hpp"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <tiffio.h>

namespace fs = std::filesystem;

namespace {

// The link itself is examined, not its target, so a dangling symbolic link still counts as
// something left behind.
bool Gone(const std::string& path)
{
    return !fs::exists(fs::symlink_status(path));
}

// RAW bytes of a width x height image in which every sample differs from its
// neighbours.
std::vector<std::uint8_t> RawPattern(std::uint32_t width, std::uint32_t height, std::uint32_t bits)
{
    return ExpectedRaw(PatternPixels(width, height, bits), bits);
}

// Hands `bytes` to the output in pieces of awkward sizes, some of them
// gathered into one call, so rows and strips are split everywhere.
void WriteInOddPieces(TImageOutput& output, const std::vector<std::uint8_t>& bytes)
{
    // The sizes are odd or tiny on purpose: few of them end on a pixel or a row, and 65536 + 3 and
    // 300001 span many rows of a narrow image.
    const std::size_t sizes[] = {1, 5, 4099, 77, 65536 + 3, 2, 300001};
    std::size_t at = 0;
    for (std::size_t turn = 0; at < bytes.size(); ++turn) {
        iovec pieces[2];
        std::size_t count = 0;
        for (; count < 2 && at < bytes.size(); ++count) {
            // The turn moves on by one while up to two sizes are taken, so calls overlap in the
            // table: 1 and 5, then 5 and 4099, then 4099 and 77. The minimum cuts the last piece
            // to what is left.
            const std::size_t size = std::min(sizes[(turn + count) % std::size(sizes)], bytes.size() - at);
            // iovec has no const form, so the cast is needed even for bytes that are to be written
            // out.
            pieces[count] = {const_cast<std::uint8_t*>(bytes.data() + at), size};
            at += size;
        }
        // The count is 1 when the bytes ran out after the first piece.
        output.Write(pieces, count);
    }
}

} // namespace

// The same picture goes through each pairing of depth and compression, and libtiff, an independent
// reader, has to find the same samples and the expected tags.
TEST(TiffImageOutput, LibtiffReadsBackEverySampleAtBothDepthsAndEveryCompression)
{
    // Pairs the option given to the output with the tag values libtiff should then report.
    struct Case {
        TTiffCompression Compression;
        std::uint16_t TiffCompression;
        std::uint16_t Predictor;
    };
    const Case cases[] = {{TTiffCompression::None, COMPRESSION_NONE, PREDICTOR_NONE},
                          {TTiffCompression::Deflate, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL},
                          {TTiffCompression::Lzw, COMPRESSION_LZW, PREDICTOR_HORIZONTAL}};
    TTempDir dir;
    for (const std::uint32_t bits : {8u, 16u})
        for (const Case& test : cases) {
            SCOPED_TRACE(std::to_string(bits) + " bits, compression " + std::to_string(test.TiffCompression));
            // 16-bit rows of 4206 bytes: strips of about 1 MiB end inside a piece.
            const std::uint32_t width = 701, height = 403;
            const std::vector<std::uint8_t> raw = RawPattern(width, height, bits);
            const std::string path = dir / "image.tif";
            TTiffImageOutput output(path, test.Compression);
            output.Begin({width, height, bits});
            // The wanted count covers the whole image before the first Write: 701 * 403 * 3 =
            // 847509 bytes at 8 bits, twice that at 16.
            EXPECT_EQ(output.BytesWanted(), raw.size());
            WriteInOddPieces(output, raw);
            EXPECT_EQ(output.BytesWanted(), 0u);
            // The file has to be committed before it is read back, since until then it is not
            // under its own name.
            output.Commit();

            TTiffFacts facts;
            const TReadImage image = ReadTiffImage(path, &facts);
            EXPECT_EQ(image.Width, width);
            EXPECT_EQ(image.Height, height);
            EXPECT_EQ(image.Bits, bits);
            EXPECT_EQ(facts.Compression, test.TiffCompression);
            EXPECT_EQ(facts.Predictor, test.Predictor);
            EXPECT_EQ(facts.Photometric, PHOTOMETRIC_RGB);
            EXPECT_EQ(facts.SamplesPerPixel, 3);
            EXPECT_FALSE(facts.BigTiff);
            EXPECT_FALSE(facts.HasResolution);
            EXPECT_EQ(FirstDifference(image.Raw, raw), "");
        }
}

// Covers the ends of the strip arithmetic: an image of one pixel, a single row, a single column,
// and rows that each exceed the strip target, so a strip cannot hold less than one row.
TEST(TiffImageOutput, OneRowImagesAndRowsLargerThanAStrip)
{
    TTempDir dir;
    // 200000 16-bit pixels make a row of 1.2 MB, more than a strip's target.
    const std::pair<std::uint32_t, std::uint32_t> shapes[] = {{1, 1}, {5, 1}, {1, 7}, {200000, 3}};
    for (const auto& [width, height] : shapes) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        const std::vector<std::uint8_t> raw = RawPattern(width, height, 16);
        // Each turn uses the same name, so from the second shape on Commit also replaces a
        // finished file.
        TTiffImageOutput output(dir / "row.tif", TTiffCompression::None);
        output.Begin({width, height, 16});
        WriteInOddPieces(output, raw);
        output.Commit();
        EXPECT_EQ(FirstDifference(ReadTiffImage(dir / "row.tif").Raw, raw), "");
    }
}

// Runs each way of stopping twice, with and without an earlier file of the name.
TEST(TiffImageOutput, UnfinishedFileIsDeletedWhateverStoppedIt)
{
    // Without an earlier file nothing is left; an earlier file of the name
    // stays as it was.
    const std::vector<std::uint8_t> earlierTiff = {'I', 'I', 42, 0, 'o', 'l', 'd'};
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "earlier file" : "no earlier file");
        TTempDir dir;
        const std::string path = dir / "image.tif";
        if (earlier) WriteAll(path, earlierTiff);
        // Looks at the folder's names as well as the target, so a forgotten hidden file fails the
        // check too.
        const auto asBefore = [&] {
            if (earlier) {
                EXPECT_EQ(ReadAll(path), earlierTiff);
                EXPECT_EQ(FolderNames(dir.Path()), std::set<std::string>{"image.tif"});
            } else {
                EXPECT_TRUE(Gone(path));
                EXPECT_TRUE(FolderNames(dir.Path()).empty());
            }
        };
        const std::vector<std::uint8_t> raw = RawPattern(40, 30, 8);

        {  // Dropped half written (a stop, an error elsewhere).
            // The braces matter: the output's destructor does the deleting, so the check comes
            // after the block.
            TTiffImageOutput output(path, TTiffCompression::Deflate);
            output.Begin({40, 30, 8});
            output.Write(raw.data(), raw.size() / 2);
            EXPECT_NE(HiddenFileFor(path), "");  // written unseen
        }
        asBefore();

        {  // Committed with pixels missing.
            TTiffImageOutput output(path, TTiffCompression::None);
            output.Begin({40, 30, 8});
            output.Write(raw.data(), raw.size() - 3);
            // Only 3597 of the 3600 bytes came. The folder is checked while the output still
            // exists, so the failed Commit itself has to clean up.
            EXPECT_THROW(output.Commit(), TFileError);
            asBefore();
        }
        {  // More bytes than the image holds.
            TTiffImageOutput output(path, TTiffCompression::None);
            output.Begin({40, 30, 8});
            output.Write(raw.data(), raw.size());
            // The image's 3600 bytes are all accepted first; the single byte beyond them must
            // throw at once, not at Commit.
            EXPECT_THROW(output.Write(raw.data(), 1), TFileError);
        }
        asBefore();

        {  // A refusal keeps no partial TIFF: no other program could open it.
            TTiffImageOutput output(path, TTiffCompression::None);
            output.Begin({40, 30, 8});
            output.Write(raw.data(), raw.size() / 2);
        }
        asBefore();
        {  // No pixels: nothing a TIFF can hold.
            TTiffImageOutput output(path, TTiffCompression::None);
            // A width of 0 is refused in Begin, and nothing may remain even before the output is
            // destroyed.
            EXPECT_THROW(output.Begin({0, 30, 8}), TFileError);
            asBefore();
        }
    }
}

TEST(TiffImageOutput, FullDiskAndUncreatableFileAreFileErrorsNamingTheFile)
{
    // 600 * 600 * 6 = 2160000 bytes, far more than the 256 KiB left free below.
    const std::vector<std::uint8_t> raw = RawPattern(600, 600, 16);
    // Room for some strips, not for all.
    OnSmallDisk(1024 * 1024, [&](const std::string& folder) {
        const std::string full = folder + "/full.tif";
        const std::vector<std::uint8_t> earlier = RawPattern(10, 10, 8);
        // Written before the disk is filled, so that it is whole and can be compared after the
        // failure.
        WriteAll(full, earlier);
        FillDiskLeaving(folder, 256 * 1024);
        try {
            TTiffImageOutput output(full, TTiffCompression::None);
            output.Begin({600, 600, 16});
            // The lack of space may show in Write or only in Commit, so both stand inside the try
            // block.
            output.Write(raw.data(), raw.size());
            output.Commit();
            ADD_FAILURE() << "a full disk went unnoticed";
        } catch (const TFileError& error) {
            EXPECT_NE(std::string(error.what()).find(full), std::string::npos) << error.what();
            // The system's own reason has to reach the user along with the path.
            EXPECT_NE(std::string(error.what()).find(std::strerror(ENOSPC)), std::string::npos) << error.what();
        }
        // The output was destroyed on leaving the try block, so its partial file must be gone by
        // now.
        EXPECT_EQ(ReadAll(full), earlier);
        EXPECT_EQ(FolderNames(folder), std::set<std::string>{"full.tif"});
    });

    TTempDir dir;
    try {
        // No Begin is needed: the constructor creates the file and so reports the missing folder.
        TTiffImageOutput output(dir / "no such folder/a.tif", TTiffCompression::None);
        ADD_FAILURE() << "created a file in a missing folder";
    } catch (const TFileError& error) {
        EXPECT_NE(std::string(error.what()).find("Unable to create file"), std::string::npos) << error.what();
    }
}

// The choice has to be made from shape and compression, before the final size is known, so it
// allows for growth and for what a TIFF holds besides pixels.
TEST(TiffImageOutput, BigTiffExactlyWhenTheFileCouldPassFourGiB)
{
    struct Case {
        TImageShape Shape;
        TTiffCompression Compression;
        bool Big;
    };
    // The sizes at worst are about one and a half times the raw ones: 2.75 GiB becomes 4.1 and
    // needs BigTIFF, 1.92 becomes 2.9 and does not. Uncompressed, 65536 * 21840 * 3 is 2^32 -
    // 1048576 and still fits, while 21845 rows leave just 65536 bytes and do not.
    const Case cases[] = {
        {{16384, 8192, 16}, TTiffCompression::None, false},     // 768 MiB
        {{32768, 21000, 8}, TTiffCompression::None, false},     // 1.92 GiB
        {{32768, 21000, 8}, TTiffCompression::Lzw, false},      // 2.9 GiB at worst
        {{32768, 30000, 8}, TTiffCompression::Deflate, true},   // 2.75 GiB, 4.1 at worst
        {{65536, 21840, 8}, TTiffCompression::None, false},     // 4 GiB less 1 MiB
        {{65536, 21845, 8}, TTiffCompression::None, true},      // 4 GiB less 64 KiB: too little room left
        {{65536, 21846, 16}, TTiffCompression::None, true},     // 8 GiB
        {{50000, 30000, 16}, TTiffCompression::None, true},     // 8.4 GiB
    };
    for (const Case& test : cases)
        EXPECT_EQ(NeedsBigTiff(test.Shape, test.Compression), test.Big)
            << test.Shape.Width << " x " << test.Shape.Height << " x " << test.Shape.Bits;
}

TEST(TiffImageOutput, ARowTooWideToHoldIsRefusedNamingTheFile)
{
    // A KRO width near 2^32: a TIFF strip of one such row would take 12 GiB.
    TTempDir dir;
    const std::string path = dir / "wide_4294967295X1.tif";
    TTiffImageOutput output(path, TTiffCompression::None);
    try {
        // The product must be taken in 64 bits: 4294967295 * 3 = 12884901885, the number in the
        // message, would wrap in 32.
        output.Begin({0xFFFFFFFFull, 1, 8});
        ADD_FAILURE() << "a row of 12 GiB was taken";
    } catch (const TFileError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Unable to write file \"" + path + "\": a TIFF is written whole rows at a time, and a row of this "
                  "image takes 12884901885 bytes, more than the 1073741824 Tessaran holds in memory; save it as RAW "
                  "instead");
    }
    // The output is still alive here, so the refusal in Begin has already removed its hidden file.
    EXPECT_EQ(FolderNames(dir.Path()), std::set<std::string>{});
}
