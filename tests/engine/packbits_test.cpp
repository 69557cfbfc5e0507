#include "psd/packbits.hpp"

#include "simd_levels.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using TBytes = std::vector<std::uint8_t>;

TBytes Encode(const TBytes& input)
{
    TBytes output;
    // The output starts empty, so the count of bytes added must equal its whole size.
    const std::size_t added = PackBitsEncode(input, output);
    EXPECT_EQ(added, output.size());
    return output;
}

// The encoder's search for runs goes many bytes at a time, as wide as the
// level allows: each width is checked.
class PackBitsEncoding : public TAtEachSimdLevel {};

TEST(PackBits, EncodesRunsAndLiteralsAsPhotoshopReadsThem)
{
    struct TCase {
        const char* What;
        TBytes Input;
        TBytes Code;
    } const cases[] = {
        {"empty row", {}, {}},
        {"one byte", {7}, {0, 7}},
        {"two equal bytes stay literal", {5, 5}, {1, 5, 5}},
        {"three equal bytes are a run", {9, 9, 9}, {254, 9}},
        {"literal then run", {1, 2, 4, 4, 4, 4}, {1, 1, 2, 253, 4}},
        {"run then literal", {0, 0, 0, 1}, {254, 0, 0, 1}},
        {"three equal bytes inside a literal stay literal", {1, 2, 3, 3, 3, 4}, {5, 1, 2, 3, 3, 3, 4}},
        {"four equal bytes end a literal", {1, 2, 3, 3, 3, 3, 4}, {1, 1, 2, 253, 3, 0, 4}},
        {"three equal bytes after a repeat are one", {7, 7, 7, 7, 5, 5, 5, 9}, {253, 7, 254, 5, 0, 9}},
    };
    for (const TCase& c : cases) EXPECT_EQ(Encode(c.Input), c.Code) << c.What;
}

TEST_P(PackBitsEncoding, LongRunsAndLiteralsAreSplitAt128Bytes)
{
    const TBytes run(300, 0xAB);
    EXPECT_EQ(Encode(run), (TBytes{129, 0xAB, 129, 0xAB, 213, 0xAB}));  // 128 + 128 + 44

    TBytes literal(130);
    for (std::size_t i = 0; i < literal.size(); ++i) literal[i] = static_cast<std::uint8_t>(i);
    const TBytes code = Encode(literal);
    // The 130 bytes split into 128 and 2, each with its own header, so the second header sits at
    // index 1 + 128 = 129 and holds 2 - 1.
    ASSERT_EQ(code.size(), 1 + 128 + 1 + 2);
    EXPECT_EQ(code[0], 127);
    EXPECT_EQ(code[129], 1);
}

TEST_P(PackBitsEncoding, RandomRowsComeBackUnchangedAndWithinTheBound)
{
    std::mt19937 random(1234);
    for (int round = 0; round < 500; ++round) {
        TBytes row(random() % 2000);
        // Few distinct values, so runs of every length occur.
        const unsigned spread = 1 + random() % 4;
        for (auto& b : row) b = static_cast<std::uint8_t>(random() % spread);
        const TBytes code = Encode(row);
        EXPECT_LE(code.size(), PackBitsBound(row.size()));
        // Row values stay below 4, so a byte the decoder leaves unwritten shows as 0xEE.
        TBytes decoded(row.size(), 0xEE);
        ASSERT_TRUE(PackBitsDecode(code, decoded)) << "round " << round;
        ASSERT_EQ(decoded, row) << "round " << round;
    }
}

TEST(PackBits, DecodingSkipsTheNoOpHeaderAndIgnoresTrailingBytes)
{
    TBytes out(4);
    // 128 is skipped, 1 copies 7 and 8, 255 repeats 3 twice; the row is then full and both 99s are
    // left over.
    EXPECT_TRUE(PackBitsDecode(TBytes{128, 1, 7, 8, 255, 3, 99, 99}, out));
    EXPECT_EQ(out, (TBytes{7, 8, 3, 3}));
}

TEST(PackBits, CorruptCodesAreRefused)
{
    struct TCase {
        const char* What;
        TBytes Code;
    } const cases[] = {
        {"ends before the row is full", {1, 5, 5}},
        {"literal runs past the input", {3, 1, 2}},
        {"literal passes the row's end", {4, 1, 2, 3, 4, 5}},
        {"repeat passes the row's end", {251, 0}},
        {"repeat without its byte", {1, 1, 1, 254}},
        {"nothing at all", {}},
    };
    for (const TCase& c : cases) {
        // For a row of four, header 4 brings five literals and 251 six copies, while {1, 5, 5}
        // fills only two.
        TBytes out(4);
        EXPECT_FALSE(PackBitsDecode(c.Code, out)) << c.What;
    }
}

