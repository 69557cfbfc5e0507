#include "psd/psd_merged_image.hpp"

#include "psd/psd_alpha_planes.hpp"
#include "psd/psd_channels.hpp"
#include "psd/psd_merged_matte.hpp"

#include <algorithm>

namespace {

// The merged image is read in batches of rows of all three channels, with
// one read per channel, of up to this many stored bytes in all (at least
// one row): the bytes are decoded while the processor's cache still holds
// them, and there are few reads.
constexpr std::size_t BatchBytes = 256 * 1024;

// The stored bytes of one batch. Readers read one after the other (the
// tiles of a grid row, in turn), so one buffer serves them all and stays in
// the cache; it grows to the largest batch.
std::vector<std::uint8_t>& BatchBuffer()
{
    thread_local std::vector<std::uint8_t> buffer;
    return buffer;
}

} // namespace

std::vector<TPsdChannelPlace> MergedImagePlaces(TPsdSource& source, const TPsdHeader& header, std::uint32_t channels)
{
    if (channels > header.Channels) source.Corrupt("a merged image of " + std::to_string(header.Channels) + " channels");
    TPsdCursor cursor(source, header.MergedImageStart, source.Size(), 4096);
    const std::uint16_t compression = cursor.U16();
    if (compression == 2 || compression == 3)
        throw TPsdError("\"" + source.Name() +
                        "\" stores its merged image with ZIP compression, which Tessaran does not read: "
                        "save it with RLE compression");
    if (compression > 3)
        throw TPsdError("\"" + source.Name() + "\" stores its merged image with an unknown compression (" +
                        std::to_string(compression) + ")");

    TPsdChannelPlace place;
    place.Compression = TPsdCompression(compression);
    place.Rows = header.Height;
    place.RowBytes = std::size_t(header.Width) * header.BytesPerSample();
    place.BytesPerSample = header.BytesPerSample();
    place.CountBytes = header.LargeDocument ? 4 : 2;
    const std::uint64_t start = cursor.Position();
    const std::uint64_t countsPerChannel = std::uint64_t(header.Height) * place.CountBytes;
    std::uint64_t data = start;
    if (place.Compression == TPsdCompression::Rle) data += countsPerChannel * header.Channels;
    if (data > source.Size()) source.Corrupt("the merged image's row table runs past the end");

    std::vector<TPsdChannelPlace> places;
    for (std::uint32_t channel = 0; channel < channels; ++channel) {
        place.CountsStart = start + countsPerChannel * channel;
        place.DataStart = data;
        std::uint64_t size = std::uint64_t(place.Rows) * place.RowBytes;
        if (place.Compression == TPsdCompression::Rle) {
            // The channel's size: the sum of its row counts.
            TPsdCursor counts(source, place.CountsStart, place.CountsStart + countsPerChannel, 16 * 1024);
            size = 0;
            for (std::uint32_t row = 0; row < place.Rows; ++row) size += counts.BigEndian(place.CountBytes);
        }
        if (size > source.Size() - data) source.Corrupt("the merged image runs past the end");
        place.DataEnd = data + size;
        places.push_back(place);
        data += size;
    }
    return places;
}

TPsdMergedRows::TPsdMergedRows(TPsdSource& source, const TPsdHeader& header, bool matteOverWhite, bool keepAlpha,
                               bool transparency)
    : FBytesPerSample(header.BytesPerSample()), FWidth(header.Width), FKeepAlpha(keepAlpha),
      FMatteOverWhite(matteOverWhite)
{
    const std::uint32_t channels = matteOverWhite || (keepAlpha && transparency) ? 4 : 3;
    FRows.resize(channels * std::size_t(header.Width) * header.BytesPerSample());
    // Batches are read straight into the batch buffer: the channels' own
    // buffers go unused.
    for (const TPsdChannelPlace& place : MergedImagePlaces(source, header, channels))
        FChannels.emplace_back(source, place, 64);
}

void TPsdMergedRows::SeekRow(std::uint32_t row)
{
    for (TPsdChannelRows& channel : FChannels) channel.SeekRow(row);
}

void TPsdMergedRows::ReadRows(std::uint8_t* raw, std::uint32_t rows)
{
    const std::size_t rowBytes = std::size_t(FWidth) * FBytesPerSample;
    const std::size_t channels = FChannels.size();
    const std::uint32_t batchRows =
        std::uint32_t(std::clamp<std::size_t>(BatchBytes / (channels * rowBytes), 1, rows));
    const std::uint8_t* const planes[4] = {FRows.data(), FRows.data() + rowBytes, FRows.data() + 2 * rowBytes,
                                           channels == 4 ? FRows.data() + 3 * rowBytes : nullptr};
    const std::size_t rawRowBytes = (FKeepAlpha ? 4 : 3) * rowBytes;
    std::vector<std::uint8_t>& batch = BatchBuffer();
    for (std::uint32_t done = 0; done < rows;) {
        const std::uint32_t count = std::min(batchRows, rows - done);
        std::size_t sizes[4] = {};
        for (std::size_t channel = 0; channel < channels; ++channel) sizes[channel] = FChannels[channel].BatchBytes(count);
        if (batch.size() < sizes[0] + sizes[1] + sizes[2] + sizes[3]) batch.resize(sizes[0] + sizes[1] + sizes[2] + sizes[3]);
        std::uint8_t* at = batch.data();
        for (std::size_t channel = 0; channel < channels; ++channel) {
            FChannels[channel].ReadBatch(at);
            at += sizes[channel];
        }
        for (std::uint32_t row = 0; row < count; ++row, raw += rawRowBytes) {
            for (std::size_t channel = 0; channel < channels; ++channel)
                FChannels[channel].NextBatchRow(FRows.data() + channel * rowBytes);
            if (FKeepAlpha) {
                InterleaveRgba(planes, FWidth, FBytesPerSample * 8, !FMatteOverWhite, raw);
                continue;
            }
            InterleaveChannels(planes, FWidth, FBytesPerSample * 8, raw);
            if (channels == 4) MatteOverWhite(raw, FRows.data() + 3 * rowBytes, FWidth, FBytesPerSample * 8);
        }
        done += count;
    }
}
