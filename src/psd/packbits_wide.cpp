#include "psd/packbits_wide.hpp"

#include "psd/packbits.hpp"

#if defined(__x86_64__) || defined(__i386__)

#include <algorithm>
#include <bit>
#include <cstring>
#include <immintrin.h>

// The row is gone through a window of 64 positions at a time: a mask of the
// positions where four equal bytes begin. Between two runs, and every 128
// bytes without one, the literal bytes are written; each run's length is the
// count of equal bytes from its start, taken from a compare mask.

namespace {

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

} // namespace

// The masks of a block of windows are taken in one go, loads and compares
// only, then their bits are walked. A run's length comes from the mask of
// equal neighbours already in hand; only one that reaches the window's end
// is measured again.
__attribute__((target("avx512bw"))) std::size_t PackBitsEncodeAvx512(const std::uint8_t* input, std::size_t size,
                                                                    std::uint8_t* output)
{
    constexpr std::size_t BlockWindows = 16;
    std::uint8_t* out = output;
    const std::uint8_t* const inEnd = input + size;
    const std::uint8_t* const outEnd = output + PackBitsBound(size);
    std::size_t literal = 0;  // the literal bytes not yet written start here
    // Where a header is due (the literal is empty), three equal bytes and
    // more are a repeat, again and again.
    const auto repeatWhileDue = [&] {
        while (literal + 2 < size && input[literal] == input[literal + 1] && input[literal] == input[literal + 2]) {
            const std::size_t length = RunLength512(input, literal, size);
            *out++ = static_cast<std::uint8_t>(257 - length);
            *out++ = input[literal];
            literal += length;
        }
    };
    const auto putWholeLiteral = [&] {
        out = PutLiteral512(input + literal, 128, out, inEnd, outEnd);
        literal += 128;
        repeatWhileDue();
    };
    repeatWhileDue();
    std::size_t at = literal;  // the next block: no run of four begins in [literal, at)
    while (at + 3 < size) {
        std::uint64_t fours[BlockWindows];  // bit j: four equal bytes begin at j
        std::uint64_t equal[BlockWindows];  // bit j: the byte at j equals the next one
        std::size_t windows = 0;
        for (; windows < BlockWindows && at + 64 * windows + 3 < size; ++windows) {
            const std::size_t from = at + 64 * windows;
            const std::size_t left = size - from;  // more than 3
            const __m512i first = LoadFirst(input + from, left);
            const __m512i second = LoadFirst(input + from + 1, left - 1);
            const __m512i third = LoadFirst(input + from + 2, left - 2);
            const __m512i fourth = LoadFirst(input + from + 3, left - 3);
            const std::uint64_t pairs = _mm512_cmpeq_epi8_mask(first, second) & FirstBytes(left - 1);
            equal[windows] = pairs;
            fours[windows] = pairs & _mm512_cmpeq_epi8_mask(second, third) & _mm512_cmpeq_epi8_mask(third, fourth) &
                             FirstBytes(left - 3);
        }
        for (std::size_t w = 0; w < windows; ++w) {
            const std::size_t base = at + 64 * w;
            std::uint64_t runs = fours[w];
            while (literal < base + 64) {
                if (literal > base) runs &= ~FirstBytes(literal - base);
                if (runs == 0) break;
                const std::size_t j = std::size_t(std::countr_zero(runs));
                const std::size_t run = base + j;
                if (run - literal >= 128) {
                    putWholeLiteral();
                    continue;
                }
                if (run > literal) out = PutLiteral512(input + literal, run - literal, out, inEnd, outEnd);
                const std::size_t same = std::size_t(std::countr_one(equal[w] >> j));
                const std::size_t length = j + same < 64 ? same + 1 : RunLength512(input, run, size);
                *out++ = static_cast<std::uint8_t>(257 - length);
                *out++ = input[run];
                literal = run + length;
                repeatWhileDue();
            }
            // No run of four begins before the window's end: whole literals
            // are known.
            const std::size_t known = std::min(base + 64, size);
            while (known > literal && known - literal >= 128) putWholeLiteral();
        }
        at = std::max(at + 64 * windows, literal);
    }
    while (literal < size) {
        const std::size_t count = std::min<std::size_t>(size - literal, 128);
        out = PutLiteral512(input + literal, count, out, inEnd, outEnd);
        literal += count;
        repeatWhileDue();
    }
    return std::size_t(out - output);
}

#endif
