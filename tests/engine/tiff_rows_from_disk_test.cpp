// Rows of uncompressed strip TIFFs (tifffile's) read from the disk through
// the read queue, as a preview reads a file not read lately: the overview
// is the one the page cache's rows make, with 1, 2 and 7 workers, and
// rectangles of rows announced come back with the file's samples, through
// the handle that announced them or another one on the file.
#include "tiff/tiff_image_source.hpp"

#include "core/read_queue.hpp"
#include "preview/overview_sampler.hpp"
#include "recording_front_end.hpp"
#include "run_program.hpp"
#include "shared_pool_size.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/io_uring.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

const std::string Fixture = TESSARAN_TIFF_FIXTURE;

void DropFromPageCache(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

bool QueueCanReadHere(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECT);
    if (fd < 0) return false;
    ::close(fd);
    io_uring_params params{};
    const long ring = ::syscall(__NR_io_uring_setup, 4, &params);
    if (ring < 0) return false;
    ::close(int(ring));
    return true;
}

struct TCase {
    const char* Name;
    std::uint32_t PerPixel, Bits;
    std::vector<std::string> Options;
};

const TCase Cases[] = {
    {"8-bit RGB, strips of 64 rows", 3, 8, {"rowsperstrip=64"}},
    {"16-bit RGB, big-endian, strips of 50 rows", 3, 16, {"rowsperstrip=50", "byteorder=>"}},
    {"8-bit RGBA, strips of 32 rows", 4, 8, {"rowsperstrip=32", "extrasamples=unassalpha"}},
};

constexpr std::uint32_t Width = 1000, Height = 1800;

// The samples (16-bit ones least significant byte first) and the TIFF
// tifffile writes of them.
struct TFile {
    std::vector<std::uint8_t> Samples;
    std::string Path;
};

TFile WriteTiff(const TTempDir& dir, const TCase& test, int n)
{
    TFile file;
    file.Samples = TestImage(Width, Height, test.PerPixel * test.Bits / 8, std::uint32_t(n));
    const std::string in = dir / ("samples" + std::to_string(n));
    file.Path = dir / ("image" + std::to_string(n) + ".tif");
    WriteAll(in, file.Samples);
    std::vector<std::string> args = {Fixture, in, file.Path, std::to_string(Width), std::to_string(Height),
                                     std::to_string(test.PerPixel), std::to_string(test.Bits)};
    args.insert(args.end(), test.Options.begin(), test.Options.end());
    const TProgramRun run = RunProgram("/usr/bin/python3", args);
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    return file;
}

// The RAW bytes (RGB, the fourth sample dropped) of `rows` rows from `top`,
// every `step`-th, and in each `pixels` pixels from `left`, every `step`-th.
std::vector<std::uint8_t> ExpectedRect(const TFile& file, const TCase& test, std::uint64_t left, std::uint64_t top,
                                       std::uint64_t pixels, std::uint64_t rows, std::uint32_t step)
{
    const std::size_t sampleBytes = test.Bits / 8, pixelBytes = test.PerPixel * sampleBytes;
    std::vector<std::uint8_t> out;
    for (std::uint64_t r = 0; r < rows; ++r)
        for (std::uint64_t x = 0; x < pixels; ++x) {
            const std::uint8_t* at = file.Samples.data() + ((top + r * step) * Width + left + x * step) * pixelBytes;
            out.insert(out.end(), at, at + 3 * sampleBytes);
        }
    return out;
}

TRgbImage Overview(const std::string& path)
{
    TTiffImageSource source(path);
    TRecordingFrontEnd frontEnd;
    TRgbImage picture = SampleOverview(source, Width / 10, Height / 10, frontEnd, nullptr);
    source.Close();
    return picture;
}

} // namespace

TEST(TiffRowsFromDisk, PreviewOfAFileNotInThePageCacheIsThePictureItsCachedRowsMake)
{
    TTempDir dir;
    int n = 0;
    for (const TCase& test : Cases) {
        SCOPED_TRACE(test.Name);
        const TFile file = WriteTiff(dir, test, ++n);
        if (!QueueCanReadHere(file.Path)) GTEST_SKIP() << "no io_uring or no direct reads here";
        // Just written, the rows are in the page cache: read from there.
        const std::uint64_t before = TReadQueue::RangesReadByAll;
        const TRgbImage cached = Overview(file.Path);
        EXPECT_EQ(TReadQueue::RangesReadByAll - before, 0u);
        // Two rows of each band of 10.
        const std::uint64_t rowsRead = 2 * (Height / 10);
        for (const unsigned threads : {1u, 2u, 7u}) {
            SCOPED_TRACE(std::to_string(threads) + " workers");
            TSharedPoolSize pool(threads);
            DropFromPageCache(file.Path);
            const std::uint64_t start = TReadQueue::RangesReadByAll;
            const TRgbImage fromDisk = Overview(file.Path);
            EXPECT_EQ(FirstDifference(fromDisk.Pixels, cached.Pixels), "");
            // All but the rows in the pages libtiff read around the header
            // and the directory came through the queue.
            const std::uint64_t queued = TReadQueue::RangesReadByAll - start;
            EXPECT_LE(queued, rowsRead);
            EXPECT_GE(queued, rowsRead * 9 / 10);
        }
    }
}

TEST(TiffRowsFromDisk, RowsAnnouncedComeBackWithTheFilesSamplesThroughAnyHandle)
{
    TTempDir dir;
    int n = 0;
    for (const TCase& test : Cases) {
        SCOPED_TRACE(test.Name);
        const TFile file = WriteTiff(dir, test, ++n);
        if (!QueueCanReadHere(file.Path)) GTEST_SKIP() << "no io_uring or no direct reads here";
        DropFromPageCache(file.Path);
        TTiffImageSource source(file.Path);
        const std::unique_ptr<TImageSource> other = source.OpenAnother();
        const std::uint64_t before = TReadQueue::RangesReadByAll;
        // Every 50th row from row 107 on announced through the first handle.
        const std::uint32_t step = 50, rows = (Height - 107 + step - 1) / step;
        for (std::uint32_t r = 0; r < rows; ++r) source.WillReadRows(107 + r * step, 1);
        // Half read through the other handle as pieces of rows at odd
        // places, every 50th pixel; the rest through the first, whole.
        const std::size_t rawPixel = source.Shape().PixelBytes();
        for (std::uint32_t r = 0; r < rows; ++r) {
            const std::uint64_t row = 107 + r * step;
            const bool whole = r % 2 == 0;
            const std::uint64_t left = whole ? 0 : 3, pixels = whole ? Width : (Width - 3 + step - 1) / step;
            std::vector<std::uint8_t> got(pixels * rawPixel);
            (whole ? static_cast<TImageSource&>(source) : *other).ReadRect(left, row, pixels, 1, whole ? 1 : step,
                                                                          got.data());
            EXPECT_EQ(FirstDifference(got, ExpectedRect(file, test, left, row, pixels, 1, whole ? 1 : step)), "")
                << "row " << row;
        }
        EXPECT_EQ(TReadQueue::RangesReadByAll - before, rows);
        other->Close();
        source.Close();
    }
}
