#include "psd/packbits_wide.hpp"

#include "psd/packbits.hpp"

#if defined(__x86_64__) || defined(__i386__)

#include <algorithm>
#include <bit>
#include <cstring>
#include <immintrin.h>

// Both paths go through the row a window of 64 positions at a time: a mask of
// the positions where three equal bytes begin. Between two runs, and every
// 128 bytes without one, the literal bytes are written; each run's length is
// the count of equal bytes from its start, taken from a compare mask. The
// 128-byte literals are written as soon as they are known, so what is left
// at the end is less than one literal.

namespace {

// ------------------------------------------------------------------ AVX-512

__attribute__((target("avx512bw"))) inline __mmask64 FirstBytes(std::size_t count)
{
    return count >= 64 ? ~__mmask64{0} : (__mmask64{1} << count) - 1;
}

// `count` bytes, 0..64, from `from`: no byte past them is read.
__attribute__((target("avx512bw"))) inline __m512i LoadFirst(const std::uint8_t* from, std::size_t count)
{
    return count >= 64 ? _mm512_loadu_si512(from) : _mm512_maskz_loadu_epi8(FirstBytes(count), from);
}

// A literal of 1..128 bytes: its header and the bytes. Where the row and the
// room for the code go on far enough, 128 bytes are copied whatever the
// count (what lies past the literal is written over next); otherwise no
// byte past the literal is read or written.
__attribute__((target("avx512bw"))) inline std::uint8_t* PutLiteral512(const std::uint8_t* from, std::size_t count,
                                                                      std::uint8_t* out, const std::uint8_t* inEnd,
                                                                      const std::uint8_t* outEnd)
{
    *out++ = static_cast<std::uint8_t>(count - 1);
    if (from + 128 <= inEnd && out + 128 <= outEnd) {
        _mm512_storeu_si512(out, _mm512_loadu_si512(from));
        _mm512_storeu_si512(out + 64, _mm512_loadu_si512(from + 64));
        return out + count;
    }
    const __mmask64 low = FirstBytes(count);
    _mm512_mask_storeu_epi8(out, low, _mm512_maskz_loadu_epi8(low, from));
    if (count > 64) {
        const __mmask64 high = FirstBytes(count - 64);
        _mm512_mask_storeu_epi8(out + 64, high, _mm512_maskz_loadu_epi8(high, from + 64));
    }
    return out + count;
}

// Equal bytes from `at` (at least three), up to 128 and the end of the row.
__attribute__((target("avx512bw"))) inline std::size_t RunLength512(const std::uint8_t* input, std::size_t at,
                                                                   std::size_t size)
{
    const __m512i value = _mm512_set1_epi8(static_cast<char>(input[at]));
    const std::size_t most = std::min<std::size_t>(128, size - at);
    const std::uint64_t low = _mm512_cmpeq_epi8_mask(LoadFirst(input + at, most), value) & FirstBytes(most);
    std::size_t run = std::size_t(std::countr_one(low));
    if (run == 64 && most > 64) {
        const std::uint64_t high =
            _mm512_cmpeq_epi8_mask(LoadFirst(input + at + 64, most - 64), value) & FirstBytes(most - 64);
        run += std::size_t(std::countr_one(high));
    }
    return run;
}

// Bit j: three equal bytes begin at at + j (and end inside the row).
__attribute__((target("avx512bw"))) inline std::uint64_t RunStarts512(const std::uint8_t* input, std::size_t at,
                                                                     std::size_t size)
{
    const std::size_t left = size - at;  // more than 2
    const __m512i first = LoadFirst(input + at, left);
    const __m512i second = LoadFirst(input + at + 1, left - 1);
    const __m512i third = LoadFirst(input + at + 2, left - 2);
    return _mm512_cmpeq_epi8_mask(first, second) & _mm512_cmpeq_epi8_mask(second, third) & FirstBytes(left - 2);
}

// ------------------------------------------------------------------- AVX2

__attribute__((target("avx2"))) inline std::uint32_t RunStarts32(const std::uint8_t* bytes)
{
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
    const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 1));
    const __m256i third = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 2));
    return static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(first, second), _mm256_cmpeq_epi8(second, third))));
}

// As RunLength512, 32 bytes at a time where they are in the row.
__attribute__((target("avx2"))) inline std::size_t RunLength256(const std::uint8_t* input, std::size_t at,
                                                                std::size_t size)
{
    const std::uint8_t byte = input[at];
    const __m256i value = _mm256_set1_epi8(static_cast<char>(byte));
    const std::size_t most = std::min<std::size_t>(128, size - at);
    std::size_t run = 0;
    while (run + 32 <= most) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(input + at + run));
        const auto equal = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, value)));
        if (equal != 0xFFFFFFFFu) return run + std::size_t(std::countr_one(equal));
        run += 32;
    }
    while (run < most && input[at + run] == byte) ++run;
    return run;
}

// As PutLiteral512, 32 bytes at a time.
__attribute__((target("avx2"))) inline std::uint8_t* PutLiteral256(const std::uint8_t* from, std::size_t count,
                                                                  std::uint8_t* out, const std::uint8_t* inEnd,
                                                                  const std::uint8_t* outEnd)
{
    *out++ = static_cast<std::uint8_t>(count - 1);
    if (from + 128 <= inEnd && out + 128 <= outEnd) {
        for (std::size_t k = 0; k < 128; k += 32)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + k)));
    } else {
        std::memcpy(out, from, count);
    }
    return out + count;
}

} // namespace

