/*
 * Converts between interleaved RGBA pixels with little-endian samples and four separate channel
 * rows with big-endian samples, 8 or 16 bits each. One function splits and the other joins; both
 * go pixel by pixel through the small load and store helpers, except that splitting 8-bit pixels
 * has direct loops. The alpha is read before the colours of its pixel, because matting and
 * unmatting both need it.
 */
#include "psd/psd_alpha_planes.hpp"

namespace {

inline std::uint32_t LoadRaw(const std::uint8_t* at, std::uint32_t bits)
{
    // Low byte first: the bytes 34 12 give 0x1234, which StorePlane writes as 12 34.
    return bits == 8 ? at[0] : std::uint32_t(at[0] | at[1] << 8);
}

inline void StoreRaw(std::uint8_t* at, std::uint32_t value, std::uint32_t bits)
{
    at[0] = std::uint8_t(value);
    if (bits == 16) at[1] = std::uint8_t(value >> 8);
}

inline std::uint32_t LoadPlane(const std::uint8_t* plane, std::size_t x, std::uint32_t bits)
{
    // `x` counts samples, not bytes, so a 16-bit sample starts at 2 * x.
    return bits == 8 ? plane[x] : std::uint32_t(plane[2 * x] << 8 | plane[2 * x + 1]);
}

inline void StorePlane(std::uint8_t* plane, std::size_t x, std::uint32_t value, std::uint32_t bits)
{
    if (bits == 8) {
        plane[x] = std::uint8_t(value);
        return;
    }
    plane[2 * x] = std::uint8_t(value >> 8);
    plane[2 * x + 1] = std::uint8_t(value);
}

} // namespace

void ExtractRgbaPlanes(const std::uint8_t* rgba, std::size_t pixels, std::uint32_t bits, bool matted,
                       std::uint8_t* const planes[4])
{
    if (bits == 8) {
        // The common case in loops of their own, which the compiler widens.
        std::uint8_t* const red = planes[0];
        std::uint8_t* const green = planes[1];
        std::uint8_t* const blue = planes[2];
        std::uint8_t* const opacity = planes[3];
        if (!matted) {
            for (std::size_t x = 0; x < pixels; ++x) {
                red[x] = rgba[4 * x];
                green[x] = rgba[4 * x + 1];
                blue[x] = rgba[4 * x + 2];
                opacity[x] = rgba[4 * x + 3];
            }
            return;
        }
        for (std::size_t x = 0; x < pixels; ++x) {
            // The alpha itself is stored unmatted, since InterleaveRgba needs it to undo the
            // matte.
            const std::uint32_t alpha = rgba[4 * x + 3];
            red[x] = std::uint8_t(MatteSampleOverWhite(rgba[4 * x], alpha, 255));
            green[x] = std::uint8_t(MatteSampleOverWhite(rgba[4 * x + 1], alpha, 255));
            blue[x] = std::uint8_t(MatteSampleOverWhite(rgba[4 * x + 2], alpha, 255));
            opacity[x] = std::uint8_t(alpha);
        }
        return;
    }
    const std::size_t sampleBytes = bits / 8;
    const std::uint32_t max = bits == 8 ? 0xFF : 0xFFFF;
    for (std::size_t x = 0; x < pixels; ++x, rgba += 4 * sampleBytes) {
        const std::uint32_t alpha = LoadRaw(rgba + 3 * sampleBytes, bits);
        for (std::uint32_t c = 0; c < 3; ++c) {
            const std::uint32_t colour = LoadRaw(rgba + c * sampleBytes, bits);
            // With max 255, colour 100 and alpha 128 give 50 + 127 = 177.
            StorePlane(planes[c], x, matted ? MatteSampleOverWhite(colour, alpha, max) : colour, bits);
        }
        StorePlane(planes[3], x, alpha, bits);
    }
}

void InterleaveRgba(const std::uint8_t* const planes[4], std::size_t pixels, std::uint32_t bits, bool matted,
                    std::uint8_t* rgba)
{
    const std::size_t sampleBytes = bits / 8;
    const std::uint32_t max = bits == 8 ? 0xFF : 0xFFFF;
    for (std::size_t x = 0; x < pixels; ++x, rgba += 4 * sampleBytes) {
        // Without a transparency row alpha is `max`, for which unmatting returns the stored sample
        // unchanged.
        const std::uint32_t alpha = planes[3] ? LoadPlane(planes[3], x, bits) : max;
        for (std::uint32_t c = 0; c < 3; ++c) {
            const std::uint32_t stored = LoadPlane(planes[c], x, bits);
            // The way back for 177 at alpha 128: 177 + 128 - 255 leaves 50, and (50 * 255 + 64) /
            // 128 is 100 again.
            StoreRaw(rgba + c * sampleBytes, matted ? UnmatteSampleFromWhite(stored, alpha, max) : stored, bits);
        }
        StoreRaw(rgba + 3 * sampleBytes, alpha, bits);
    }
}
