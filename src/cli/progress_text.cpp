/*
 * Turns rates, times, status texts and file names into the short pieces a progress line is made
 * of; the functions keep no state. Measuring and cutting both rest on CharacterStarts, so a text
 * cut to some number of columns also measures no more than that. A code point counts as one
 * column, whatever width the terminal gives it.
 */
#include "cli/progress_text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// Two or three significant digits: "4.25", "42.5", "425".
std::string ThreeDigits(double value)
{
    char text[32];
    const char* format = value < 10 ? "%.2f" : value < 100 ? "%.1f" : "%.0f";
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// A byte that begins a character, not one that continues it.
bool BeginsCharacter(unsigned char byte)
{
    // UTF-8 continuation bytes have the form 10xxxxxx: in "é" (C3 A9) the first byte begins the
    // character and the second continues it.
    return (byte & 0xC0) != 0x80;
}

// The byte offsets at which the characters of `text` begin, and its end.
std::vector<std::size_t> CharacterStarts(const std::string& text)
{
    std::vector<std::size_t> starts;
    // Broken UTF-8 still gets offsets: a stray continuation byte at the front begins a character,
    // and a run of them is split every four bytes, the longest a character can be. "aé" gives 0
    // and 1, then the end, 3.
    for (std::size_t at = 0; at < text.size(); ++at)
        if (BeginsCharacter(static_cast<unsigned char>(text[at])) || starts.empty() ||
            at - starts.back() >= 4)
            starts.push_back(at);
    starts.push_back(text.size());
    return starts;
}

} // namespace

std::string RateText(double perSecond, TProgressUnit unit)
{
    // Written as a negation so that NaN, which fails every comparison, is turned away along with
    // negative rates.
    if (!(perSecond >= 0) || std::isinf(perSecond)) return "";
    switch (unit) {
    case TProgressUnit::Bytes:
        return ThreeDigits(perSecond / 1048576.0) + " MiB/s";
    case TProgressUnit::Pixels: {
        static const char* const prefixes[] = {"", "k", "M", "G", "T"};
        int prefix = 0;
        // The limit is 999.5 because "%.0f" would round anything above it to "1000": 999.7 becomes
        // "1.00 k" instead.
        while (perSecond >= 999.5 && prefix < 4) {
            perSecond /= 1000;
            ++prefix;
        }
        return (prefix == 0 ? std::to_string(std::llround(perSecond)) : ThreeDigits(perSecond)) + " " +
               prefixes[prefix] + "px/s";
    }
    case TProgressUnit::Rows:
        return (perSecond < 10 ? ThreeDigits(perSecond) : std::to_string(std::llround(perSecond))) + " rows/s";
    case TProgressUnit::Steps:
        break;
    }
    return "";
}

std::string DurationText(double seconds)
{
    const auto whole = std::int64_t(std::ceil(std::max(seconds, 0.0)));
    // 7500 seconds give 2 hours, 5 minutes and 0 seconds: "2:05:00".
    const std::int64_t hours = whole / 3600, minutes = whole / 60 % 60, rest = whole % 60;
    char text[48];
    if (hours > 0)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(hours),
                      static_cast<long long>(minutes), static_cast<long long>(rest));
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(minutes), static_cast<long long>(rest));
    return text;
}

std::string ElapsedText(double seconds)
{
    // From 59.95 on, one decimal would read "60.0 s". Rounding to the nearest second first keeps
    // DurationText from rounding up: 61.4 s gives "1:01", not "1:02".
    if (seconds >= 59.95) return DurationText(std::floor(seconds + 0.5));
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", std::max(seconds, 0.0));
    return text;
}

std::string StatusWithoutCountdown(const std::string& status)
{
    // The 3 keeps the dots and drops the rest from the blank on.
    const std::size_t dots = status.find("... (");
    return dots == std::string::npos ? status : status.substr(0, dots + 3);
}

std::string ShownFileName(const std::string& path)
{
    // A path that ends in a slash is shown whole, as the part after it would be empty.
    const std::size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos || slash + 1 == path.size() ? path : path.substr(slash + 1);
    // The cast matters: where char is signed, the bytes of a UTF-8 letter are negative and would
    // all become "?".
    for (char& byte : name)
        if (static_cast<unsigned char>(byte) < 0x20 || byte == 0x7F) byte = '?';
    return name;
}

std::size_t ColumnsOf(const std::string& text)
{
    // The list also holds the end of the text, hence the one less; an empty text gives 0.
    return CharacterStarts(text).size() - 1;
}

std::string ShortenToColumns(const std::string& text, std::size_t columns)
{
    const std::vector<std::size_t> starts = CharacterStarts(text);
    const std::size_t characters = starts.size() - 1;
    if (characters <= columns) return text;
    if (columns == 0) return "";
    if (columns == 1) return "…";
    // The end keeps a little more than the start: it holds the extension.
    const std::size_t kept = columns - 1;
    // "holiday-scan.tif" in 10 columns keeps 9 characters, 4 in front and 5 behind: "holi…n.tif".
    const std::size_t head = kept / 2, tail = kept - head;
    return text.substr(0, starts[head]) + "…" + text.substr(starts[characters - tail]);
}

std::string CutToColumns(const std::string& text, std::size_t columns)
{
    const std::vector<std::size_t> starts = CharacterStarts(text);
    if (starts.size() - 1 <= columns) return text;
    if (columns == 0) return "";
    // The mark takes the last column: "Converting..." in 8 columns becomes "Convert…".
    return text.substr(0, starts[columns - 1]) + "…";
}
