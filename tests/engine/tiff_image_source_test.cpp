// The TIFF source on files other programs wrote (tifffile, libvips,
// libtiff's tiffcp): every layout read back into the samples written, in
// order and by rectangles; what it does not read refused by name; cut and
// damaged files refused without a crash; a large tiled file read in order
// in little memory.
#include "tiff/tiff_image_source.hpp"

#include "core/errors.hpp"
#include "input_factory/open_image_source.hpp"
#include "run_program.hpp"
#include "shared_pool_size.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The path of a Python script, set by the build. It is the first argument to python3 wherever a
// test needs a file from tifffile.
const std::string Fixture = TESSARAN_TIFF_FIXTURE;

// Samples of an image, interleaved, 16-bit ones least significant byte first.
struct TSamples {
    // PerPixel counts extra samples such as alpha, so it may exceed the number of colours. Bytes
    // holds Width * Height * PerPixel samples, row after row without padding.
    std::uint32_t Width, Height, PerPixel, Bits;
    std::vector<std::uint8_t> Bytes;
    std::size_t SampleBytes() const { return Bits / 8; }
    // Pixels are numbered through the whole image, row by row, and nothing checks the range. With
    // 3 samples of 16 bits, sample 1 of pixel 2 starts at byte (2 * 3 + 1) * 2 = 14.
    std::uint32_t At(std::size_t pixel, std::uint32_t sample) const
    {
        const std::uint8_t* at = Bytes.data() + (pixel * PerPixel + sample) * SampleBytes();
        return Bits == 8 ? at[0] : at[0] | (at[1] << 8);
    }
};

// Tests pass a different seed for each file, so that pixels left over from an earlier file do not
// pass for the right ones.
TSamples MakeSamples(std::uint32_t width, std::uint32_t height, std::uint32_t perPixel, std::uint32_t bits,
                     std::uint32_t seed = 1)
{
    // TestImage is given bytes per pixel: 3 samples of 16 bits make 6.
    return {width, height, perPixel, bits, TestImage(width, height, perPixel * bits / 8, seed)};
}

// The RAW pixels the samples stand for: grey repeated, the first extra
// sample kept as opacity with `keepAlpha` (opaque where there is none).
std::vector<std::uint8_t> ExpectedRaw(const TSamples& samples, std::uint32_t colours, bool keepAlpha)
{
    // Works out independently what the source should deliver. It cannot tell what an extra sample
    // means: any first one is taken as opacity, and a caller whose file declares it meaningless
    // has to overwrite it.
    std::vector<std::uint8_t> raw;
    const std::uint32_t full = samples.Bits == 16 ? 0xFFFF : 0xFF;
    for (std::size_t p = 0; p < std::size_t(samples.Width) * samples.Height; ++p) {
        std::uint32_t out[4];
        // Grey has one colour sample, so sample 0 fills red, green and blue.
        for (std::uint32_t c = 0; c < 3; ++c) out[c] = samples.At(p, colours == 1 ? 0 : c);
        // The first extra sample follows the colours: sample 1 for grey, sample 3 for RGB.
        out[3] = samples.PerPixel > colours ? samples.At(p, colours) : full;
        for (std::uint32_t c = 0; c < (keepAlpha ? 4u : 3u); ++c) {
            raw.push_back(std::uint8_t(out[c] & 0xFF));
            if (samples.Bits == 16) raw.push_back(std::uint8_t(out[c] >> 8));
        }
    }
    return raw;
}

// Stores the samples in a side file and has the Python script turn them into a TIFF. The fixed
// arguments go by position, and options of the form name=value follow them. The path is returned
// even when the script failed, in which case the caller's opening fails as well.
std::string Tifffile(const TTempDir& dir, const std::string& name, const TSamples& samples,
                     const std::vector<std::string>& options)
{
    const std::string in = dir / (name + ".samples"), out = dir / name;
    WriteAll(in, samples.Bytes);
    std::vector<std::string> args = {Fixture,
                                     in,
                                     out,
                                     std::to_string(samples.Width),
                                     std::to_string(samples.Height),
                                     std::to_string(samples.PerPixel),
                                     std::to_string(samples.Bits)};
    args.insert(args.end(), options.begin(), options.end());
    const TProgramRun run = RunProgram("/usr/bin/python3", args);
    // Not an ASSERT, which returns without a value and so cannot be used in a function that
    // returns a string.
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    return out;
}

// A failed ASSERT leaves only this function, so the calling test goes on and reports what follows
// from the missing file too.
void RunTool(const std::string& program, const std::vector<std::string>& args)
{
    const TProgramRun run = RunProgram(program, args);
    ASSERT_EQ(run.ExitCode, 0) << program << ": " << run.Err;
}

