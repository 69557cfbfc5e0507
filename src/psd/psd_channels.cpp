#include "psd/psd_channels.hpp"

#include "core/simd_level.hpp"

#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TESSARAN_SHUFFLE_PATH 1
#define TESSARAN_SSSE3 __attribute__((target("ssse3")))
#define TESSARAN_AVX2 __attribute__((target("avx2")))
#endif

namespace {

constexpr std::size_t Channels = 3;

// Where plane byte k of a channel lies in the RAW layout, counted from the
// start of its pixel group (16 pixels of 8 bits or 8 of 16 bits: 48 RAW
// bytes, 16 plane bytes per channel).
constexpr std::size_t RawPlaceOf(std::size_t k, std::uint32_t bits, std::uint32_t channel)
{
    if (bits == 8) return k * Channels + channel;
    // A 16-bit sample's high byte comes first in the plane, last in RAW.
    return (k / 2) * Channels * 2 + channel * 2 + (k % 2 == 0 ? 1 : 0);
}

void ExtractChannelPlain(const std::uint8_t* raw, std::size_t planeBytes, std::uint32_t bits, std::uint32_t channel,
                         std::uint8_t* plane)
{
    if (bits == 8) {
        for (std::size_t x = 0; x < planeBytes; ++x) plane[x] = raw[x * Channels + channel];
        return;
    }
    for (std::size_t x = 0; x < planeBytes / 2; ++x) {
        plane[2 * x] = raw[(x * Channels + channel) * 2 + 1];
        plane[2 * x + 1] = raw[(x * Channels + channel) * 2];
    }
}

void InterleaveChannelsPlain(const std::uint8_t* const planes[3], std::size_t planeBytes, std::uint32_t bits,
                             std::uint8_t* raw)
{
    for (std::uint32_t channel = 0; channel < Channels; ++channel) {
        const std::uint8_t* plane = planes[channel];
        if (bits == 8) {
            for (std::size_t x = 0; x < planeBytes; ++x) raw[x * Channels + channel] = plane[x];
            continue;
        }
        for (std::size_t x = 0; x < planeBytes / 2; ++x) {
            raw[(x * Channels + channel) * 2] = plane[2 * x + 1];
            raw[(x * Channels + channel) * 2 + 1] = plane[2 * x];
        }
    }
}

#ifdef TESSARAN_SHUFFLE_PATH
// Byte by byte, moving one sample in three costs more than packing or
// unpacking the row does. Here a pixel group is moved with byte shuffles:
// Part[p] takes a channel's bytes to or from the 16-byte part p of the group
// (-1: a byte that belongs to another part, shuffled to zero).
struct TShuffleMasks {
    alignas(16) std::int8_t Part[3][16];
};

// From the RAW parts to the plane: plane byte k comes from part p, byte j.
constexpr TShuffleMasks GatherMasks(std::uint32_t bits, std::uint32_t channel)
{
    TShuffleMasks masks{};
    for (std::size_t part = 0; part < 3; ++part)
        for (std::size_t k = 0; k < 16; ++k) {
            const std::size_t place = RawPlaceOf(k, bits, channel);
            masks.Part[part][k] = place / 16 == part ? std::int8_t(place % 16) : std::int8_t(-1);
        }
    return masks;
}

// From the plane to the RAW parts: byte j of part p comes from plane byte k.
constexpr TShuffleMasks ScatterMasks(std::uint32_t bits, std::uint32_t channel)
{
    TShuffleMasks masks{};
    for (auto& part : masks.Part)
        for (auto& byte : part) byte = -1;
    for (std::size_t k = 0; k < 16; ++k) {
        const std::size_t place = RawPlaceOf(k, bits, channel);
        masks.Part[place / 16][place % 16] = std::int8_t(k);
    }
    return masks;
}

// A table of shuffles or permutations for both sample sizes, three each
// (one per channel or part), made at compile time.
template <class TEntry>
struct TByBits {
    std::array<TEntry, 3> Eight{}, Sixteen{};

