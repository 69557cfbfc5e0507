#include "psd/psd_channels.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TESSARAN_SHUFFLE_PATH 1
#endif

namespace {

constexpr std::size_t Channels = 3;

// Where output byte k of a plane row comes from, counted from the start of
// its pixel group (16 pixels of 8 bits or 8 of 16 bits: 48 RAW bytes).
constexpr std::size_t SourceOf(std::size_t k, std::uint32_t bits, std::uint32_t channel)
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
// The byte shuffles that gather 16 plane bytes of one channel from the three
// 16-byte parts of a pixel group: for each part, where each plane byte comes
// from in it, or -1 (zero) when it comes from another part.
struct TGatherMasks {
    alignas(16) std::int8_t Part[3][16];
};

constexpr TGatherMasks GatherMasks(std::uint32_t bits, std::uint32_t channel)
{
    TGatherMasks masks{};
    for (std::size_t part = 0; part < 3; ++part)
        for (std::size_t k = 0; k < 16; ++k) {
            const std::size_t source = SourceOf(k, bits, channel);
            masks.Part[part][k] = source / 16 == part ? std::int8_t(source % 16) : std::int8_t(-1);
        }
    return masks;
}

// [8 or 16 bits][channel]
constexpr TGatherMasks AllGatherMasks[2][3] = {
    {GatherMasks(8, 0), GatherMasks(8, 1), GatherMasks(8, 2)},
    {GatherMasks(16, 0), GatherMasks(16, 1), GatherMasks(16, 2)},
};

// Byte by byte, gathering one sample in three costs more than packing the
// row does. Here 16 plane bytes come from three 16-byte loads of RAW bytes,
// one byte shuffle each.
__attribute__((target("ssse3"))) void ExtractChannelShuffled(const std::uint8_t* raw, std::size_t planeBytes,
                                                              std::uint32_t bits, std::uint32_t channel,
                                                              std::uint8_t* plane)
{
    const TGatherMasks& masks = AllGatherMasks[bits == 8 ? 0 : 1][channel];
    const __m128i mask0 = _mm_load_si128(reinterpret_cast<const __m128i*>(masks.Part[0]));
    const __m128i mask1 = _mm_load_si128(reinterpret_cast<const __m128i*>(masks.Part[1]));
    const __m128i mask2 = _mm_load_si128(reinterpret_cast<const __m128i*>(masks.Part[2]));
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

// All three channels from one load of each pixel group.
__attribute__((target("ssse3"))) void ExtractChannelsShuffled(const std::uint8_t* raw, std::size_t planeBytes,
                                                               std::uint32_t bits, std::uint8_t* const planes[3])
{
    const TGatherMasks(&masks)[3] = AllGatherMasks[bits == 8 ? 0 : 1];
    const auto mask = [&](std::size_t channel, std::size_t part) {
        return _mm_load_si128(reinterpret_cast<const __m128i*>(masks[channel].Part[part]));
    };
    const __m128i red0 = mask(0, 0), red1 = mask(0, 1), red2 = mask(0, 2);
    const __m128i green0 = mask(1, 0), green1 = mask(1, 1), green2 = mask(1, 2);
    const __m128i blue0 = mask(2, 0), blue1 = mask(2, 1), blue2 = mask(2, 2);
    const auto gather = [](__m128i part0, __m128i part1, __m128i part2, __m128i mask0, __m128i mask1,
                           __m128i mask2) __attribute__((target("ssse3"))) {
        return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(part0, mask0), _mm_shuffle_epi8(part1, mask1)),
                            _mm_shuffle_epi8(part2, mask2));
    };
    std::uint8_t* const red = planes[0];
    std::uint8_t* const green = planes[1];
    std::uint8_t* const blue = planes[2];
    const std::size_t groups = planeBytes / 16;
    for (std::size_t g = 0; g < groups; ++g) {
        const auto* in = reinterpret_cast<const __m128i*>(raw + 48 * g);
        const __m128i part0 = _mm_loadu_si128(in);
        const __m128i part1 = _mm_loadu_si128(in + 1);
        const __m128i part2 = _mm_loadu_si128(in + 2);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(red + 16 * g), gather(part0, part1, part2, red0, red1, red2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(green + 16 * g),
                         gather(part0, part1, part2, green0, green1, green2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(blue + 16 * g), gather(part0, part1, part2, blue0, blue1, blue2));
    }
    for (std::uint32_t channel = 0; channel < 3; ++channel)
        ExtractChannelPlain(raw + 48 * groups, planeBytes - 16 * groups, bits, channel, planes[channel] + 16 * groups);
}

#define TESSARAN_AVX2 __attribute__((target("avx2")))

// The same shuffle in both 128-bit halves.
TESSARAN_AVX2 inline __m256i WideMask(const TGatherMasks& masks, std::size_t part)
{
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(masks.Part[part])));
}