// The rectangle of a RAW image, every step-th pixel and row.
std::vector<std::uint8_t> Crop(const std::vector<std::uint8_t>& raw, std::uint64_t width, std::size_t pixelBytes,
                               std::uint64_t left, std::uint64_t top, std::uint64_t pixels, std::uint64_t rows,
                               std::uint32_t step)
{
    // `pixels` and `rows` count what comes out, not the span covered. From top 7 with step 50,
    // output row 2 is image row 107. Callers keep the last pixel inside the image, since nothing
    // is checked here.
    std::vector<std::uint8_t> out;
    for (std::uint64_t n = 0; n < rows; ++n)
        for (std::uint64_t x = 0; x < pixels; ++x) {
            const std::uint8_t* at = raw.data() + ((top + n * step) * width + left + x * step) * pixelBytes;
            out.insert(out.end(), at, at + pixelBytes);
        }
    return out;
}

// Reads the file in order (blocks of awkward sizes) and by rectangles at
// odd places with steps 1 and 3, each compared with `expected`.
void ExpectReadsBack(const std::string& path, bool keepAlpha, const std::vector<std::uint8_t>& expected,
                     std::uint32_t width, std::uint32_t height)
{
    // Goes through the factory, as the program would, so the choice of source by content is
    // covered as well.
    const std::unique_ptr<TImageSource> source = OpenImageSource(path, keepAlpha);
    ASSERT_NE(dynamic_cast<TTiffImageSource*>(source.get()), nullptr);
    // The shape is checked fatally because the rectangles and buffer sizes below are computed from
    // it.
    ASSERT_EQ(source->Shape().Width, width);
    ASSERT_EQ(source->Shape().Height, height);
    EXPECT_EQ(source->RowsInFile(), height);
    // An empty text is how a source says that no rows are missing.
    EXPECT_EQ(source->ShortFileText(), "");
    const std::size_t rawPixel = source->Shape().PixelBytes();
    ASSERT_EQ(expected.size(), std::size_t(width) * height * rawPixel);

    std::vector<std::uint8_t> raw, block, converted;
    const std::size_t stored = source->StoredPixelBytes();
    // Reads of 1000 and 7 pixels alternate, so calls end in the middle of rows, strips and tiles,
    // and the next call has to go on from there.
    for (std::size_t turn = 0;; ++turn) {
        const std::size_t pixels = turn % 2 ? 7 : 1000;
        block.resize(pixels * stored + 1);  // room for a part of a pixel too
        const std::size_t got = source->ReadNext(block.data(), block.size());
        if (got == 0) break;
        // The buffer has one byte more than its whole pixels, and that byte must not be filled: a
        // split pixel could not be converted by ToRaw.
        ASSERT_EQ(got % stored, 0u);
        converted.resize(got / stored * rawPixel);
        // ToRaw takes a count of pixels and returns a count of bytes. The two pixel sizes are kept
        // apart because the stored form need not be as wide as the RAW one.
        EXPECT_EQ(source->ToRaw(block.data(), got / stored, converted.data()), converted.size());
        raw.insert(raw.end(), converted.begin(), converted.end());
    }
    EXPECT_EQ(FirstDifference(raw, expected), "") << "in order";

    // Pixels and Rows are counts after stepping, as ReadRect and Crop take them.
    struct Rect {
        std::uint64_t Left, Top, Pixels, Rows;
        std::uint32_t Step;
    };
    // For 61 x 45 the last entry asks for (45 - 17 + 2) / 3 = 10 rows, the last being 17 + 9 * 3 =
    // 44, the image's bottom row. The added 2 rounds the division up. An image of 17 rows leaves
    // that entry none, so an empty request is tried too. The second entry needs an image more than
    // 7 rows high.
    const Rect rects[] = {{0, 0, width, height, 1},
                          {3, 5, width - 4, height - 7, 1},
                          {1, 2, (width - 2) / 3, (height - 3) / 3, 3},
                          {width - 1, height - 1, 1, 1, 3},
                          {5, 17, (width - 5 + 2) / 3, (height - 17 + 2) / 3, 3}};
    // The rectangles out of order too: a band decoded for one is reused or
    // replaced for the next.
    for (const Rect& r : rects) {
        SCOPED_TRACE("rectangle at " + std::to_string(r.Left) + ", " + std::to_string(r.Top) + " step " +
                     std::to_string(r.Step));
        std::vector<std::uint8_t> rect(r.Pixels * r.Rows * rawPixel);
        source->ReadRect(r.Left, r.Top, r.Pixels, r.Rows, r.Step, rect.data());
        EXPECT_EQ(FirstDifference(rect, Crop(expected, width, rawPixel, r.Left, r.Top, r.Pixels, r.Rows, r.Step)),
                  "");
    }
    // A second source on the same file starts with nothing decoded and has to find a middle row by
    // itself, whatever the first one has read.
    std::unique_ptr<TImageSource> again = source->OpenAnother();
    std::vector<std::uint8_t> row(std::size_t(width) * rawPixel);
    again->ReadRect(0, height / 2, width, 1, 1, row.data());
    EXPECT_EQ(row, Crop(expected, width, rawPixel, 0, height / 2, width, 1, 1));
    source->Close();
}

} // namespace