    constexpr explicit TByBits(TEntry (*make)(std::uint32_t bits, std::uint32_t which))
    {
        for (std::uint32_t which = 0; which < 3; ++which) {
            Eight[which] = make(8, which);
            Sixteen[which] = make(16, which);
        }
    }
    constexpr const std::array<TEntry, 3>& For(std::uint32_t bits) const { return bits == 8 ? Eight : Sixteen; }
};

constexpr TByBits<TShuffleMasks> AllGatherMasks(GatherMasks);
constexpr TByBits<TShuffleMasks> AllScatterMasks(ScatterMasks);

// ---------------------------------------------------------- 16 bytes at once

struct TNarrowMasks {
    __m128i Part[3];
};

TESSARAN_SSSE3 inline TNarrowMasks Narrow(const TShuffleMasks& masks)
{
    TNarrowMasks narrow;
    for (std::size_t part = 0; part < 3; ++part)
        narrow.Part[part] = _mm_load_si128(reinterpret_cast<const __m128i*>(masks.Part[part]));
    return narrow;
}

// Three inputs shuffled by three masks and put together.
TESSARAN_SSSE3 inline __m128i Combine(__m128i a, __m128i b, __m128i c, __m128i maskA, __m128i maskB, __m128i maskC)
{
    return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, maskA), _mm_shuffle_epi8(b, maskB)),
                        _mm_shuffle_epi8(c, maskC));
}

TESSARAN_SSSE3 inline __m128i Load(const std::uint8_t* at)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

TESSARAN_SSSE3 inline void Store(std::uint8_t* at, __m128i bytes)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), bytes);
}

TESSARAN_SSSE3 void ExtractChannelShuffled(const std::uint8_t* raw, std::size_t planeBytes, std::uint32_t bits,
                                           std::uint32_t channel, std::uint8_t* plane)
{
    const TNarrowMasks mask = Narrow(AllGatherMasks.For(bits)[channel]);
    const std::size_t groups = planeBytes / 16;
    for (std::size_t g = 0; g < groups; ++g) {
        const std::uint8_t* group = raw + 48 * g;
        Store(plane + 16 * g,
              Combine(Load(group), Load(group + 16), Load(group + 32), mask.Part[0], mask.Part[1], mask.Part[2]));
    }
    ExtractChannelPlain(raw + 48 * groups, planeBytes - 16 * groups, bits, channel, plane + 16 * groups);
}

// All three channels from one load of each pixel group.
TESSARAN_SSSE3 void ExtractChannelsShuffled(const std::uint8_t* raw, std::size_t planeBytes, std::uint32_t bits,
                                            std::uint8_t* const planes[3])
{
    const TNarrowMasks red = Narrow(AllGatherMasks.For(bits)[0]);
    const TNarrowMasks green = Narrow(AllGatherMasks.For(bits)[1]);
    const TNarrowMasks blue = Narrow(AllGatherMasks.For(bits)[2]);
    const std::size_t groups = planeBytes / 16;
    for (std::size_t g = 0; g < groups; ++g) {
        const std::uint8_t* group = raw + 48 * g;
        const __m128i part0 = Load(group), part1 = Load(group + 16), part2 = Load(group + 32);
        Store(planes[0] + 16 * g, Combine(part0, part1, part2, red.Part[0], red.Part[1], red.Part[2]));
        Store(planes[1] + 16 * g, Combine(part0, part1, part2, green.Part[0], green.Part[1], green.Part[2]));
        Store(planes[2] + 16 * g, Combine(part0, part1, part2, blue.Part[0], blue.Part[1], blue.Part[2]));
    }
    for (std::uint32_t channel = 0; channel < Channels; ++channel)
        ExtractChannelPlain(raw + 48 * groups, planeBytes - 16 * groups, bits, channel, planes[channel] + 16 * groups);
}

TESSARAN_SSSE3 void InterleaveChannelsShuffled(const std::uint8_t* const planes[3], std::size_t planeBytes,
                                               std::uint32_t bits, std::uint8_t* raw)
{
    const TNarrowMasks red = Narrow(AllScatterMasks.For(bits)[0]);
    const TNarrowMasks green = Narrow(AllScatterMasks.For(bits)[1]);
    const TNarrowMasks blue = Narrow(AllScatterMasks.For(bits)[2]);
    const std::size_t groups = planeBytes / 16;
    for (std::size_t g = 0; g < groups; ++g) {
        const __m128i r = Load(planes[0] + 16 * g), gr = Load(planes[1] + 16 * g), b = Load(planes[2] + 16 * g);
        std::uint8_t* group = raw + 48 * g;
        Store(group, Combine(r, gr, b, red.Part[0], green.Part[0], blue.Part[0]));
        Store(group + 16, Combine(r, gr, b, red.Part[1], green.Part[1], blue.Part[1]));
        Store(group + 32, Combine(r, gr, b, red.Part[2], green.Part[2], blue.Part[2]));
    }
    const std::uint8_t* const rest[3] = {planes[0] + 16 * groups, planes[1] + 16 * groups, planes[2] + 16 * groups};
    InterleaveChannelsPlain(rest, planeBytes - 16 * groups, bits, raw + 48 * groups);
}

