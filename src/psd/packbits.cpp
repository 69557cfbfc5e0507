#include "psd/packbits.hpp"

#include "core/simd_level.hpp"
#include "psd/packbits_wide.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#ifdef __SSE2__
#include <immintrin.h>
#endif

namespace {

constexpr std::uint64_t EveryByte(std::uint8_t value) { return 0x0101010101010101ull * value; }

// The first position from `from` to `end` where four equal bytes begin (they
// may reach past `end`, up to `size`), or `end`. Many positions are tried at
// once while there are bytes enough: a row of photograph or noise is mostly
// literal bytes, and this search is where the plain loop spends its time.
std::size_t FindRunOfFour(const std::uint8_t* input, std::size_t from, std::size_t end, std::size_t size)
{
    std::size_t at = from;
#ifdef __SSE2__
    // Sixteen positions at once where the processor has the instructions.
    while (at + 16 <= end && at + 19 <= size) {
        const auto* bytes = input + at;
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 1));
        const __m128i third = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 2));
        const __m128i fourth = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 3));
        const int starts = _mm_movemask_epi8(_mm_and_si128(
            _mm_cmpeq_epi8(first, second), _mm_and_si128(_mm_cmpeq_epi8(second, third), _mm_cmpeq_epi8(third, fourth))));
        if (starts != 0) return at + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(starts)));
        at += 16;
    }
#endif
    // Eight at once with plain 64-bit words.
    while (at + 8 <= end && at + 11 <= size) {
        std::uint64_t first, second, third, fourth;
        std::memcpy(&first, input + at, 8);
        std::memcpy(&second, input + at + 1, 8);
        std::memcpy(&third, input + at + 2, 8);
        std::memcpy(&fourth, input + at + 3, 8);
        // A zero byte where a run of four begins.
        const std::uint64_t differ = (first ^ second) | (second ^ third) | (third ^ fourth);
        if (((differ - EveryByte(1)) & ~differ & EveryByte(0x80)) != 0) break;
        at += 8;
    }
    for (; at < end; ++at)
        if (at + 3 < size && input[at] == input[at + 1] && input[at] == input[at + 2] && input[at] == input[at + 3])
            return at;
    return end;
}

} // namespace

std::size_t PackBitsEncodePlain(const std::uint8_t* in, std::size_t size, std::uint8_t* output)
{
    std::uint8_t* out = output;
    std::size_t i = 0;
    while (i < size) {
        // Where a header is due anyway, three equal bytes are worth a repeat.
        std::size_t run = 1;
        while (i + run < size && run < 128 && in[i + run] == in[i]) ++run;
        if (run >= 3) {
            *out++ = static_cast<std::uint8_t>(257 - run);
            *out++ = in[i];
            i += run;
            continue;
        }
        // Literal bytes up to the next run of four, 128 at most. A run of
        // three inside literal bytes saves one byte at most (its repeat
        // takes two, the literal after it a header), less than breaking
        // the literal costs the copying.
        const std::size_t next = FindRunOfFour(in, i, std::min(size, i + 128), size);
        const std::size_t literal = next - i;
        *out++ = static_cast<std::uint8_t>(literal - 1);
        // The longest literal, the usual one, is copied without a call.
        if (literal == 128)
            std::memcpy(out, in + i, 128);
        else
            std::memcpy(out, in + i, literal);
        out += literal;
        i = next;
    }
    return static_cast<std::size_t>(out - output);
}

std::size_t PackBitsEncode(std::span<const std::uint8_t> input, std::uint8_t* output)
{
#if defined(__x86_64__) || defined(__i386__)
    const TSimdLevel level = SimdLevelInForce();
    if (level >= TSimdLevel::Avx512Bw) return PackBitsEncodeAvx512(input.data(), input.size(), output);
#endif
    return PackBitsEncodePlain(input.data(), input.size(), output);
}

std::size_t PackBitsEncode(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& output)
{
    const std::size_t start = output.size();
    output.resize(start + PackBitsBound(input.size()));
    const std::size_t added = PackBitsEncode(input, output.data() + start);
    output.resize(start + added);
    return added;
}

bool PackBitsDecode(std::span<const std::uint8_t> input, std::span<std::uint8_t> output)
{
    std::size_t in = 0;
    std::size_t out = 0;
    while (out < output.size()) {
        if (in >= input.size()) return false;
        const std::uint8_t header = input[in++];
        if (header < 128) {
            const std::size_t count = std::size_t{header} + 1;
            if (in + count > input.size() || out + count > output.size()) return false;
            // The longest literal, the usual one in noise, is copied without
            // a call.
            if (count == 128)
                std::memcpy(output.data() + out, input.data() + in, 128);
            else
                std::memcpy(output.data() + out, input.data() + in, count);
            in += count;
            out += count;
        } else if (header > 128) {
            const std::size_t count = 257 - std::size_t{header};
            if (in >= input.size() || out + count > output.size()) return false;
            std::fill_n(output.data() + out, count, input[in++]);
            out += count;
        }
    }
    return true;
}

std::size_t PackBitsLiterals(std::span<const std::uint8_t> input, std::uint8_t* output)
{
    std::uint8_t* const start = output;
    for (std::size_t at = 0; at < input.size(); at += 128) {
        const std::size_t count = std::min<std::size_t>(128, input.size() - at);
        *output++ = static_cast<std::uint8_t>(count - 1);
        std::memcpy(output, input.data() + at, count);
        output += count;
    }
    return std::size_t(output - start);
}