// Each layout is read twice, with opacity dropped and with it kept, against bytes computed from
// the samples and not from the file.
TEST(TiffImageSource, TifffileLayoutsReadBackIntoTheSamplesWritten)
{
    // Colours is 1 for grey and 3 for RGB. PerPixel above it means an extra sample, whose meaning
    // is in the options.
    struct Case {
        const char* Name;
        std::uint32_t PerPixel, Bits, Colours;
        std::vector<std::string> Options;
        const char* Kind = "TIFF";
    };
    // An option list may be empty only where there is no extra sample, and
    // "extrasamples=unspecified" has to stand last in its list: the check for opacity below looks
    // at the last option.
    const Case cases[] = {
        {"one strip, uncompressed", 3, 8, 3, {}},
        {"strips of 5 rows", 3, 8, 3, {"rowsperstrip=5"}},
        {"deflate with predictor, 16 bits", 3, 16, 3, {"compression=zlib", "predictor=1", "rowsperstrip=4"}},
        {"tiles", 3, 8, 3, {"tile=16x32", "compression=zlib"}},
        {"one tile larger than the image", 4, 16, 3, {"tile=64x64", "extrasamples=unassalpha"}},
        {"planar tiles larger than the image", 3, 8, 3, {"tile=48x80", "planar=1", "compression=zlib"}},
        {"planar strips, 16 bits", 3, 16, 3, {"planar=1", "rowsperstrip=7"}},
        {"planar tiles, RGBA, predictor", 4, 8, 3,
         {"planar=1", "tile=16x16", "compression=zlib", "predictor=1", "extrasamples=unassalpha"}},
        {"big-endian tiles, 16 bits", 3, 16, 3, {"byteorder=>", "tile=32x16", "compression=zlib"}},
        {"big-endian strips, 16 bits", 3, 16, 3, {"byteorder=>", "rowsperstrip=3"}},
        {"BigTIFF", 3, 8, 3, {"bigtiff=1", "compression=zlib", "rowsperstrip=6"}, "BigTIFF"},
        {"big-endian BigTIFF tiles", 4, 16, 3,
         {"bigtiff=1", "byteorder=>", "tile=16x16", "extrasamples=unassalpha"}, "BigTIFF"},
        {"grey", 1, 8, 1, {"rowsperstrip=9"}},
        {"grey, 16 bits, big-endian tiles", 1, 16, 1, {"byteorder=>", "tile=16x16", "compression=zlib"}},
        {"grey and alpha", 2, 8, 1, {"extrasamples=unassalpha", "compression=zlib"}},
        {"grey and alpha, 16-bit planar", 2, 16, 1, {"extrasamples=unassalpha", "planar=1"}},
        {"RGBA, 16 bits", 4, 16, 3, {"extrasamples=unassalpha", "compression=zlib", "predictor=1"}},
        {"RGB and an extra sample of no meaning", 4, 8, 3, {"extrasamples=unspecified"}},
    };
    TTempDir dir;
    // Neither side is a multiple of 16: 61 = 3 * 16 + 13 and 45 = 2 * 16 + 13. Tiles at the right
    // and bottom edges are therefore partly padding, which must not reach the output.
    const std::uint32_t width = 61, height = 45;
    int n = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.Name);
        // The counter serves as seed and as part of the file name, so each case has its own
        // picture and its own file.
        const TSamples samples = MakeSamples(width, height, test.PerPixel, test.Bits, std::uint32_t(++n));
        const std::string path = Tifffile(dir, "image" + std::to_string(n) + ".tif", samples, test.Options);
        EXPECT_EQ(TTiffImageSource(path).Kind(), test.Kind);
        // The comparison of sample counts comes first for a reason: it keeps back() from being
        // called on the empty option list of the plain RGB case.
        ExpectReadsBack(path, false, ExpectedRaw(samples, test.Colours, false), width, height);
        // An extra sample of no meaning is no opacity: fully opaque.
        const bool alpha = test.PerPixel > test.Colours && test.Options.back() != "extrasamples=unspecified";
        // Starts with the extra sample in the opacity place, then covers it with 0xFF bytes where
        // it is not opacity. That is sample p * 4 + 3 at either depth.
        std::vector<std::uint8_t> withAlpha = ExpectedRaw(samples, test.Colours, true);
        if (!alpha) {
            const std::size_t sampleBytes = test.Bits / 8;
            for (std::size_t p = 0; p < std::size_t(width) * height; ++p)
                std::memset(&withAlpha[(p * 4 + 3) * sampleBytes], 0xFF, sampleBytes);
        }
        ExpectReadsBack(path, true, withAlpha, width, height);
    }
}