// ------------------------------------------ 32 bytes at once (AVX2): two pixel
// groups, one in each 128-bit half, each half doing what the narrow code does.

struct TWideMasks {
    __m256i Part[3];
};

TESSARAN_AVX2 inline TWideMasks Wide(const TShuffleMasks& masks)
{
    TWideMasks wide;
    for (std::size_t part = 0; part < 3; ++part)
        wide.Part[part] =
            _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(masks.Part[part])));
    return wide;
}

TESSARAN_AVX2 inline __m256i Combine(__m256i a, __m256i b, __m256i c, __m256i maskA, __m256i maskB, __m256i maskC)
{
    return _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(a, maskA), _mm256_shuffle_epi8(b, maskB)),
                           _mm256_shuffle_epi8(c, maskC));
}

// Part k of the group at `group` in the low half, of the next group in the
// high half.
TESSARAN_AVX2 inline __m256i LoadParts(const std::uint8_t* group, std::size_t k)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(Load(group + 16 * k)), Load(group + 48 + 16 * k), 1);
}

// The other way: the low half to part k of the group, the high half to the
// next group's.
TESSARAN_AVX2 inline void StoreParts(std::uint8_t* group, std::size_t k, __m256i parts)
{
    Store(group + 16 * k, _mm256_castsi256_si128(parts));
    Store(group + 48 + 16 * k, _mm256_extracti128_si256(parts, 1));
}

TESSARAN_AVX2 inline __m256i LoadWide(const std::uint8_t* at)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

TESSARAN_AVX2 inline void StoreWide(std::uint8_t* at, __m256i bytes)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), bytes);
}

// One pair of pixel groups: 96 RAW bytes to 32 bytes of each plane.
TESSARAN_AVX2 inline void ExtractPair(const std::uint8_t* group, const TWideMasks (&masks)[3], std::uint8_t* red,
                                      std::uint8_t* green, std::uint8_t* blue)
{
    const __m256i part0 = LoadParts(group, 0), part1 = LoadParts(group, 1), part2 = LoadParts(group, 2);
    StoreWide(red, Combine(part0, part1, part2, masks[0].Part[0], masks[0].Part[1], masks[0].Part[2]));
    StoreWide(green, Combine(part0, part1, part2, masks[1].Part[0], masks[1].Part[1], masks[1].Part[2]));
    StoreWide(blue, Combine(part0, part1, part2, masks[2].Part[0], masks[2].Part[1], masks[2].Part[2]));
}

TESSARAN_AVX2 void ExtractChannelsWide(const std::uint8_t* raw, std::size_t planeBytes, std::uint32_t bits,
                                       std::uint8_t* const planes[3])
{
    const TWideMasks masks[3] = {Wide(AllGatherMasks.For(bits)[0]), Wide(AllGatherMasks.For(bits)[1]),
                                 Wide(AllGatherMasks.For(bits)[2])};
    const std::size_t pairs = planeBytes / 32;
    for (std::size_t p = 0; p < pairs; ++p)
        ExtractPair(raw + 96 * p, masks, planes[0] + 32 * p, planes[1] + 32 * p, planes[2] + 32 * p);
    // The last part of a pair goes through a padded copy: rows are rarely a
    // whole number of pairs, and a byte loop over the rest of every row
    // costs a good part of what the pairs do.
    const std::size_t done = 32 * pairs;
    const std::size_t rest = planeBytes - done;
    if (rest == 0) return;
    std::uint8_t group[96] = {};
    std::uint8_t out[3][32];
    std::memcpy(group, raw + 3 * done, 3 * rest);
    ExtractPair(group, masks, out[0], out[1], out[2]);
    for (std::uint32_t channel = 0; channel < Channels; ++channel) std::memcpy(planes[channel] + done, out[channel], rest);
}

