#include "psd/psd_merged_image.hpp"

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
    : FBytesPerSample(header.BytesPerSample()), FWidth(header.Width), FRow(std::size_t(header.Width) * header.BytesPerSample())
{
    for (const TPsdChannelPlace& place : MergedImagePlaces(source, header)) FChannels.emplace_back(source, place);
}

void InterleaveChannel(const std::uint8_t* stored, std::uint32_t width, std::uint32_t bytesPerSample,
                       std::uint32_t channel, std::uint8_t* raw)
{
    if (bytesPerSample == 1) {
        for (std::uint32_t x = 0; x < width; ++x) raw[3 * std::size_t(x) + channel] = stored[x];
        return;
    }
    for (std::uint32_t x = 0; x < width; ++x) {
        std::uint8_t* sample = raw + 6 * std::size_t(x) + 2 * channel;
        sample[0] = stored[2 * std::size_t(x) + 1];
        sample[1] = stored[2 * std::size_t(x)];
    }
}

void TPsdMergedRows::NextRow(std::uint8_t* raw)
{
    for (std::uint32_t channel = 0; channel < 3; ++channel) {
        FChannels[channel].NextRow(FRow.data());
        InterleaveChannel(FRow.data(), FWidth, FBytesPerSample, channel, raw);
    }
}