// Uncompressed rows can be found by arithmetic, so a sparse preview should not pay for whole
// strips. The test counts bytes read as well as comparing pixels.
TEST(TiffImageSource, RowsOfUncompressedStripsAreReadAloneWhereTheyLie)
{
    TTempDir dir;
    const std::uint32_t width = 300, height = 2000;
    struct Case {
        std::uint32_t Bits;
        std::vector<std::string> Options;
    };
    // Strips of 128 rows, big-endian strips of 100 rows whose samples need swapping, and a file
    // without a strip option.
    const Case cases[] = {{8, {"rowsperstrip=128"}}, {16, {"rowsperstrip=100", "byteorder=>"}}, {8, {}}};
    int n = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(::testing::PrintToString(test.Options));
        const TSamples samples = MakeSamples(width, height, 3, test.Bits, std::uint32_t(++n));
        const std::string path = Tifffile(dir, "strips" + std::to_string(n) + ".tif", samples, test.Options);
        const std::vector<std::uint8_t> expected = ExpectedRaw(samples, 3, false);
        TTiffImageSource source(path);
        // A row takes 900 bytes at 8 bits and 1800 at 16.
        const std::size_t rawPixel = source.Shape().PixelBytes(), rowBytes = width * source.StoredPixelBytes();
        // Every 50th row, as a preview reads them: those rows' bytes and the
        // directory's, never whole strips.
        std::vector<std::uint8_t> rect(std::size_t(6) * 40 * rawPixel);
        // The counter is shared by all sources of the process, so only the difference across one
        // call means anything, and nothing else may read a TIFF in between.
        const std::uint64_t before = TTiffImageSource::BytesReadFromFiles;
        source.ReadRect(3, 7, 6, 40, 50, rect.data());
        // At 8 bits the limit is 40 * 900 + 4096 = 40096 bytes, while one strip of 128 rows is
        // already 115200. The 40 rows run from 7 to 7 + 39 * 50 = 1957, across nearly the whole
        // height, so reading even one whole strip fails.
        EXPECT_LT(TTiffImageSource::BytesReadFromFiles - before, 40 * rowBytes + 4096);
        EXPECT_EQ(FirstDifference(rect, Crop(expected, width, rawPixel, 3, 7, 6, 40, 50)), "");
        // A part of a row, in the band read in order last, and after it.
        std::vector<std::uint8_t> block(std::size_t(width) * 3 * rowBytes);
        // The block has room for 300 * 3 = 900 rows, so row 1500 lies beyond anything this call
        // can return, while row 1 is at the start of it.
        source.ReadNext(block.data(), block.size());
        for (const std::uint64_t top : {1ull, 1500ull}) {
            std::vector<std::uint8_t> part(std::size_t(70) * 3 * rawPixel);
            source.ReadRect(11, top, 70, 3, 1, part.data());
            EXPECT_EQ(FirstDifference(part, Crop(expected, width, rawPixel, 11, top, 70, 3, 1)), "");
        }
    }
}

// Associated (premultiplied) alpha: kept, the colours are divided back by
// it into unassociated ones, rounded to nearest, black where it is 0 and at
// most full where a writer stored a colour above its alpha; dropped, the
// stored colours stay as they are (the picture over black).
TEST(TiffImageSource, AssociatedAlphaIsDividedBackWhenKept)
{
    TTempDir dir;
    // Small, but wider than 7 pixels and not a multiple of 7, so the pixels with p % 7 == 3 fall
    // in different columns from row to row.
    const std::uint32_t width = 29, height = 17;
    for (const std::uint32_t bits : {8u, 16u}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        const std::uint32_t full = bits == 16 ? 0xFFFF : 0xFF;
        // The last argument is the seed; the depth serves as one, so the two files differ.
        TSamples samples = MakeSamples(width, height, 4, bits, bits);
        // Some alphas of 0 and full, and colours no greater than the alpha
        // but in a few pixels, as premultiplied colours are.
        std::vector<std::uint8_t> kept, dropped;
        const std::size_t sampleBytes = bits / 8;
        // Appends a sample low byte first, as RAW has it.
        auto put = [&](std::vector<std::uint8_t>& to, std::uint32_t value) {
            to.push_back(std::uint8_t(value));
            if (bits == 16) to.push_back(std::uint8_t(value >> 8));
        };
        // Rewrites the samples in place before the file is made, and builds both expected pictures
        // from the same values. Each sample is read before it is overwritten.
        for (std::size_t p = 0; p < std::size_t(width) * height; ++p) {
            std::uint8_t* at = samples.Bytes.data() + p * 4 * sampleBytes;
            std::uint32_t alpha = samples.At(p, 3);
            // Column 0 gets alpha 0, where a division has no result, and column 1 full alpha,
            // where the colours must come back unchanged.
            if (p % width == 0) alpha = 0;
            if (p % width == 1) alpha = full;
            std::uint32_t colour[3];
            for (std::uint32_t c = 0; c < 3; ++c) {
                // Every seventh pixel keeps its colours even where they exceed its alpha, which is
                // what brings the limit to full into play. The others are held to the alpha.
                colour[c] = p % 7 == 3 ? samples.At(p, c) : std::min(samples.At(p, c), alpha);
                std::memcpy(at + c * sampleBytes, &colour[c], sampleBytes);  // little-endian host
            }
            std::memcpy(at + 3 * sampleBytes, &alpha, sampleBytes);
            for (std::uint32_t c = 0; c < 3; ++c) {
                // Adding half the alpha rounds to nearest. At 8 bits, colour 50 under alpha 100
                // gives (50 * 255 + 50) / 100 = 128.
                const std::uint64_t divided = alpha == 0 ? 0 : (std::uint64_t{colour[c]} * full + alpha / 2) / alpha;
                // Colour 200 under alpha 100 would give 510 at 8 bits and is held to 255.
                put(kept, std::uint32_t(std::min<std::uint64_t>(divided, full)));
                put(dropped, colour[c]);
            }
            // Alpha follows its three colours, which makes `kept` RGBA while `dropped` stays RGB.
            put(kept, alpha);
        }
        const std::string path = Tifffile(dir, "assoc" + std::to_string(bits) + ".tif", samples,
                                          {"compression=zlib", "extrasamples=assocalpha"});
        ExpectReadsBack(path, true, kept, width, height);
        ExpectReadsBack(path, false, dropped, width, height);
    }
}

