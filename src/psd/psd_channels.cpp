#include "psd/psd_channels.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TESSARAN_SHUFFLE_PATH 1
#endif

namespace {

constexpr std::size_t Channels = 3;

// Where output byte k of a plane row comes from, counted from the start of
// its pixel group (16 pixels of 8 bits or 8 of 16 bits: 48 RAW bytes).
std::size_t SourceOf(std::size_t k, std::uint32_t bits, std::uint32_t channel)
{
    if (bits == 8) return k * Channels + channel;
    // A 16-bit sample's high byte first.
    return (k / 2) * Channels * 2 + channel * 2 + (k % 2 == 0 ? 1 : 0);
}

void ExtractChannelPlain(const std::uint8_t* raw, std::size_t planeBytes, std::uint32_t bits, std::uint32_t channel,
                         std::uint8_t* plane)
{
    if (bits == 8) {
        raw += channel;
        for (std::size_t x = 0; x < planeBytes; ++x) plane[x] = raw[x * Channels];
        return;
    }
    raw += channel * 2;
    for (std::size_t x = 0; x < planeBytes / 2; ++x) {
        plane[2 * x] = raw[x * Channels * 2 + 1];
        plane[2 * x + 1] = raw[x * Channels * 2];
    }
}

#ifdef TESSARAN_SHUFFLE_PATH
// Byte by byte, gathering one sample in three costs more than packing the
// row does. Here 16 plane bytes come from three 16-byte loads of RAW bytes,
// one byte shuffle each.
__attribute__((target("ssse3"))) void ExtractChannelShuffled(const std::uint8_t* raw, std::size_t planeBytes,
                                                              std::uint32_t bits, std::uint32_t channel,
                                                              std::uint8_t* plane)
{
    alignas(16) std::int8_t masks[3][16];
    for (std::size_t part = 0; part < 3; ++part)
        for (std::size_t k = 0; k < 16; ++k) {
            const std::size_t source = SourceOf(k, bits, channel);
            masks[part][k] = source / 16 == part ? std::int8_t(source % 16) : std::int8_t(-1);
        }
    const __m128i mask0 = _mm_load_si128(reinterpret_cast<const __m128i*>(masks[0]));
    const __m128i mask1 = _mm_load_si128(reinterpret_cast<const __m128i*>(masks[1]));
    const __m128i mask2 = _mm_load_si128(reinterpret_cast<const __m128i*>(masks[2]));
    const std::size_t groups = planeBytes / 16;
    for (std::size_t g = 0; g < groups; ++g) {
        const auto* in = reinterpret_cast<const __m128i*>(raw + 48 * g);
        const __m128i samples = _mm_or_si128(
            _mm_or_si128(_mm_shuffle_epi8(_mm_loadu_si128(in), mask0), _mm_shuffle_epi8(_mm_loadu_si128(in + 1), mask1)),
            _mm_shuffle_epi8(_mm_loadu_si128(in + 2), mask2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(plane + 16 * g), samples);
    }
    ExtractChannelPlain(raw + 48 * groups, planeBytes - 16 * groups, bits, channel, plane + 16 * groups);
}
#endif

} // namespace

void ExtractChannel(const std::uint8_t* raw, std::size_t pixels, std::uint32_t bits, std::uint32_t channel,
                    std::uint8_t* plane)
{
    const std::size_t planeBytes = pixels * (bits / 8);
#ifdef TESSARAN_SHUFFLE_PATH
    static const bool canShuffle = __builtin_cpu_supports("ssse3");
    if (canShuffle) return ExtractChannelShuffled(raw, planeBytes, bits, channel, plane);
#endif
    ExtractChannelPlain(raw, planeBytes, bits, channel, plane);
}
