#pragma once

#include "psd/psd_channel_rows.hpp"
#include "psd/psd_layers.hpp"

#include <cstdint>
#include <memory>
#include <vector>

// The rows of a transparent document's only layer, when it is plain pixels
// over the whole canvas with its own red, green, blue and transparency
// channels (as Tessaran and editors write one): RGBA in the RAW layout, the
// colour as the layer keeps it (not matted), read channel by channel a row
// at a time, without composing; sought where its channels allow.
class TPsdSoleLayerRows {
public:
    // Null when the layer's channels are not those rows (a channel missing,
    // or of another size): the composer reads it then.
    static std::unique_ptr<TPsdSoleLayerRows> Open(TPsdSource& source, const TPsdLayer& layer, std::uint32_t width,
                                                   std::uint32_t height, std::uint32_t bits);
    // The next `rows` rows into `raw`.
    void ReadRows(std::uint8_t* raw, std::uint32_t rows);
    // Raw and RLE channels move to any row, above or below; a ZIP one is
    // read in order only.
    bool CanSeek() const;
    // Makes row `row` (at most the height) the next one read; CanSeek only.
    void SeekRow(std::uint32_t row);

private:
    TPsdSoleLayerRows(std::vector<TPsdChannelRows> channels, std::uint32_t width, std::uint32_t bits);

    std::vector<TPsdChannelRows> FChannels;  // red, green, blue, transparency
    std::uint32_t FWidth;
    std::uint32_t FBits;
    std::vector<std::uint8_t> FRows;  // one row of each channel as stored
};
