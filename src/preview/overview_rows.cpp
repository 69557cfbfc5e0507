#include "preview/overview_rows.hpp"

#include "preview/rgb_run_sums.hpp"

#include <algorithm>

namespace {

// A row is read in pieces of at most this many pixels, so a panorama of any
// width costs the same memory.
constexpr std::uint64_t PiecePixels = 65536;

// How far ahead the image rows to come are announced to the system: enough
// to keep a disk busy, little enough not to push out what was read.
constexpr std::uint64_t AnnouncedBytes = 8 << 20;

// The first of `whole` units that part `index` of `parts` equal parts
// starts with: ceil(index x whole / parts). The product needs more than
// 64 bits for a 4-gigapixel side cut in billions of parts.
std::uint64_t PartStart(std::uint64_t index, std::uint64_t whole, std::uint64_t parts)
{
    return std::uint64_t((static_cast<unsigned __int128>(index) * whole + parts - 1) / parts);
}

} // namespace

TOverviewRowMaker::TOverviewRowMaker(TImageSource& source, std::uint32_t width, std::uint32_t height)
    : FSource(source), FHeight(height)
{
    const TImageShape& shape = source.Shape();
    FColumnStarts.resize(std::size_t(width) + 1);
    for (std::uint32_t x = 0; x <= width; ++x) FColumnStarts[x] = PartStart(x, shape.Width, width);
    FSums.assign(std::size_t(width) * RawChannels, 0);
    FPiece.resize(std::size_t(std::min(PiecePixels, shape.Width) * shape.PixelBytes()));
    const std::uint64_t bytesPerOutputRow = 2 * shape.Width * source.StoredPixelBytes();
    FRowsAhead = std::uint32_t(std::clamp<std::uint64_t>(AnnouncedBytes / bytesPerOutputRow, 1, height));
}

TOverviewRowMaker::TImageRows TOverviewRowMaker::ImageRowsOf(std::uint32_t y) const
{
    const std::uint64_t imageHeight = FSource.Shape().Height;
    const std::uint64_t first = PartStart(y, imageHeight, FHeight);
    const std::uint64_t end = PartStart(y + 1, imageHeight, FHeight);
    // Bands of one or two rows: all of them. Longer bands: two rows well
    // inside the band, in file order, so the reads go forward through the
    // file.
    if (imageHeight < 2 * std::uint64_t(FHeight)) return {{first, end - 1}, std::uint32_t(end - first)};
    const std::uint64_t band = end - first;
    return {{first + band / 4, first + band * 3 / 4}, 2};
}

void TOverviewRowMaker::AnnounceRows(std::uint32_t first, std::uint32_t end)
{
    for (std::uint32_t y = first; y < end; ++y) {
        const TImageRows rows = ImageRowsOf(y);
        for (std::uint32_t n = 0; n < rows.Count; ++n) FSource.WillReadRows(rows.Row[n], 1);
    }
}

void TOverviewRowMaker::MakeRow(std::uint32_t y, std::uint8_t* out)
{
    const TImageRows rows = ImageRowsOf(y);
    std::fill(FSums.begin(), FSums.end(), 0);
    for (std::uint32_t n = 0; n < rows.Count; ++n) AddImageRow(rows.Row[n]);
    WriteMeans(rows.Count, out);
}

void TOverviewRowMaker::AddImageRow(std::uint64_t row)
{
    const TImageShape& shape = FSource.Shape();
    const std::size_t sampleBytes = shape.SampleBytes();
    std::uint32_t column = 0;
    for (std::uint64_t left = 0; left < shape.Width; left += PiecePixels) {
        const std::uint64_t pixels = std::min(PiecePixels, shape.Width - left);
        FSource.ReadRect(left, row, pixels, 1, 1, FPiece.data());
        // Each output column's run of pixels in this piece is summed in one
        // go; a run may go on in the next piece.
        std::uint64_t x = left;
        while (x < left + pixels) {
            while (FColumnStarts[column + 1] <= x) ++column;
            const std::uint64_t runEnd = std::min(FColumnStarts[column + 1], left + pixels);
            const std::uint8_t* run = FPiece.data() + (x - left) * RawChannels * sampleBytes;
            std::uint64_t* sums = FSums.data() + std::size_t(column) * RawChannels;
            if (sampleBytes == 1)
                AddRgbRun8(run, std::size_t(runEnd - x), sums);
            else
                AddRgbRun16(run, std::size_t(runEnd - x), sums);
            x = runEnd;
        }
    }
}

void TOverviewRowMaker::WriteMeans(std::uint32_t imageRowsAdded, std::uint8_t* out) const
{
    const bool sixteenBits = FSource.Shape().Bits == 16;
    const std::size_t width = FColumnStarts.size() - 1;
    for (std::size_t x = 0; x < width; ++x) {
        const std::uint64_t count = (FColumnStarts[x + 1] - FColumnStarts[x]) * imageRowsAdded;
        for (std::uint32_t channel = 0; channel < RawChannels; ++channel) {
            const std::uint64_t sum = FSums[x * RawChannels + channel];
            // 8 bits: the mean, rounded; 16 bits: the high byte of the mean.
            *out++ = std::uint8_t(sixteenBits ? sum / count / 256 : (sum + count / 2) / count);
        }
    }
}
