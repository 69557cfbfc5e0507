/*
 * Checks that UTF-16 text becomes valid UTF-8 even when surrogates are unpaired. Decode lays the
 * units out as big-endian bytes and reads them back through a cursor over memory; each lone
 * surrogate must come out as U+FFFD, the bytes EF BF BD.
 */
#include "psd/psd_unicode.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The UTF-8 text of `units` as a layer name stores them.
std::string Decode(const std::vector<std::uint16_t>& units)
{
    std::vector<std::uint8_t> bytes;
    for (const std::uint16_t unit : units) {
        bytes.push_back(std::uint8_t(unit >> 8));
        bytes.push_back(std::uint8_t(unit));
    }
    TPsdMemorySource source(bytes, "name.psd");
    TPsdCursor cursor(source, 0, bytes.size());
    // The length is passed in units, half the number of bytes.
    return Utf8FromUtf16(cursor, std::uint32_t(units.size()));
}

} // namespace

TEST(Utf8FromUtf16, GivesValidUtf8WhateverTheUnits)
{
    struct TCase {
        const char* What;
        std::vector<std::uint16_t> Units;
        std::string Text;
    };
    // With two high units only the first is replaced: the second must still pair with 0xDE00.
    const TCase cases[] = {
        {"plain and accented", {'L', 0xE9, 'v', 'e', 'l'}, "L\xC3\xA9vel"},
        {"a pair", {'a', 0xD83D, 0xDE00, 'b'}, "a\xF0\x9F\x98\x80" "b"},
        {"a high unit before a letter", {'a', 0xD83D, 'b'}, "a\xEF\xBF\xBD" "b"},
        {"a high unit at the end", {'a', 0xD83D}, "a\xEF\xBF\xBD"},
        {"a low unit alone", {0xDE00, 'x'}, "\xEF\xBF\xBD" "x"},
        {"two high units", {0xD83D, 0xD83D, 0xDE00}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        {"ends at a zero", {'a', 0, 'b'}, "a"},
    };
    for (const TCase& c : cases) EXPECT_EQ(Decode(c.Units), c.Text) << c.What;
}