// One pair of pixel groups: 32 bytes of each plane to 96 RAW bytes.
TESSARAN_AVX2 inline void InterleavePair(const std::uint8_t* red, const std::uint8_t* green, const std::uint8_t* blue,
                                         const TWideMasks (&masks)[3], std::uint8_t* group)
{
    const __m256i r = LoadWide(red), g = LoadWide(green), b = LoadWide(blue);
    for (std::size_t part = 0; part < 3; ++part)
        StoreParts(group, part, Combine(r, g, b, masks[0].Part[part], masks[1].Part[part], masks[2].Part[part]));
}

TESSARAN_AVX2 void InterleaveChannelsWide(const std::uint8_t* const planes[3], std::size_t planeBytes,
                                          std::uint32_t bits, std::uint8_t* raw)
{
    const TWideMasks masks[3] = {Wide(AllScatterMasks.For(bits)[0]), Wide(AllScatterMasks.For(bits)[1]),
                                 Wide(AllScatterMasks.For(bits)[2])};
    const std::size_t pairs = planeBytes / 32;
    for (std::size_t p = 0; p < pairs; ++p)
        InterleavePair(planes[0] + 32 * p, planes[1] + 32 * p, planes[2] + 32 * p, masks, raw + 96 * p);
    // The rest through padded copies, as in ExtractChannelsWide.
    const std::size_t done = 32 * pairs;
    const std::size_t rest = planeBytes - done;
    if (rest == 0) return;
    std::uint8_t in[3][32] = {};
    std::uint8_t group[96];
    for (std::uint32_t channel = 0; channel < Channels; ++channel) std::memcpy(in[channel], planes[channel] + done, rest);
    InterleavePair(in[0], in[1], in[2], masks, group);
    std::memcpy(raw + 3 * done, group, 3 * rest);
}

// --------------------------------------- 64 bytes at once (AVX-512 VBMI): a
// byte permutation across 128 bytes of two registers, then the bytes of a
// third put in where the mask says.

#define TESSARAN_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))

struct TPermutation {
    alignas(64) std::uint8_t Index[64];
    std::uint64_t FromThird = 0;  // bytes taken from the third register
};

// Gathering: plane byte k of `channel` (of 64) from the 192 RAW bytes of
// 64 pixels (8 bits) or 32 pixels (16 bits).
constexpr TPermutation GatherPermutation(std::uint32_t bits, std::uint32_t channel)
{
    TPermutation permutation{};
    for (std::size_t k = 0; k < 64; ++k) {
        const std::size_t place = k / 16 * 48 + RawPlaceOf(k % 16, bits, channel);
        permutation.Index[k] = std::uint8_t(place);  // 128 and up: the third register's byte place - 128
        if (place >= 128) permutation.FromThird |= std::uint64_t{1} << k;
    }
    return permutation;
}

// Interleaving: RAW byte j of part `part` (of three 64-byte parts) from the
// red and green planes (green's bytes counted from 64), or from blue.
constexpr TPermutation ScatterPermutation(std::uint32_t bits, std::uint32_t part)
{
    TPermutation permutation{};
    for (std::uint32_t channel = 0; channel < Channels; ++channel)
        for (std::size_t k = 0; k < 64; ++k) {
            const std::size_t place = k / 16 * 48 + RawPlaceOf(k % 16, bits, channel);
            if (place / 64 != part) continue;
            const std::size_t j = place % 64;
            permutation.Index[j] = std::uint8_t(channel == 1 ? 64 + k : k);
            if (channel == 2) permutation.FromThird |= std::uint64_t{1} << j;
        }
    return permutation;
}

constexpr TByBits<TPermutation> AllGatherPermutations(GatherPermutation);
constexpr TByBits<TPermutation> AllScatterPermutations(ScatterPermutation);

TESSARAN_VBMI inline __m512i Permute(const TPermutation& permutation, __m512i index, __m512i first, __m512i second,
                                     __m512i third)
{
    return _mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(first, index, second), permutation.FromThird, index,
                                        third);
}

TESSARAN_VBMI void ExtractChannelsWidest(const std::uint8_t* raw, std::size_t planeBytes, std::uint32_t bits,
                                         std::uint8_t* const planes[3])
{
    const std::array<TPermutation, 3>& permutations = AllGatherPermutations.For(bits);
    __m512i index[3];
    for (std::size_t channel = 0; channel < Channels; ++channel)
        index[channel] = _mm512_load_si512(permutations[channel].Index);
    const std::size_t groups = planeBytes / 64;
    for (std::size_t g = 0; g < groups; ++g) {
        const std::uint8_t* group = raw + 192 * g;
        const __m512i part0 = _mm512_loadu_si512(group);
        const __m512i part1 = _mm512_loadu_si512(group + 64);
        const __m512i part2 = _mm512_loadu_si512(group + 128);
        for (std::size_t channel = 0; channel < Channels; ++channel)
            _mm512_storeu_si512(planes[channel] + 64 * g,
                                Permute(permutations[channel], index[channel], part0, part1, part2));
    }
    std::uint8_t* const rest[3] = {planes[0] + 64 * groups, planes[1] + 64 * groups, planes[2] + 64 * groups};
    ExtractChannelsWide(raw + 192 * groups, planeBytes - 64 * groups, bits, rest);
}