// Files from libvips and libtiff's tiffcp use compressions and layouts the tifffile cases lack:
// LZW, PackBits and pyramids. All of these compressions are lossless, so the pixels have to match
// exactly.
TEST(TiffImageSource, VipsAndTiffcpFilesReadBackIntoTheSamplesWritten)
{
    struct Case {
        const char* Program;
        std::vector<std::string> Options;
        std::uint32_t Bits;
        const char* Kind = "TIFF";
    };
    // The pyramid file also holds smaller copies of the picture. ExpectReadsBack asserts the full
    // width and height, so the source has to pick the full-size image.
    const Case cases[] = {
        {"vips", {"--compression", "lzw"}, 8},
        {"vips", {"--compression", "lzw", "--predictor", "horizontal"}, 16},
        {"vips", {"--compression", "packbits"}, 8},
        {"vips", {"--compression", "deflate", "--tile", "--tile-width", "16", "--tile-height", "32"}, 16},
        {"vips", {"--pyramid", "--tile", "--tile-width", "16", "--tile-height", "16", "--compression", "deflate"}, 8},
        {"vips", {"--bigtiff", "--tile", "--tile-width", "32", "--tile-height", "16", "--compression", "lzw"}, 8,
         "BigTIFF"},
        {"tiffcp", {"-c", "lzw:2", "-p", "separate", "-r", "4"}, 8},
        {"tiffcp", {"-c", "packbits", "-t", "-w", "16", "-l", "16", "-B"}, 16},
        {"tiffcp", {"-c", "zip", "-p", "separate", "-t", "-w", "32", "-l", "16", "-B"}, 8},
    };
    TTempDir dir;
    const std::uint32_t width = 67, height = 53;
    int n = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.Program) + " " + ::testing::PrintToString(test.Options));
        const TSamples samples = MakeSamples(width, height, 3, test.Bits, std::uint32_t(++n));
        // Both programs convert a plain TIFF from tifffile, so the samples are known before either
        // has touched them.
        const std::string plain = Tifffile(dir, "plain" + std::to_string(n) + ".tif", samples, {});
        const std::string path = dir / ("image" + std::to_string(n) + ".tif");
        std::vector<std::string> args;
        // The programs order their arguments differently: vips takes the operation, the two files
        // and then the options, tiffcp the options first and the files last.
        if (std::string(test.Program) == "vips") {
            args = {"tiffsave", plain, path};
            args.insert(args.end(), test.Options.begin(), test.Options.end());
        } else {
            args = test.Options;
            args.push_back(plain);
            args.push_back(path);
        }
        RunTool(std::string("/usr/bin/") + test.Program, args);
        EXPECT_EQ(TTiffImageSource(path).Kind(), test.Kind);
        ExpectReadsBack(path, false, ExpectedRaw(samples, 3, false), width, height);
    }
}

// Compares the source with another program's decoding, since lossy pixels cannot be predicted from
// the samples written.
TEST(TiffImageSource, JpegTiffsReadAsVipsDecodesThem)
{
    // JPEG loses: the reference is libvips' own decoding of the same file,
    // through the same libtiff and libjpeg, so the samples agree exactly.
    const std::vector<std::string> cases[] = {
        {"--compression", "jpeg", "--Q", "90"},
        {"--compression", "jpeg", "--tile", "--tile-width", "16", "--tile-height", "16"},
    };
    TTempDir dir;
    const std::uint32_t width = 75, height = 41;
    int n = 0;
    for (const std::vector<std::string>& options : cases) {
        SCOPED_TRACE(::testing::PrintToString(options));
        const TSamples samples = MakeSamples(width, height, 3, 8, std::uint32_t(++n));
        // The plain file is overwritten on each turn; only the JPEG one keeps a name of its own.
        const std::string plain = Tifffile(dir, "plain.tif", samples, {});
        const std::string path = dir / ("jpeg" + std::to_string(n) + ".tif");
        std::vector<std::string> args = {"tiffsave", plain, path};
        args.insert(args.end(), options.begin(), options.end());
        RunTool("/usr/bin/vips", args);
        // rawsave writes the decoded pixels without a header, so the file's bytes compare directly
        // with RAW.
        RunTool("/usr/bin/vips", {"rawsave", path, dir / "decoded.raw"});
        const std::vector<std::uint8_t> decoded = ReadAll(dir / "decoded.raw");
        // Lossy indeed: what libvips decodes is not what was written.
        EXPECT_NE(decoded, ExpectedRaw(samples, 3, false));
        ExpectReadsBack(path, false, decoded, width, height);
    }
}

