/*
 * Pins down the exact bytes, returned sizes and write limits of the pixel conversions, and the
 * names built for raw images. The KroToRaw tests run once per SIMD level, and each must give the
 * same result. They go from hand-written pixels to pattern images compared with ExpectedRaw, with
 * 0xEE guard bytes behind the output to reveal a write past the end. The name and RGBA tests are
 * plain ones that run once.
 */
#include "kro/raw_layout.hpp"
#include "output/output_names.hpp"

#include "simd_levels.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

namespace {

// KroToRawPixels has a fast path: the tests run at each level.
class KroToRaw : public TAtEachSimdLevel {};

} // namespace

TEST_P(KroToRaw, DropsTheFourthSampleAndSwaps16BitBytes)
{
    const std::vector<std::uint8_t> kro8{0x10, 0x20, 0x30, 0x40};
    std::vector<std::uint8_t> raw(3);
    EXPECT_EQ(KroToRawPixels(kro8.data(), 1, 8, raw.data()), 3u);
    EXPECT_EQ(raw, (std::vector<std::uint8_t>{0x10, 0x20, 0x30}));

    // At 16 bits a sample is two bytes, so the pair 1, 2 comes out as 2, 1, and the fourth sample,
    // 7, 8, is dropped: 8 bytes in, 6 out.
    const std::vector<std::uint8_t> kro16{1, 2, 3, 4, 5, 6, 7, 8};
    raw.assign(6, 0);
    EXPECT_EQ(KroToRawPixels(kro16.data(), 1, 16, raw.data()), 6u);
    EXPECT_EQ(raw, (std::vector<std::uint8_t>{2, 1, 4, 3, 6, 5}));
}

TEST_P(KroToRaw, MatchesTheReferenceOnManyPixels)
{
    for (std::uint32_t bits : {8u, 16u}) {
        const auto kro = PatternPixels(37, 5, bits);
        const std::size_t pixels = 37 * 5;
        // One guard byte follows the pixels; it is checked and then popped, so that the sizes
        // match in the comparison.
        std::vector<std::uint8_t> raw(pixels * RawPixelBytes(bits) + 1, 0xEE);
        KroToRawPixels(kro.data(), pixels, bits, raw.data());
        EXPECT_EQ(raw.back(), 0xEE) << "wrote past the end at " << bits << " bits";
        raw.pop_back();
        EXPECT_EQ(FirstDifference(raw, ExpectedRaw(kro, bits)), "") << bits << " bits";
    }
}

TEST_P(KroToRaw, EveryPixelCountEndsExactlyAtTheLastRawByte)
{
    // The fast path works on groups of pixels and leaves the rest to a plain
    // loop: every count around the group sizes must give the same bytes and
    // write nothing past them.
    for (std::uint32_t bits : {8u, 16u}) {
        const auto kro = PatternPixels(70, 1, bits);
        for (std::size_t pixels = 0; pixels <= 70; ++pixels) {
            // An exact-size copy, so the input ends where the last counted pixel does.
            const std::vector<std::uint8_t> part(kro.begin(), kro.begin() + pixels * KroPixelBytes(bits));
            // Three pixels at 16 bits give 18 raw bytes plus 32 guards; zero pixels leave only the
            // guards, and the call must return 0.
            std::vector<std::uint8_t> raw(pixels * RawPixelBytes(bits) + 32, 0xEE);
            EXPECT_EQ(KroToRawPixels(part.data(), pixels, bits, raw.data()), pixels * RawPixelBytes(bits));
            const std::vector<std::uint8_t> spill(raw.end() - 32, raw.end());
            EXPECT_EQ(spill, std::vector<std::uint8_t>(32, 0xEE)) << pixels << " pixels at " << bits << " bits";
            raw.resize(raw.size() - 32);
            EXPECT_EQ(FirstDifference(raw, ExpectedRaw(part, bits)), "") << pixels << " pixels at " << bits << " bits";
        }
    }
}

RUN_AT_EACH_SIMD_LEVEL(KroToRaw);

TEST(RawImageName, FollowsTheNameRule)
{
    EXPECT_EQ(RawImageName("/data/pano/city.kro", 20000, 15000), "/data/pano/city_20000X15000.raw");
    // The last four characters go whether or not they are an extension: "image" becomes "i". A
    // shorter name such as "ab" is used up, but the cut stops at the directory's slash.
    EXPECT_EQ(RawImageName("/data/image", 4, 3), "/data/i_4X3.raw");
    EXPECT_EQ(RawImageName("/data/ab", 4, 3), "/data/_4X3.raw");
    EXPECT_EQ(RawImageName("rel.KRO", 70000, 3), "rel_70000X3.raw");
    EXPECT_EQ(KroNameStem("C:\\scans\\a.kro"), "C:\\scans\\a");
}

TEST(KroToRgba, KeepsAllFourSamplesAndSwaps16BitBytesWritingNothingPast)
{
    struct Case {
        std::uint32_t Bits;
        std::vector<std::uint8_t> Kro, Rgba;
    };
    const Case cases[] = {
        {8, {10, 20, 30, 40, 50, 60, 70, 80}, {10, 20, 30, 40, 50, 60, 70, 80}},
        {16, {1, 2, 3, 4, 5, 6, 7, 8}, {2, 1, 4, 3, 6, 5, 8, 7}},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> out(c.Rgba.size() + 4, 0xEE);
        // The pixel count comes from the input size: 8 bytes are two pixels at 8 bits but one at
        // 16.
        EXPECT_EQ(KroToRgbaPixels(c.Kro.data(), c.Kro.size() / KroPixelBytes(c.Bits), c.Bits, out.data()),
                  c.Rgba.size());
        EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + std::ptrdiff_t(c.Rgba.size())), c.Rgba);
        EXPECT_EQ(std::vector<std::uint8_t>(out.end() - 4, out.end()), std::vector<std::uint8_t>(4, 0xEE)) << c.Bits;
    }
}
