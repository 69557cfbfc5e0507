#include "preview/rgb_run_sums.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// One pixel at a time, for the pixels left over by the wide path and for
// processors without it. The sums stay in registers: stored through a byte
// pointer's reach, they would go to memory after every pixel.
void AddRgbRun8OneByOne(const std::uint8_t* sample, std::size_t pixels, std::uint64_t* sums)
{
    std::uint64_t red = 0, green = 0, blue = 0;
    for (const std::uint8_t* limit = sample + 3 * pixels; sample < limit; sample += 3) {
        red += sample[0];
        green += sample[1];
        blue += sample[2];
    }
    sums[0] += red;
    sums[1] += green;
    sums[2] += blue;
}

void AddRgbRun16OneByOne(const std::uint8_t* sample, std::size_t pixels, std::uint64_t* sums)
{
    std::uint64_t red = 0, green = 0, blue = 0;
    for (const std::uint8_t* limit = sample + 6 * pixels; sample < limit; sample += 6) {
        red += std::uint32_t(sample[0] | sample[1] << 8);
        green += std::uint32_t(sample[2] | sample[3] << 8);
        blue += std::uint32_t(sample[4] | sample[5] << 8);
    }
    sums[0] += red;
    sums[1] += green;
    sums[2] += blue;
}

#if defined(__SSE2__)
// 48 bytes (16 8-bit pixels or 8 16-bit ones) are three 16-byte loads in
// which the channels take turns. A mask per channel and load keeps the bytes
// of that channel, and one "sum of absolute differences" against zero adds
// up each half of what is kept: a few instructions for 16 bytes, where one
// pixel at a time takes several for each pixel.
struct TChannelMasks {
    alignas(16) std::uint8_t Bytes[3][3][16];  // [channel][load][byte]
};

// The bytes that are byte `byteOfSample` of a sample of each channel, for
// samples of `sampleBytes` bytes.
constexpr TChannelMasks MakeChannelMasks(std::size_t sampleBytes, std::size_t byteOfSample)
{
    TChannelMasks masks{};
    for (std::size_t channel = 0; channel < 3; ++channel)
        for (std::size_t load = 0; load < 3; ++load)
            for (std::size_t byte = 0; byte < 16; ++byte) {
                const std::size_t at = 16 * load + byte;
                const bool kept = at / sampleBytes % 3 == channel && at % sampleBytes == byteOfSample;
                masks.Bytes[channel][load][byte] = kept ? 0xFF : 0;
            }
    return masks;
}

constexpr TChannelMasks Samples8 = MakeChannelMasks(1, 0);
constexpr TChannelMasks LowBytes16 = MakeChannelMasks(2, 0);
constexpr TChannelMasks HighBytes16 = MakeChannelMasks(2, 1);

// The sums of the bytes of three loads that `masks` (one per load) keeps,
// one per half.
inline __m128i KeptSums(__m128i first, __m128i second, __m128i third, const std::uint8_t (&masks)[3][16])
{
    auto kept = [](__m128i bytes, const std::uint8_t* mask) {
        const __m128i picked = _mm_and_si128(bytes, _mm_load_si128(reinterpret_cast<const __m128i*>(mask)));
        return _mm_sad_epu8(picked, _mm_setzero_si128());
    };
    return _mm_add_epi64(_mm_add_epi64(kept(first, masks[0]), kept(second, masks[1])), kept(third, masks[2]));
}

// Each channel's total in two 64-bit lanes. Named, not an array, so that
// they stay in registers.
struct TLaneTotals {
    __m128i Red = _mm_setzero_si128();
    __m128i Green = _mm_setzero_si128();
    __m128i Blue = _mm_setzero_si128();
};

// Adds the bytes `masks` keeps of the 48 at `at` to each channel's total.
inline void AddKeptBytes(const std::uint8_t* at, const TChannelMasks& masks, TLaneTotals& totals)
{
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16));
    const __m128i third = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 32));
    totals.Red = _mm_add_epi64(totals.Red, KeptSums(first, second, third, masks.Bytes[0]));
    totals.Green = _mm_add_epi64(totals.Green, KeptSums(first, second, third, masks.Bytes[1]));
    totals.Blue = _mm_add_epi64(totals.Blue, KeptSums(first, second, third, masks.Bytes[2]));
}

std::uint64_t SumOfLanes(__m128i total)
{
    return std::uint64_t(_mm_cvtsi128_si64(total)) + std::uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(total, total)));
}
#endif

} // namespace

void AddRgbRun8(const std::uint8_t* samples, std::size_t pixels, std::uint64_t* sums)
{
#if defined(__SSE2__)
    if (pixels >= 16) {
        TLaneTotals totals;
        for (; pixels >= 16; pixels -= 16, samples += 48) AddKeptBytes(samples, Samples8, totals);
        sums[0] += SumOfLanes(totals.Red);
        sums[1] += SumOfLanes(totals.Green);
        sums[2] += SumOfLanes(totals.Blue);
    }
#endif
    AddRgbRun8OneByOne(samples, pixels, sums);
}

void AddRgbRun16(const std::uint8_t* samples, std::size_t pixels, std::uint64_t* sums)
{
#if defined(__SSE2__)
    if (pixels >= 8) {
        // A sample is its low byte plus 256 times its high byte, and so is a
        // sum of samples.
        TLaneTotals low, high;
        for (; pixels >= 8; pixels -= 8, samples += 48) {
            AddKeptBytes(samples, LowBytes16, low);
            AddKeptBytes(samples, HighBytes16, high);
        }
        sums[0] += SumOfLanes(low.Red) + (SumOfLanes(high.Red) << 8);
        sums[1] += SumOfLanes(low.Green) + (SumOfLanes(high.Green) << 8);
        sums[2] += SumOfLanes(low.Blue) + (SumOfLanes(high.Blue) << 8);
    }
#endif
    AddRgbRun16OneByOne(samples, pixels, sums);
}
