/*
 * Turns file names and other texts of any bytes into forms that can stand in a URL, in HTML or in
 * a JavaScript string. IsUtf8, Utf8Text, HtmlText and JsString walk the text through
 * NextCodePoint, which moves the position on by at least one byte per call, so their loops need no
 * step of their own and end on any input. UrlOfPath instead works byte by byte, since a file
 * name's exact bytes must survive even when they are not UTF-8.
 */
#include "pyramid/web_text.hpp"

#include <cstdint>

namespace {

constexpr char32_t ReplacementCharacter = 0xFFFD;

// The code point starting at text[at], advancing `at` past it. A byte that
// does not start a well-formed UTF-8 sequence (overlong forms, surrogates
// and values above U+10FFFF included) gives U+FFFD and is skipped alone.
char32_t NextCodePoint(const std::string& text, std::size_t& at)
{
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t first = byte(at);
    if (first < 0x80) {
        ++at;
        return first;
    }
    std::size_t length = 0;
    char32_t code = 0;
    // The least code point that needs this length. A smaller result is an overlong form: C0 AF
    // decodes to 0x2F, below 0x80, and is refused.
    char32_t smallest = 0;
    if ((first & 0xE0) == 0xC0) {
        length = 2, code = first & 0x1F, smallest = 0x80;
    } else if ((first & 0xF0) == 0xE0) {
        length = 3, code = first & 0x0F, smallest = 0x800;
    } else if ((first & 0xF8) == 0xF0) {
        length = 4, code = first & 0x07, smallest = 0x10000;
    } else {
        // A continuation byte with no lead before it (80 to BF), or F8 and above, which start
        // nothing in UTF-8.
        ++at;
        return ReplacementCharacter;
    }
    // A sequence cut off by the end of the text; tested before the loop so that byte(at + i) stays
    // within the text.
    if (at + length > text.size()) {
        ++at;
        return ReplacementCharacter;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            // Only the lead byte is skipped, so the byte that broke the sequence is read again as
            // a start: E2 41 gives U+FFFD, then "A".
            ++at;
            return ReplacementCharacter;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro
        // sign.
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        ++at;
        return ReplacementCharacter;
    }
    at += length;
    return code;
}

// The reverse of NextCodePoint, and relies on its range: `code` is not checked here for surrogates
// or values above U+10FFFF.
void AppendUtf8(std::string& out, char32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// "\uXXXX" for a UTF-16 code unit.
void AppendUnicodeEscape(std::string& out, unsigned unit)
{
    static const char Hex[] = "0123456789ABCDEF";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += Hex[(unit >> shift) & 0x0F];
}

} // namespace

bool IsUtf8(const std::string& text)
{
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = at;
        // U+FFFD itself takes three bytes: a single byte skipped is a fault.
        if (NextCodePoint(text, at) == ReplacementCharacter && at - start == 1) return false;
    }
    return true;
}

std::string Utf8Text(const std::string& text)
{
    std::string utf8;
    // Well-formed text comes back byte for byte; each bad byte grows to the three bytes of U+FFFD.
    for (std::size_t at = 0; at < text.size();) AppendUtf8(utf8, NextCodePoint(text, at));
    return utf8;
}

std::string UrlOfPath(const std::string& path)
{
    static const char Hex[] = "0123456789ABCDEF";
    std::string url;
    for (const char c : path) {
        // Unsigned, because a plain char may be negative and would then index Hex out of range. A
        // space becomes "%20", and the two bytes C3 A9 become "%C3%A9".
        const auto byte = static_cast<std::uint8_t>(c);
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                           byte == '~' || byte == '/';
        if (plain) {
            url += c;
        } else {
            url += '%';
            url += Hex[byte >> 4];
            url += Hex[byte & 0x0F];
        }
    }
    return url;
}

std::string HtmlText(const std::string& text)
{
    std::string html;
    for (std::size_t at = 0; at < text.size();) {
        const char32_t code = NextCodePoint(text, at);
        switch (code) {
        case '&': html += "&amp;"; break;
        case '<': html += "&lt;"; break;
        case '>': html += "&gt;"; break;
        case '"': html += "&quot;"; break;
        case '\'': html += "&#39;"; break;
        default: AppendUtf8(html, code);
        }
    }
    return html;
}

std::string JsString(const std::string& text)
{
    std::string js = "\"";
    for (std::size_t at = 0; at < text.size();) {
        const char32_t code = NextCodePoint(text, at);
        if (code == '"' || code == '\\') {
            js += '\\';
            js += static_cast<char>(code);
        } else if (code >= 0x20 && code < 0x7F && code != '<' && code != '>' && code != '&') {
            js += static_cast<char>(code);
        } else if (code < 0x10000) {
            // Control characters, DEL, '<', '>', '&' and everything from U+0080 to U+FFFF take one
            // escape.
            AppendUnicodeEscape(js, static_cast<unsigned>(code));
        } else {
            // Outside the Basic Multilingual Plane: a UTF-16 surrogate pair.
            const char32_t offset = code - 0x10000;
            AppendUnicodeEscape(js, 0xD800 + static_cast<unsigned>(offset >> 10));
            AppendUnicodeEscape(js, 0xDC00 + static_cast<unsigned>(offset & 0x3FF));
        }
    }
    return js + "\"";
}
