#include "psd/psd_merged_image.hpp"

#include "psd/psd_channels.hpp"

namespace {
constexpr std::size_t MergedImageBufferBytes = 64 * 1024;
}

std::vector<TPsdChannelPlace> MergedImagePlaces(TPsdSource& source, const TPsdHeader& header)
{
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
    for (std::uint32_t channel = 0; channel < 3; ++channel) {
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

TPsdMergedRows::TPsdMergedRows(TPsdSource& source, const TPsdHeader& header)
    : FBytesPerSample(header.BytesPerSample()), FWidth(header.Width),
      FRows(3 * std::size_t(header.Width) * header.BytesPerSample())
{
    // Few channels, read end to end: large buffers keep the reads few.
    for (const TPsdChannelPlace& place : MergedImagePlaces(source, header))
        FChannels.emplace_back(source, place, MergedImageBufferBytes);
}

void TPsdMergedRows::NextRow(std::uint8_t* raw)
{
    const std::size_t rowBytes = std::size_t(FWidth) * FBytesPerSample;
    for (std::uint32_t channel = 0; channel < 3; ++channel) FChannels[channel].NextRow(FRows.data() + channel * rowBytes);
    const std::uint8_t* const planes[3] = {FRows.data(), FRows.data() + rowBytes, FRows.data() + 2 * rowBytes};
    InterleaveChannels(planes, FWidth, FBytesPerSample * 8, raw);
}