// The code, byte by byte: where a header is due, the longest run of three
// or more; otherwise literal bytes up to the next run of four or 128 bytes.
TBytes EncodeByteByByte(const TBytes& input)
{
    TBytes code;
    std::size_t i = 0;
    const auto runAt = [&](std::size_t at) {
        std::size_t run = 1;
        while (at + run < input.size() && run < 128 && input[at + run] == input[at]) ++run;
        return run;
    };
    while (i < input.size()) {
        if (const std::size_t run = runAt(i); run >= 3) {
            code.push_back(std::uint8_t(257 - run));
            code.push_back(input[i]);
            i += run;
            continue;
        }
        std::size_t literal = 1;
        while (literal < 128 && i + literal < input.size() && runAt(i + literal) < 4) ++literal;
        code.push_back(std::uint8_t(literal - 1));
        code.insert(code.end(), input.begin() + std::ptrdiff_t(i), input.begin() + std::ptrdiff_t(i + literal));
        i += literal;
    }
    return code;
}

TEST_P(PackBitsEncoding, RunsAreFoundAnywhereInsideLongLiterals)
{
    // Noise with a run of three or four equal bytes placed at every offset
    // from a row's start and end, and in pairs close together.
    std::mt19937 random(99);
    for (std::size_t size : {1, 2, 3, 9, 10, 11, 17, 64, 129, 300}) {
        for (std::size_t at = 0; at < size; ++at)
            for (std::size_t length : {3, 4}) {
                TBytes row(size);
                for (auto& b : row) b = static_cast<std::uint8_t>(random());
                // Near the row's end the run is clipped, and one or two bytes left of it may have
                // to stay literal.
                for (std::size_t k = at; k < std::min(size, at + length); ++k) row[k] = 0x5A;
                if (at + 9 < size) row[at + 7] = row[at + 8] = row[at + 9] = 0x33;
                ASSERT_EQ(Encode(row), EncodeByteByByte(row)) << "size " << size << ", run at " << at;
            }
    }
}

// Rows of every length to 300 and some long ones, of several kinds: each
// level's code is the plain loop's and the byte-by-byte one, nothing is
// written past the room it has, and it decodes to the row.
TEST_P(PackBitsEncoding, EveryLengthGivesThePlainLoopsCode)
{
    std::mt19937 random(2027);
    const auto makeRow = [&](std::size_t size, int kind) {
        TBytes row(size);
        auto value = static_cast<std::uint8_t>(random());
        for (std::size_t i = 0; i < size; ++i) {
            switch (kind) {
            case 0: row[i] = static_cast<std::uint8_t>(random()); break;  // noise
            case 1: row[i] = static_cast<std::uint8_t>(random() % 3); break;  // runs of every length
            case 2:  // a photograph's slow change and grain: a short run now and then
                value = static_cast<std::uint8_t>(value + int(random() % 5) - 2);
                row[i] = value;
                break;
            case 3:  // runs of a few to a few hundred bytes, across windows and the 128-byte limit
                if (random() % 61 == 0) value = static_cast<std::uint8_t>(random());
                row[i] = value;
                break;
            default: row[i] = 0x77;  // one run
            }
        }
        return row;
    };
    const auto check = [&](const TBytes& row, const char* what) {
        SCOPED_TRACE(std::string(what) + ", " + std::to_string(row.size()) + " bytes");
        TBytes plain;
        {
            const TSimdLevelCap cap(TSimdLevel::Plain);
            plain = Encode(row);
        }
        // Room for the bound and a guard behind it that must stay untouched.
        TBytes room(PackBitsBound(row.size()) + 64, 0xCD);
        const std::size_t size = PackBitsEncode(row, room.data());
        ASSERT_EQ(TBytes(room.begin(), room.begin() + std::ptrdiff_t(size)), plain);
        const auto guard = room.begin() + std::ptrdiff_t(PackBitsBound(row.size()));
        ASSERT_TRUE(std::all_of(guard, room.end(), [](std::uint8_t b) { return b == 0xCD; }));
        if (row.size() <= 4096) {
            ASSERT_EQ(plain, EncodeByteByByte(row));
        }
        TBytes decoded(row.size(), 0xEE);
        ASSERT_TRUE(PackBitsDecode(plain, decoded));
        ASSERT_EQ(decoded, row);
    };
    const char* const kinds[] = {"noise", "three values", "photograph", "long runs", "one run"};
    for (int kind = 0; kind < 5; ++kind) {
        for (std::size_t size = 0; size <= 300; ++size) check(makeRow(size, kind), kinds[kind]);
        for (std::size_t size : {4095, 65536 + 17, 200000}) check(makeRow(size, kind), kinds[kind]);
    }
}