// Each file is a valid TIFF holding something other than 8-bit or 16-bit unsigned grey or RGB. The
// refusal must say which kind, so the user knows what to convert.
TEST(TiffImageSource, WhatIsNotRgbIsRefusedNamingTheFileAndWhatItHolds)
{
    // PerPixel and Bits size the bytes handed to the script. What the file ends up holding is set
    // by the options and described by Holds.
    struct Case {
        std::uint32_t PerPixel, Bits;
        std::vector<std::string> Options;
        const char* Holds;
    };
    const Case cases[] = {
        {1, 8, {"dtype=float32"}, "32-bit floating-point samples"},
        {3, 16, {"dtype=float16"}, "16-bit floating-point samples"},
        {4, 8, {"photometric=separated"}, "CMYK (separated) colours"},
        {3, 8, {"photometric=cielab"}, "Lab colours"},
        {3, 8, {"dtype=uint32"}, "32-bit integer samples"},
        {1, 8, {"dtype=int32"}, "32-bit signed integer samples"},
        {3, 16, {"dtype=int16"}, "16-bit signed integer samples"},
        {1, 8, {"photometric=palette", "colormap=1"}, "palette colours"},
        {1, 8, {"dtype=bool"}, "1-bit (black and white) samples"},
    };
    TTempDir dir;
    int n = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.Holds);
        const std::string path =
            Tifffile(dir, "scan" + std::to_string(++n) + ".tif", MakeSamples(9, 7, test.PerPixel, test.Bits), test.Options);
        try {
            // The refusal has to come on opening, before a caller has taken a shape or asked for
            // pixels.
            OpenImageSource(path);
            ADD_FAILURE() << "opened";
        } catch (const TOperationError& error) {
            // The whole message is compared, so a change of wording in the source has to be made
            // here as well.
            EXPECT_EQ(error.what(), "\"" + path + "\" holds " + test.Holds + ", which Tessaran does not read");
        }
    }
}

namespace {

// Opens the file and reads all of it, in order and as one rectangle: the
// source either gives every pixel or refuses naming the file.
void ReadAllOrRefuse(const std::string& path, int& refused)
{
    // Opening stands inside the try block because a damaged directory may be refused there
    // already. Any exception of another type leaves this function and fails the test. A refused
    // file adds one to the caller's count, at whatever step it was refused.
    try {
        const std::unique_ptr<TImageSource> source = OpenImageSource(path);
        std::vector<std::uint8_t> block(source->StoredPixelBytes() * 4096);
        std::uint64_t pixels = 0;
        // The loop ends on a read of 0 bytes, which is how the source reports the end.
        while (const std::size_t got = source->ReadNext(block.data(), block.size()))
            pixels += got / source->StoredPixelBytes();
        // RowsInFile, not the height: reading a cut file in order gives just the rows that are
        // there, and it must give all of them.
        EXPECT_EQ(pixels, source->RowsInFile() * source->Shape().Width);
        std::vector<std::uint8_t> raw(source->Shape().Bytes());
        // The rectangle asks for the full height, so a file with missing rows is refused here even
        // if it was read in order without complaint.
        source->ReadRect(0, 0, source->Shape().Width, source->Shape().Height, 1, raw.data());
    } catch (const TOperationError& error) {
        ++refused;
        EXPECT_NE(std::string(error.what()).find("\"" + path + "\""), std::string::npos) << error.what();
    }
}

} // namespace

