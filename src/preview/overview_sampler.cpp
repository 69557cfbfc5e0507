#include "preview/overview_sampler.hpp"

#include <algorithm>
#include <stdexcept>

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

TOverviewSampler::TOverviewSampler(TKroImageSource& source, std::uint32_t width, std::uint32_t height)
    : FSource(source)
{
    const TImageShape& shape = source.Shape();
    if (width == 0 || height == 0 || width > shape.Width || height > shape.Height)
        throw std::invalid_argument("TOverviewSampler: the overview must be 1 x 1 to the image's size");
    FImage.Width = width;
    FImage.Height = height;
    FImage.Pixels.assign(FImage.RowBytes() * height, 0);
    FColumnStarts.resize(std::size_t(width) + 1);
    for (std::uint32_t x = 0; x <= width; ++x) FColumnStarts[x] = PartStart(x, shape.Width, width);
    FSums.assign(std::size_t(width) * RawChannels, 0);
    FPiece.resize(std::size_t(std::min(PiecePixels, shape.Width) * shape.PixelBytes()));
    const std::uint64_t bytesPerOutputRow = 2 * shape.Width * source.KroPixelBytes();
    FRowsAhead = std::uint32_t(std::clamp<std::uint64_t>(AnnouncedBytes / bytesPerOutputRow, 1, height));
}

TOverviewSampler::TImageRows TOverviewSampler::ImageRowsOf(std::uint32_t y) const
{
    const std::uint64_t imageHeight = FSource.Shape().Height;
    const std::uint64_t first = PartStart(y, imageHeight, FImage.Height);
    const std::uint64_t end = PartStart(y + 1, imageHeight, FImage.Height);
    // Bands of one or two rows: all of them. Longer bands: two rows well
    // inside the band, in file order, so the reads go forward through the
    // file.
    if (imageHeight < 2 * std::uint64_t(FImage.Height)) return {{first, end - 1}, std::uint32_t(end - first)};
    const std::uint64_t band = end - first;
    return {{first + band / 4, first + band * 3 / 4}, 2};
}

void TOverviewSampler::AnnounceRowsUpTo(std::uint64_t y)
{
    for (; FAnnounced < std::min<std::uint64_t>(y, FImage.Height); ++FAnnounced) {
        const TImageRows rows = ImageRowsOf(FAnnounced);
        for (std::uint32_t n = 0; n < rows.Count; ++n) FSource.WillReadRows(rows.Row[n], 1);
    }
}

void TOverviewSampler::SampleNextRow()
{
    if (Done()) return;
    AnnounceRowsUpTo(std::uint64_t(FRowsDone) + FRowsAhead);
    const TImageRows rows = ImageRowsOf(FRowsDone);
    std::fill(FSums.begin(), FSums.end(), 0);
    for (std::uint32_t n = 0; n < rows.Count; ++n) AddImageRow(rows.Row[n]);
    FinishOutputRow(rows.Count);
    ++FRowsDone;
}

void TOverviewSampler::AddImageRow(std::uint64_t row)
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
            const std::uint8_t* sample = FPiece.data() + (x - left) * RawChannels * sampleBytes;
            const std::uint8_t* runLimit = FPiece.data() + (runEnd - left) * RawChannels * sampleBytes;
            // Sums in registers: stored through a byte pointer's reach, they
            // would go to memory after every pixel.
            std::uint64_t red = 0, green = 0, blue = 0;
            if (sampleBytes == 1) {
                for (; sample < runLimit; sample += 3) {
                    red += sample[0];
                    green += sample[1];
                    blue += sample[2];
                }
            } else {
                // RAW 16-bit samples: least significant byte first.
                for (; sample < runLimit; sample += 6) {
                    red += std::uint32_t(sample[0] | sample[1] << 8);
                    green += std::uint32_t(sample[2] | sample[3] << 8);
                    blue += std::uint32_t(sample[4] | sample[5] << 8);
                }
            }
            std::uint64_t* sums = FSums.data() + std::size_t(column) * RawChannels;
            sums[0] += red;
            sums[1] += green;
            sums[2] += blue;
            x = runEnd;
        }
    }
}

void TOverviewSampler::FinishOutputRow(std::uint32_t imageRowsAdded)
{
    const bool sixteenBits = FSource.Shape().Bits == 16;
    std::uint8_t* out = FImage.PixelAt(0, FRowsDone);
    for (std::uint32_t x = 0; x < FImage.Width; ++x) {
        const std::uint64_t count = (FColumnStarts[x + 1] - FColumnStarts[x]) * imageRowsAdded;
        for (std::uint32_t channel = 0; channel < RawChannels; ++channel) {
            const std::uint64_t sum = FSums[std::size_t(x) * RawChannels + channel];
            // 8 bits: the mean, rounded; 16 bits: the high byte of the mean.
            *out++ = std::uint8_t(sixteenBits ? sum / count / 256 : (sum + count / 2) / count);
        }
    }
}

TRgbImage SampleOverview(TKroImageSource& source, std::uint32_t width, std::uint32_t height, TFrontEnd& frontEnd)
{
    TOverviewSampler sampler(source, width, height);
    while (!sampler.Done()) {
        frontEnd.ProcessPendingEvents();
        if (frontEnd.StopRequested()) throw TOperationStopped("nothing written");
        sampler.SampleNextRow();
        frontEnd.ReportProgress(sampler.RowsDone(), height);
    }
    return sampler.TakeImage();
}
