/*
 * Tests whether a merged image's colour was stored without matting, and puts interleaved RGB rows
 * over white. Both rest on one relation: a pixel with transparency value t gets max - t of white
 * added, so no matted sample can be darker than that share. The test walks four channels in step,
 * row by row; the matting changes its buffer in place.
 */
#include "psd/psd_merged_matte.hpp"

#include "psd/psd_limits.hpp"

namespace {

// Sample i of a row as stored (16-bit samples big-endian).
inline std::uint32_t Stored(const std::uint8_t* row, std::size_t i, std::uint32_t bytesPerSample)
{
    return bytesPerSample == 1 ? row[i] : std::uint32_t(row[2 * i] << 8 | row[2 * i + 1]);
}

} // namespace

bool MergedColourIsUnmatted(TPsdSource& source, const std::vector<TPsdChannelPlace>& places,
                            const std::function<void()>& turn)
{
    const TPsdChannelPlace& first = places.front();
    const std::uint32_t bytesPerSample = first.BytesPerSample;
    const std::uint32_t max = bytesPerSample == 1 ? 255 : 65535;
    // Matting rounds: a matted sample may lie one 8-bit level below white's share.
    const std::uint32_t slack = bytesPerSample == 1 ? 1 : 257;
    const std::size_t pixels = first.RowBytes / bytesPerSample;
    std::vector<TPsdChannelRows> channels;
    std::vector<std::vector<std::uint8_t>> rows(4, std::vector<std::uint8_t>(first.RowBytes));
    for (std::size_t c = 0; c < 4; ++c) channels.emplace_back(source, places[c]);
    for (std::uint32_t y = 0; y < first.Rows; ++y) {
        if (turn && y % PsdTurnRows == PsdTurnRows - 1) turn();
        for (std::size_t c = 0; c < 4; ++c) channels[c].NextRow(rows[c].data());
        for (std::size_t x = 0; x < pixels; ++x) {
            // With 8-bit transparency 55, white is 200: a sample of 198 proves the colour
            // unmatted, while 199 still passes as rounding. Opaque pixels give 0 and prove
            // nothing.
            const std::uint32_t white = max - Stored(rows[3].data(), x, bytesPerSample);
            for (std::size_t c = 0; c < 3; ++c)
                if (Stored(rows[c].data(), x, bytesPerSample) + slack < white) return true;
        }
    }
    return false;
}

void MatteOverWhite(std::uint8_t* raw, const std::uint8_t* transparency, std::size_t pixels, std::uint32_t bits)
{
    if (bits == 8) {
        for (std::size_t x = 0; x < pixels; ++x) {
            const std::uint32_t alpha = transparency[x];
            for (std::size_t c = 0; c < 3; ++c) {
                std::uint8_t& sample = raw[3 * x + c];
                // Alpha 128 turns a sample of 100 into 50 + 127 = 177. The scaled part never
                // exceeds alpha, so the sum stays within 255 and the cast loses nothing.
                sample = std::uint8_t((sample * alpha + 127) / 255 + (255 - alpha));
            }
        }
        return;
    }
    for (std::size_t x = 0; x < pixels; ++x) {
        // Transparency is still big-endian as stored, while the samples in `raw` are
        // little-endian.
        const std::uint64_t alpha = Stored(transparency, x, 2);
        for (std::size_t c = 0; c < 3; ++c) {
            std::uint8_t* sample = raw + 6 * x + 2 * c;
            const std::uint64_t value = std::uint64_t(sample[0] | sample[1] << 8);
            const auto matted = std::uint32_t((value * alpha + 32767) / 65535 + (65535 - alpha));
            sample[0] = std::uint8_t(matted);
            sample[1] = std::uint8_t(matted >> 8);
        }
    }
}
