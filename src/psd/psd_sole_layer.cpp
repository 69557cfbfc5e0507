/*
 * Admits a layer only if its four channels match the canvas, then reads them in step. Each pass
 * takes one row from every channel into a shared buffer and interleaves it into the caller's RGBA
 * row.
 */
#include "psd/psd_sole_layer.hpp"

#include "psd/psd_alpha_planes.hpp"

std::unique_ptr<TPsdSoleLayerRows> TPsdSoleLayerRows::Open(TPsdSource& source, const TPsdLayer& layer,
                                                           std::uint32_t width, std::uint32_t height,
                                                           std::uint32_t bits)
{
    const std::size_t rowBytes = std::size_t(width) * (bits / 8);
    std::vector<TPsdChannelRows> channels;
    // This order fixes the plane order that ReadRows hands to InterleaveRgba.
    for (const std::int16_t id : {0, 1, 2, -1}) {
        const TPsdLayerChannel* channel = layer.Channel(id);
        // ReadRows gives each channel exactly a quarter of FRows, so another row size would not
        // fit its plane.
        if (channel == nullptr || channel->Place.Rows != height || channel->Place.RowBytes != rowBytes) return nullptr;
        channels.emplace_back(source, channel->Place);
    }
    // The constructor is private, out of reach of std::make_unique.
    return std::unique_ptr<TPsdSoleLayerRows>(new TPsdSoleLayerRows(std::move(channels), width, bits));
}

TPsdSoleLayerRows::TPsdSoleLayerRows(std::vector<TPsdChannelRows> channels, std::uint32_t width, std::uint32_t bits)
    : FChannels(std::move(channels)), FWidth(width), FBits(bits), FRows(4 * std::size_t(width) * (bits / 8))
{
}

void TPsdSoleLayerRows::ReadRows(std::uint8_t* raw, std::uint32_t rows)
{
    const std::size_t rowBytes = std::size_t(FWidth) * (FBits / 8);
    // At width 100 and 16 bits, the planes start at bytes 0, 200, 400 and 600.
    const std::uint8_t* const planes[4] = {FRows.data(), FRows.data() + rowBytes, FRows.data() + 2 * rowBytes,
                                           FRows.data() + 3 * rowBytes};
    for (std::uint32_t row = 0; row < rows; ++row, raw += 4 * rowBytes) {
        for (std::size_t c = 0; c < 4; ++c) FChannels[c].NextRow(const_cast<std::uint8_t*>(planes[c]));
        InterleaveRgba(planes, FWidth, FBits, false, raw);
    }
}

bool TPsdSoleLayerRows::CanSeek() const
{
    // One channel that cannot seek rules out all four, which must stay on the same row.
    for (const TPsdChannelRows& channel : FChannels)
        if (!channel.CanSeek()) return false;
    return true;
}

void TPsdSoleLayerRows::SeekRow(std::uint32_t row)
{
    // The row is not checked here: TPsdReader::SeekRow tests CanSeek and the height first.
    for (TPsdChannelRows& channel : FChannels) channel.SeekRow(row);
}