TESSARAN_VBMI void InterleaveChannelsWidest(const std::uint8_t* const planes[3], std::size_t planeBytes,
                                            std::uint32_t bits, std::uint8_t* raw)
{
    const std::array<TPermutation, 3>& permutations = AllScatterPermutations.For(bits);
    __m512i index[3];
    for (std::size_t part = 0; part < 3; ++part) index[part] = _mm512_load_si512(permutations[part].Index);
    const std::size_t groups = planeBytes / 64;
    for (std::size_t g = 0; g < groups; ++g) {
        const __m512i red = _mm512_loadu_si512(planes[0] + 64 * g);
        const __m512i green = _mm512_loadu_si512(planes[1] + 64 * g);
        const __m512i blue = _mm512_loadu_si512(planes[2] + 64 * g);
        for (std::size_t part = 0; part < 3; ++part)
            _mm512_storeu_si512(raw + 192 * g + 64 * part, Permute(permutations[part], index[part], red, green, blue));
    }
    const std::uint8_t* const rest[3] = {planes[0] + 64 * groups, planes[1] + 64 * groups, planes[2] + 64 * groups};
    InterleaveChannelsWide(rest, planeBytes - 64 * groups, bits, raw + 192 * groups);
}

// Which of the ways above the level in force allows.
enum class TWay { Plain, Narrow, Wide, Widest };

TWay WayInForce()
{
    const TSimdLevel level = SimdLevelInForce();
    return level >= TSimdLevel::Avx512Vbmi ? TWay::Widest
           : level >= TSimdLevel::Avx2     ? TWay::Wide
           : level >= TSimdLevel::Ssse3    ? TWay::Narrow
                                           : TWay::Plain;
}
#endif

} // namespace

void ExtractChannel(const std::uint8_t* raw, std::size_t pixels, std::uint32_t bits, std::uint32_t channel,
                    std::uint8_t* plane)
{
    const std::size_t planeBytes = pixels * (bits / 8);
#ifdef TESSARAN_SHUFFLE_PATH
    if (WayInForce() != TWay::Plain) return ExtractChannelShuffled(raw, planeBytes, bits, channel, plane);
#endif
    ExtractChannelPlain(raw, planeBytes, bits, channel, plane);
}

void ExtractChannels(const std::uint8_t* raw, std::size_t pixels, std::uint32_t bits, std::uint8_t* const planes[3])
{
    const std::size_t planeBytes = pixels * (bits / 8);
#ifdef TESSARAN_SHUFFLE_PATH
    const TWay way = WayInForce();
    if (way == TWay::Widest) return ExtractChannelsWidest(raw, planeBytes, bits, planes);
    if (way == TWay::Wide) return ExtractChannelsWide(raw, planeBytes, bits, planes);
    if (way == TWay::Narrow) return ExtractChannelsShuffled(raw, planeBytes, bits, planes);
#endif
    for (std::uint32_t channel = 0; channel < Channels; ++channel)
        ExtractChannelPlain(raw, planeBytes, bits, channel, planes[channel]);
}

void InterleaveChannels(const std::uint8_t* const planes[3], std::size_t pixels, std::uint32_t bits,
                        std::uint8_t* raw)
{
    const std::size_t planeBytes = pixels * (bits / 8);
#ifdef TESSARAN_SHUFFLE_PATH
    const TWay way = WayInForce();
    if (way == TWay::Widest) return InterleaveChannelsWidest(planes, planeBytes, bits, raw);
    if (way == TWay::Wide) return InterleaveChannelsWide(planes, planeBytes, bits, raw);
    if (way == TWay::Narrow) return InterleaveChannelsShuffled(planes, planeBytes, bits, raw);
#endif
    InterleaveChannelsPlain(planes, planeBytes, bits, raw);
}
