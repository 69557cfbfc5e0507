/*
 * Decodes big-endian UTF-16 from a cursor into UTF-8, joining surrogate pairs and replacing lone
 * halves. Decoding ends at a zero, at the unit count or when fewer than two bytes remain.
 */
#include "psd/psd_unicode.hpp"

namespace {

constexpr std::uint32_t Replacement = 0xFFFD;

bool IsHighSurrogate(std::uint32_t unit) { return unit >= 0xD800 && unit < 0xDC00; }
bool IsLowSurrogate(std::uint32_t unit) { return unit >= 0xDC00 && unit < 0xE000; }

void AppendUtf8(std::string& text, std::uint32_t c)
{
    if (c < 0x80) {
        text += char(c);
    } else if (c < 0x800) {
        // U+00E9 becomes C3 A9: the top bits go into the lead byte, the low six into the next.
        text += char(0xC0 | c >> 6);
        text += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        text += char(0xE0 | c >> 12);
        text += char(0x80 | (c >> 6 & 0x3F));
        text += char(0x80 | (c & 0x3F));
    } else {
        text += char(0xF0 | c >> 18);
        text += char(0x80 | (c >> 12 & 0x3F));
        text += char(0x80 | (c >> 6 & 0x3F));
        text += char(0x80 | (c & 0x3F));
    }
}

} // namespace

std::string Utf8FromUtf16(TPsdCursor& data, std::uint32_t units)
{
    std::string text;
    for (std::uint32_t i = 0; i < units && data.Remaining() >= 2; ++i) {
        std::uint32_t c = data.U16();
        if (IsHighSurrogate(c)) {
            const bool lowFollows = i + 1 < units && data.Remaining() >= 2;
            const std::uint64_t next = data.Position();
            const std::uint32_t low = lowFollows ? data.U16() : 0;
            if (IsLowSurrogate(low)) {
                ++i;
                // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            } else {
                if (lowFollows) data.Seek(next);  // that unit stands on its own
                c = Replacement;
            }
        } else if (IsLowSurrogate(c)) {
            c = Replacement;
        }
        // The cursor stays just after the zero, not after all `units`, so a caller must move past
        // the rest itself.
        if (c == 0) break;
        AppendUtf8(text, c);
    }
    return text;
}