// Rows of named shapes, each at several lengths and places: the code is the
// byte-by-byte one, fits the bound and decodes to the row.
TEST_P(PackBitsEncoding, RowsOfEveryShapeComeBackThroughTheDecoder)
{
    std::mt19937 random(31);
    const auto noise = [&](std::size_t size) {
        TBytes row(size);
        // Neighbours always differ, so only the runs placed below are runs.
        for (std::size_t i = 0; i < size; ++i)
            row[i] = static_cast<std::uint8_t>(i == 0 ? random() : row[i - 1] + 1 + random() % 200);
        return row;
    };
    // Noise with `length` equal bytes from `at`.
    const auto runIn = [&](std::size_t size, std::size_t at, std::size_t length) {
        TBytes row = noise(size);
        for (std::size_t k = at; k < std::min(size, at + length); ++k) row[k] = 0x42;
        if (at + length < size && row[at + length] == 0x42) row[at + length] = 0x43;
        if (at > 0 && row[at - 1] == 0x42) row[at - 1] = 0x41;
        return row;
    };
    struct TCase {
        std::string What;
        TBytes Row;
    };
    std::vector<TCase> cases;
    for (std::size_t size : {1, 2, 3, 4, 5, 63, 64, 65, 127, 128, 129, 130, 255, 256, 257, 1000, 30000}) {
        cases.push_back({"all equal", TBytes(size, 0x99)});
        TBytes alternating(size);
        for (std::size_t i = 0; i < size; ++i) alternating[i] = i % 2 == 0 ? 0x10 : 0xF0;
        cases.push_back({"alternating", alternating});
        TBytes pairs(size);
        for (std::size_t i = 0; i < size; ++i) pairs[i] = static_cast<std::uint8_t>(i / 2);
        cases.push_back({"runs of 2", pairs});
        TBytes threes(size);
        for (std::size_t i = 0; i < size; ++i) threes[i] = static_cast<std::uint8_t>(i / 3);
        cases.push_back({"runs of 3", threes});
        cases.push_back({"noise", noise(size)});
    }
    for (std::size_t length : {2, 3, 4, 5, 63, 64, 65, 127, 128, 129, 130, 131, 256, 257, 259})
        for (std::size_t at : {0, 1, 61, 62, 63, 64, 126, 127, 128, 129, 200, 255, 256}) {
            cases.push_back({"run of " + std::to_string(length) + " at " + std::to_string(at), runIn(700, at, length)});
            cases.push_back({"row ending in a run of " + std::to_string(length) + " after a literal of " +
                                 std::to_string(at),
                             runIn(at + length, at, length)});
        }
    // A run of three where a header is due anyway: after 128 literal bytes,
    // after a repeat, after a repeat cut at 128.
    for (std::size_t literal : {127, 128, 129, 256}) {
        TBytes row = runIn(literal + 40, literal, 3);
        cases.push_back({"run of 3 after a literal of " + std::to_string(literal), row});
    }
    {
        TBytes row = runIn(300, 50, 4);
        row[54] = row[55] = row[56] = 0x07;
        cases.push_back({"run of 3 after a run of 4", row});
        cases.push_back({"run of 131 after noise", runIn(400, 100, 131)});
    }
    // 16-bit planes as Photoshop keeps them, high byte first: a smooth slope,
    // flat samples (equal pairs of bytes, never a run), and zeros.
    for (std::size_t samples : {1, 33, 500, 4000}) {
        TBytes slope(2 * samples), flat(2 * samples), zeros(2 * samples, 0);
        for (std::size_t i = 0; i < samples; ++i) {
            const auto value = static_cast<std::uint16_t>(20000 + 3 * i + random() % 2);
            slope[2 * i] = std::uint8_t(value >> 8);
            slope[2 * i + 1] = std::uint8_t(value);
            flat[2 * i] = 0x12;
            flat[2 * i + 1] = 0x34;
        }
        cases.push_back({"16-bit slope of " + std::to_string(samples), slope});
        cases.push_back({"16-bit flat of " + std::to_string(samples), flat});
        cases.push_back({"16-bit zeros of " + std::to_string(samples), zeros});
    }
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What + ", " + std::to_string(c.Row.size()) + " bytes");
        TBytes room(PackBitsBound(c.Row.size()) + 64, 0xCD);
        const std::size_t size = PackBitsEncode(c.Row, room.data());
        const TBytes code(room.begin(), room.begin() + std::ptrdiff_t(size));
        ASSERT_EQ(code, EncodeByteByByte(c.Row));
        ASSERT_LE(size, PackBitsBound(c.Row.size()));
        TBytes decoded(c.Row.size(), 0xEE);
        ASSERT_TRUE(PackBitsDecode(code, decoded));
        ASSERT_EQ(decoded, c.Row);
    }
}

RUN_AT_EACH_SIMD_LEVEL(PackBitsEncoding);

} // namespace
