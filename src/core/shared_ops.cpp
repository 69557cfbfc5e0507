/*
 * Parses numbers out of text and measures files, answering bad input through the result: 0, -1 or
 * an empty optional. The functions keep no state between calls, so their order does not matter. A
 * 0 from the integer parser may be a real zero or rejected text; the caller cannot tell which.
 */
#include "core/shared_ops.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace {

int DigitValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Above every base used here, so the caller's one test against the base rejects both foreign
    // characters and digits too large for it.
    return 99;
}

} // namespace

std::int32_t StrToIntSafe(const std::string& text)
{
    if (text.size() >= 256) return 0;

    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;

    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }

    int base = 10;
    if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    } else if (i < text.size() && text[i] == '%') {
        base = 2;
        ++i;
    } else if (i < text.size() && text[i] == '&') {
        base = 8;
        ++i;
    }

    if (i == text.size()) return 0;  // a lone sign or prefix, or nothing at all

    // Decimal: up to 2147483647, or 2147483648 with "-". Other bases: 32 bits.
    const std::uint64_t limit = base == 10 ? (negative ? 2147483648ULL : 2147483647ULL) : 0xFFFFFFFFULL;
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const int digit = DigitValue(text[i]);
        if (digit >= base) return 0;
        value = value * base + digit;
        // Tested after each digit, so the value never exceeds 32 bits before the next
        // multiplication and the 64-bit sum cannot overflow.
        if (value > limit) return 0;
    }

    std::uint32_t bits = static_cast<std::uint32_t>(value);
    // "-2147483648" gives 0x80000000, which negates to itself and reads as the lowest int32;
    // "-$FFFFFFFF" gives 1.
    if (negative) bits = 0u - bits;  // 32-bit wrap-around
    return static_cast<std::int32_t>(bits);
}

std::int64_t GetFileSizeOf(const std::string& path)
{
    // O_NONBLOCK: opening a pipe must not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat info {};
    const bool measured = ::fstat(fd, &info) == 0;
    // Closed even when measuring failed, so the descriptor does not leak.
    const bool closed = ::close(fd) == 0;
    if (!measured || !closed) return -1;
    return static_cast<std::int64_t>(info.st_size);
}

std::optional<std::vector<std::uint64_t>> ParseDecimalList(const std::string& text, std::size_t count,
                                                          std::size_t maxDigits)
{
    std::vector<std::uint64_t> values(count);
    std::size_t at = 0;
    for (std::size_t n = 0; n < count; ++n) {
        // The last number runs to the end of the text, so a surplus comma fails the digit test:
        // "12,7" with a count of 1 is refused, with 2 it gives 12 and 7.
        const std::size_t end = n + 1 < count ? text.find(',', at) : text.size();
        if (end == std::string::npos || end == at || end - at > maxDigits) return std::nullopt;
        for (std::size_t i = at; i < end; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            values[n] = values[n] * 10 + std::uint64_t(text[i] - '0');
        }
        at = end + 1;
    }
    return values;
}
