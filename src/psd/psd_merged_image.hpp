#pragma once

#include "psd/psd_channel_rows.hpp"
#include "psd/psd_header.hpp"

#include <cstdint>
#include <vector>

// The merged image's rows in the RAW layout: red, green and blue
// interleaved, 16-bit samples little-endian. Extra channels are skipped,
// but for the transparency of colour stored unmatted (see
// psd_merged_matte.hpp), which puts that colour over white.
// With `keepAlpha` the rows are RGBA instead: the transparency (opaque
// when `transparency` says there is none) after the colour, which is taken
// off its white matte unless it is stored unmatted (`matteOverWhite`).
class TPsdMergedRows {
public:
    // Refuses (TPsdError) a compression other than raw or RLE.
    TPsdMergedRows(TPsdSource& source, const TPsdHeader& header, bool matteOverWhite = false, bool keepAlpha = false,
                   bool transparency = false);
    // The next `rows` rows into `raw`.
    void ReadRows(std::uint8_t* raw, std::uint32_t rows);
    // Makes row `row` the next to read (raw and RLE merged images alike).
    void SeekRow(std::uint32_t row);

private:
    std::uint32_t FBytesPerSample;
    std::uint32_t FWidth;
    bool FKeepAlpha;
    bool FMatteOverWhite;
    std::vector<TPsdChannelRows> FChannels;  // red, green, blue (and transparency, to matte)
    std::vector<std::uint8_t> FRows;         // one row of each channel as stored
};

// Where the merged image's first `channels` channels (red, green, blue and
// what follows) are. Refuses (TPsdError) a compression other than raw or
// RLE, and a merged image the file is too short for.
std::vector<TPsdChannelPlace> MergedImagePlaces(TPsdSource& source, const TPsdHeader& header,
                                                std::uint32_t channels = 3);