// Two known cuts are checked in detail, then many cuts and damaged spots are tried with
// ReadAllOrRefuse.
TEST(TiffImageSource, CutAndDamagedFilesAreRefusedNamingThemWithoutACrash)
{
    TTempDir dir;
    const TSamples samples = MakeSamples(61, 45, 3, 16);
    // tifffile writes the directory first, libvips (libtiff) last.
    const std::string first = Tifffile(dir, "first.tif", samples, {"tile=16x16", "compression=zlib", "predictor=1"});
    const std::string plain = Tifffile(dir, "plain.tif", samples, {});
    const std::string last = dir / "last.tif";
    RunTool("/usr/bin/vips", {"tiffsave", plain, last, "--compression", "lzw"});

    {
        // Cut in the pixel data: the rows before the first missing tile are
        // there, the others refused with the message that says so.
        std::vector<std::uint8_t> bytes = ReadAll(first);
        // Half the file keeps the directory, which stands at the front, but loses the later tiles.
        bytes.resize(bytes.size() / 2);
        WriteAll(dir / "cut.tif", bytes);
        TTiffImageSource source(dir / "cut.tif");
        EXPECT_LT(source.RowsInFile(), 45u);
        EXPECT_EQ(source.ShortFileText(), "The TIFF file \"" + dir / "cut.tif" +
                                              "\" holds fewer pixels than its header says (61 x 45): " +
                                              std::to_string(45 - source.RowsInFile()) + " of its 45 rows are missing");
        // One row of 61 pixels at 6 bytes each.
        std::vector<std::uint8_t> row(61 * 6);
        // The last row counted as present must really be readable, so RowsInFile may not promise
        // too much. Half the file has to leave at least one row, since the subtraction would wrap
        // at 0.
        source.ReadRect(0, source.RowsInFile() - 1, 61, 1, 1, row.data());
        EXPECT_EQ(row, Crop(ExpectedRaw(samples, 3, false), 61, 6, 0, source.RowsInFile() - 1, 61, 1, 1));
        try {
            // Row 44 is the bottom row, gone with the later tiles.
            source.ReadRect(0, 44, 61, 1, 1, row.data());
            ADD_FAILURE() << "the missing last row was read";
        } catch (const TFileError& error) {
            EXPECT_EQ(error.what(), source.ShortFileText());
        }
    }
    {
        // Cut before its directory at the end: no TIFF to open.
        std::vector<std::uint8_t> bytes = ReadAll(last);
        // The directory is the last thing in this file, so losing 40 bytes damages it while the
        // pixels before it stay whole.
        bytes.resize(bytes.size() - 40);
        WriteAll(dir / "nodirectory.tif", bytes);
        EXPECT_THROW(
            {
                try {
                    OpenImageSource(dir / "nodirectory.tif");
                } catch (const TOperationError& error) {
                    EXPECT_NE(std::string(error.what()).find("\"" + dir / "nodirectory.tif" + "\""),
                              std::string::npos);
                    // Thrown on after the message is checked, because EXPECT_THROW has to see the
                    // exception leave the block.
                    throw;
                }
            },
            TOperationError);
    }
    // Every length, and damage everywhere: refused or read, never a crash
    // (the sanitizer build checks every access).
    int refused = 0, tries = 0;
    for (const std::string& source : {first, last}) {
        const std::vector<std::uint8_t> bytes = ReadAll(source);
        const std::string path = dir / "damaged.tif";
        // The 1 added to the step keeps it above 0 and the count of cuts at 97 or fewer: a file of
        // 10000 bytes is cut at 4, 108, 212 and so on, 97 times. Starting at 4 leaves the byte
        // order and version marks whole, so the file still looks like a TIFF.
        for (std::size_t size = 4; size < bytes.size(); size += bytes.size() / 97 + 1, ++tries) {
            WriteAll(path, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(size)));
            ReadAllOrRefuse(path, refused);
        }
        // A fixed start makes the damage the same on each run, so a failure can be repeated.
        std::uint32_t noise = 12345;
        for (std::size_t at = 4; at < bytes.size(); at += bytes.size() / 151 + 1, ++tries) {
            std::vector<std::uint8_t> damaged = bytes;
            // Six bytes are spoilt at each place, fewer at the end of the file. The original is
            // copied afresh each time, so damage does not add up.
            for (std::size_t k = at; k < std::min(damaged.size(), at + 6); ++k) {
                noise = noise * 1103515245 + 12345;
                // Taken from the middle bits because the low bits of such a generator repeat after
                // few steps.
                damaged[k] = std::uint8_t(noise >> 16);
            }
            WriteAll(path, damaged);
            ReadAllOrRefuse(path, refused);
        }
    }
    // Most cut files lose pixels or their directory.
    EXPECT_GT(refused, tries / 3);
}

