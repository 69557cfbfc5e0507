#include "kro/raw_layout.hpp"

#include "core/file_io.hpp"
#include "core/simd_level.hpp"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TESSARAN_SHUFFLE_PATH 1
#endif

namespace {

std::size_t KroToRawPixelsPlain(const std::uint8_t* kro, std::size_t pixels, std::uint32_t bits, std::uint8_t* raw)
{
    if (bits == 16) {
        for (std::size_t i = 0; i < pixels; ++i, kro += 8, raw += 6) {
            raw[0] = kro[1];
            raw[1] = kro[0];
            raw[2] = kro[3];
            raw[3] = kro[2];
            raw[4] = kro[5];
            raw[5] = kro[4];
        }
        return pixels * 6;
    }
    // Four bytes in, three out: copying four and overwriting the extra byte
    // with the next pixel lets the compiler use whole-word moves.
    std::size_t i = 0;
    for (; i + 1 < pixels; ++i) std::memcpy(raw + 3 * i, kro + 4 * i, 4);
    if (i < pixels) std::memcpy(raw + 3 * i, kro + 4 * i, 3);
    return pixels * 3;
}

#ifdef TESSARAN_SHUFFLE_PATH
// The plain loop moves one pixel per step and cannot keep up with the disk.
// Here one byte shuffle turns each 16-byte half of a 32-byte load (four 8-bit
// or two 16-bit pixels) into 12 RAW bytes, and one permutation closes the gap
// between the halves. Each 32-byte store spills 8 bytes that the next store
// overwrites, so the last group goes through the plain loop and nothing is
// written past the RAW pixels.
__attribute__((target("avx2"))) std::size_t KroToRawPixelsShuffled(const std::uint8_t* kro, std::size_t pixels,
                                                                   std::uint32_t bits, std::uint8_t* raw)
{
    const __m256i order =
        bits == 16 ? _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 9, 8, 11, 10, 13, 12, -1, -1, -1, -1,  //
                                      1, 0, 3, 2, 5, 4, 9, 8, 11, 10, 13, 12, -1, -1, -1, -1)
                   : _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                      0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i closeGap = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    const std::size_t groupPixels = 32 / KroPixelBytes(bits);
    const std::size_t groups = pixels / groupPixels;
    const std::size_t shuffledGroups = groups > 0 ? groups - 1 : 0;
    for (std::size_t g = 0; g < shuffledGroups; ++g) {
        const __m256i group = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kro + 32 * g));
        const __m256i rgb = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(group, order), closeGap);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(raw + 24 * g), rgb);
    }
    const std::size_t done = shuffledGroups * groupPixels;
    KroToRawPixelsPlain(kro + 32 * shuffledGroups, pixels - done, bits, raw + 24 * shuffledGroups);
    return pixels * RawPixelBytes(bits);
}
#endif

} // namespace

std::size_t KroToRawPixels(const std::uint8_t* kro, std::size_t pixels, std::uint32_t bits, std::uint8_t* raw)
{
#ifdef TESSARAN_SHUFFLE_PATH
    if (SimdLevelInForce() >= TSimdLevel::Avx2) return KroToRawPixelsShuffled(kro, pixels, bits, raw);
#endif
    return KroToRawPixelsPlain(kro, pixels, bits, raw);
}

std::size_t KroToRgbaPixels(const std::uint8_t* kro, std::size_t pixels, std::uint32_t bits, std::uint8_t* rgba)
{
    const std::size_t bytes = pixels * KroPixelBytes(bits);
    if (bits != 16) {
        std::memcpy(rgba, kro, bytes);
        return bytes;
    }
    for (std::size_t i = 0; i < bytes; i += 2) {
        rgba[i] = kro[i + 1];
        rgba[i + 1] = kro[i];
    }
    return bytes;
}