TESSARAN_AVX2 inline __m256i WideGather(__m256i part0, __m256i part1, __m256i part2, const __m256i (&mask)[3])
{
    return _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(part0, mask[0]), _mm256_shuffle_epi8(part1, mask[1])),
                           _mm256_shuffle_epi8(part2, mask[2]));
}

// Part k of the group at `group` in the low half, of the next group in the
// high half.
TESSARAN_AVX2 inline __m256i WideParts(const std::uint8_t* group, std::size_t k)
{
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(group + 16 * k));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(group + 48 + 16 * k));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

// Two pixel groups at once on processors with AVX2: each 128-bit half does
// what ExtractChannelsShuffled does for one group. Leaves the last odd group
// and the tail to it.
TESSARAN_AVX2 void ExtractChannelsWide(const std::uint8_t* raw, std::size_t planeBytes, std::uint32_t bits,
                                       std::uint8_t* const planes[3])
{
    const TGatherMasks(&masks)[3] = AllGatherMasks[bits == 8 ? 0 : 1];
    const __m256i red[3] = {WideMask(masks[0], 0), WideMask(masks[0], 1), WideMask(masks[0], 2)};
    const __m256i green[3] = {WideMask(masks[1], 0), WideMask(masks[1], 1), WideMask(masks[1], 2)};
    const __m256i blue[3] = {WideMask(masks[2], 0), WideMask(masks[2], 1), WideMask(masks[2], 2)};
    const std::size_t pairs = planeBytes / 32;
    for (std::size_t p = 0; p < pairs; ++p) {
        const std::uint8_t* group = raw + 96 * p;
        const __m256i part0 = WideParts(group, 0);
        const __m256i part1 = WideParts(group, 1);
        const __m256i part2 = WideParts(group, 2);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(planes[0] + 32 * p), WideGather(part0, part1, part2, red));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(planes[1] + 32 * p), WideGather(part0, part1, part2, green));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(planes[2] + 32 * p), WideGather(part0, part1, part2, blue));
    }
    std::uint8_t* const rest[3] = {planes[0] + 32 * pairs, planes[1] + 32 * pairs, planes[2] + 32 * pairs};
    ExtractChannelsShuffled(raw + 96 * pairs, planeBytes - 32 * pairs, bits, rest);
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

void ExtractChannels(const std::uint8_t* raw, std::size_t pixels, std::uint32_t bits, std::uint8_t* const planes[3])
{
#ifdef TESSARAN_SHUFFLE_PATH
    static const bool wide = __builtin_cpu_supports("avx2");
    if (wide) return ExtractChannelsWide(raw, pixels * (bits / 8), bits, planes);
    static const bool canShuffle = __builtin_cpu_supports("ssse3");
    if (canShuffle) return ExtractChannelsShuffled(raw, pixels * (bits / 8), bits, planes);
#endif
    for (std::uint32_t channel = 0; channel < Channels; ++channel)
        ExtractChannel(raw, pixels, bits, channel, planes[channel]);
}