// Decoding is spread over a shared pool, so its size must change neither the pixels nor the error,
// and a failure must not leave work behind in the pool.
TEST(TiffImageSource, CompressedTilesDecodedSideBySideReadTheSameWithAnyNumberOfWorkers)
{
    TTempDir dir;
    // Thirteen tiles across: a band's tiles go to several helpers.
    const std::uint32_t width = 200, height = 70;
    // Two kinds of work for the helpers: RGB tiles with a predictor, and 16-bit RGBA whose samples
    // lie in separate planes and have to be brought together.
    const TSamples rgb = MakeSamples(width, height, 3, 8, 7), wide = MakeSamples(width, height, 4, 16, 8);
    const std::string deflated = Tifffile(dir, "deflated.tif", rgb, {"tile=16x16", "compression=zlib", "predictor=1"});
    const std::string planar =
        Tifffile(dir, "planar.tif", wide, {"tile=16x16", "compression=zlib", "planar=1", "extrasamples=unassalpha"});
    // One tile in the middle of the first band damaged.
    std::vector<std::uint8_t> bytes = ReadAll(deflated);
    {
        // libtiff is asked where the tile lies. The first band is tiles 0 to 12, so tile 6 has
        // tiles on either side that may be decoding when it fails.
        TIFF* tiff = TIFFOpen(deflated.c_str(), "r");
        ASSERT_NE(tiff, nullptr);
        const std::uint64_t offset = TIFFGetStrileOffset(tiff, 6);
        TIFFClose(tiff);
        // A zlib stream's first byte names its method in the low four bits, where deflate is 8.
        // 0xA5 has 5 there, so decoding the tile has to fail.
        for (std::uint64_t at = offset; at < offset + 8; ++at) bytes[at] = 0xA5;
    }
    const std::string damaged = dir / "damaged.tif";
    // The damage goes into a copy, as the undamaged file is read again for each number of workers.
    WriteAll(damaged, bytes);
    for (const unsigned threads : {1u, 2u, 7u}) {
        SCOPED_TRACE(std::to_string(threads) + " workers");
        // Sets the number of workers for this turn only; the object goes at the end of the loop
        // body.
        TSharedPoolSize pool(threads);
        ExpectReadsBack(deflated, false, ExpectedRaw(rgb, 3, false), width, height);
        ExpectReadsBack(planar, true, ExpectedRaw(wide, 3, true), width, height);
        {
            TTiffImageSource source(damaged);
            std::vector<std::uint8_t> block(std::size_t(width) * height * 3);
            try {
                // The damaged tile is in the first band, so the very first read has to throw,
                // whichever worker met the damage.
                source.ReadNext(block.data(), block.size());
                ADD_FAILURE() << "a damaged tile was read";
            } catch (const TFileError& error) {
                EXPECT_NE(std::string(error.what()).find("\"" + damaged + "\""), std::string::npos) << error.what();
            }
        }
        // Checked after the block above has destroyed the source, so tasks still running for it
        // would show.
        EXPECT_TRUE(PoolGoesIdle());
    }
}

TEST(TiffImageSource, LargeTiledDeflateFileIsReadInOrderInLittleMemory)
{
    // 16384 x 8192 RGB: 384 MiB of pixels, read in a fresh process (the
    // test's own memory left aside) that checks every sample.
    const std::uint32_t width = SanitizedBuild ? 4096 : 16384, height = SanitizedBuild ? 2048 : 8192;
    TTempDir dir;
    const std::string path = dir / "large.tif";
    RunTool("/usr/bin/python3",
            {Fixture, "pattern", path, std::to_string(width), std::to_string(height), "3", "8"});
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child's exit status is its only way to report, so each kind of failure has a number
        // of its own, explained in the parent's message.
        int status = 0;
        try {
            TTiffImageSource source(path);
            // 4 MiB is not a multiple of 3 (4194304 = 3 * 1398101 + 1), so got / 3 below relies on
            // ReadNext returning whole pixels.
            std::vector<std::uint8_t> block(4 << 20), raw(block.size());
            std::uint64_t pixel = 0;
            while (const std::size_t got = source.ReadNext(block.data(), block.size())) {
                source.ToRaw(block.data(), got / 3, raw.data());
                // The pixel count runs on across blocks, since a block may end in the middle of a
                // row; x and y come from it.
                for (std::size_t p = 0; p < got / 3; ++p, ++pixel) {
                    const std::uint64_t x = pixel % width, y = pixel / width;
                    // The script's pattern has to follow the same formula. Green at x = 10, y = 2
                    // is 70 + 26 + 101 = 197. Samples are checked as they come, so the expected
                    // picture never takes memory.
                    for (std::uint32_t c = 0; c < 3; ++c)
                        if (raw[p * 3 + c] != (7 * x + 13 * y + 101 * c) % 256) status = 2;
                }
            }
            // Checked last, so missing pixels take the place of an earlier report of a wrong
            // sample.
            if (pixel != std::uint64_t(width) * height) status = 3;
        } catch (const std::exception&) {
            // No exception may get past this point, or the child would go on as a second copy of
            // the test program.
            status = 4;
        }
        ::_exit(status);
    }
    int status = 0;
    rusage usage{};
    // wait4 gives the usage of this child alone, so the Python run before it does not count.
    ASSERT_EQ(::wait4(child, &status, 0, &usage), child);
    // A child killed by a signal has no exit status to read, so that case fails here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: a wrong sample, 3: pixels missing, 4: a failure";
    // Linux gives ru_maxrss in KiB.
    const std::int64_t peak = std::int64_t(usage.ru_maxrss) * 1024;
    std::cout << width << " x " << height << " tiled deflate TIFF read in order: peak resident memory "
              << (peak >> 20) << " MiB" << std::endl;
    if (!SanitizedBuild) {
        // 64 MiB is a sixth of the 384 MiB of pixels, so a source that kept the decoded image
        // would exceed it.
        EXPECT_LT(peak, std::int64_t(64) << 20);
    }
}