// The AVX-512 path first takes the masks of a block of windows in one go,
// loads and compares only, then walks their bits. Rows of photographs hold
// a run of three every sixty bytes or so and few longer ones: a run's
// length comes from the mask of equal neighbours already in hand, and the
// literal before it is written with one header and a fixed 128-byte copy,
// so a run costs a few instructions instead of a search and a copy loop.
__attribute__((target("avx512bw"))) std::size_t PackBitsEncodeAvx512(const std::uint8_t* input, std::size_t size,
                                                                    std::uint8_t* output)
{
    constexpr std::size_t BlockWindows = 16;
    std::uint8_t* out = output;
    const std::uint8_t* const inEnd = input + size;
    const std::uint8_t* const outEnd = output + PackBitsBound(size);
    std::size_t literal = 0;  // the literal bytes not yet written start here
    std::size_t at = 0;       // the next block: no run begins in [literal, at)
    while (at + 2 < size) {
        std::uint64_t starts[BlockWindows];  // bit j: three equal bytes begin at j
        std::uint64_t equal[BlockWindows];   // bit j: the byte at j equals the next one
        std::size_t windows = 0;
        for (; windows < BlockWindows && at + 64 * windows + 2 < size; ++windows) {
            const std::size_t from = at + 64 * windows;
            const std::size_t left = size - from;  // more than 2
            const __m512i first = LoadFirst(input + from, left);
            const __m512i second = LoadFirst(input + from + 1, left - 1);
            const __m512i third = LoadFirst(input + from + 2, left - 2);
            const std::uint64_t pairs = _mm512_cmpeq_epi8_mask(first, second) & FirstBytes(left - 1);
            equal[windows] = pairs;
            starts[windows] = pairs & _mm512_cmpeq_epi8_mask(second, third) & FirstBytes(left - 2);
        }
        for (std::size_t w = 0; w < windows; ++w) {
            const std::size_t base = at + 64 * w;
            std::uint64_t runs = starts[w];
            if (literal > base) runs = literal - base >= 64 ? 0 : runs & ~FirstBytes(literal - base);
            while (runs != 0) {
                const std::size_t j = std::size_t(std::countr_zero(runs));
                const std::size_t run = base + j;
                for (std::size_t count; (count = std::min<std::size_t>(run - literal, 128)) > 0; literal += count)
                    out = PutLiteral512(input + literal, count, out, inEnd, outEnd);
                // The equal neighbours from the run's start; one that reaches
                // the window's end is measured again.
                const std::size_t same = std::size_t(std::countr_one(equal[w] >> j));
                const std::size_t length = j + same < 64 ? same + 1 : RunLength512(input, run, size);
                *out++ = static_cast<std::uint8_t>(257 - length);
                *out++ = input[run];
                literal = run + length;
                if (literal >= base + 64) break;
                runs &= ~FirstBytes(literal - base);
            }
            // No run begins before the window's end: whole literals are known.
            const std::size_t known = std::min(base + 64, size);
            for (; known > literal && known - literal >= 128; literal += 128)
                out = PutLiteral512(input + literal, 128, out, inEnd, outEnd);
        }
        at = std::max(at + 64 * windows, literal);
    }
    for (std::size_t count; (count = std::min<std::size_t>(size - literal, 128)) > 0; literal += count)
        out = PutLiteral512(input + literal, count, out, inEnd, outEnd);
    return std::size_t(out - output);
}

__attribute__((target("avx2"))) std::size_t PackBitsEncodeAvx2(const std::uint8_t* input, std::size_t size,
                                                              std::uint8_t* output)
{
    std::uint8_t* out = output;
    const std::uint8_t* const inEnd = input + size;
    const std::uint8_t* const outEnd = output + PackBitsBound(size);
    std::size_t literal = 0;
    std::size_t at = 0;
    // Whole windows: 64 positions and the two bytes after them in the row.
    while (at + 66 <= size) {
        std::uint64_t starts =
            std::uint64_t{RunStarts32(input + at)} | std::uint64_t{RunStarts32(input + at + 32)} << 32;
        const std::size_t windowEnd = at + 64;
        while (starts != 0) {
            const std::size_t run = at + std::size_t(std::countr_zero(starts));
            for (std::size_t count; (count = std::min<std::size_t>(run - literal, 128)) > 0; literal += count)
                out = PutLiteral256(input + literal, count, out, inEnd, outEnd);
            const std::size_t length = RunLength256(input, run, size);
            *out++ = static_cast<std::uint8_t>(257 - length);
            *out++ = input[run];
            literal = run + length;
            if (literal >= windowEnd) break;
            starts &= ~((std::uint64_t{1} << (literal - at)) - 1);
        }
        at = std::max(windowEnd, literal);
        for (; at - literal >= 128; literal += 128) out = PutLiteral256(input + literal, 128, out, inEnd, outEnd);
    }
    // The rest, less than a window and a literal, as the plain loop does it.
    return std::size_t(out - output) + PackBitsEncodePlainFrom(input, literal, size, out);
}

#endif
