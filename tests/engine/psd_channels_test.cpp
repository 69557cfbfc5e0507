#include "psd/psd_channels.hpp"

#include "simd_levels.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using TBytes = std::vector<std::uint8_t>;

// Channel `channel` of `raw` as Photoshop stores it, worked out byte by byte.
TBytes ExpectedPlane(const TBytes& raw, std::size_t pixels, std::size_t sampleBytes, std::uint32_t channel)
{
    TBytes plane;
    for (std::size_t x = 0; x < pixels; ++x) {
        const std::uint8_t* sample = &raw[(x * 3 + channel) * sampleBytes];
        if (sampleBytes == 2) plane.push_back(sample[1]);  // big-endian: high byte first
        plane.push_back(sample[0]);
    }
    return plane;
}

class PsdChannels : public TAtEachSimdLevel {};

} // namespace

TEST_P(PsdChannels, EverySampleLandsInItsPlaceBothWaysAtEveryRowLength)
{
    // Rows of every length around the 16-, 32- and 64-byte steps of the fast
    // ways, up to two 64-byte steps of 8-bit samples and the rest; one byte
    // more at the end of every output, to see that nothing is written past
    // the row.
    std::mt19937 random(7);
    for (const std::uint32_t bits : {8u, 16u})
        for (std::size_t pixels = 0; pixels < 160; ++pixels) {
            SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(pixels) + " pixels");
            const std::size_t sampleBytes = bits / 8;
            TBytes raw(pixels * 3 * sampleBytes);
            for (auto& byte : raw) byte = static_cast<std::uint8_t>(random());

            TBytes planes[3];
            for (auto& plane : planes) plane.assign(pixels * sampleBytes + 1, 0xEE);
            std::uint8_t* const all[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
            ExtractChannels(raw.data(), pixels, bits, all);
            for (std::uint32_t channel = 0; channel < 3; ++channel) {
                TBytes expected = ExpectedPlane(raw, pixels, sampleBytes, channel);
                expected.push_back(0xEE);
                TBytes one(pixels * sampleBytes + 1, 0xEE);
                ExtractChannel(raw.data(), pixels, bits, channel, one.data());
                ASSERT_EQ(one, expected) << "channel " << channel << " alone";
                ASSERT_EQ(planes[channel], expected) << "channel " << channel << " with the others";
            }

            TBytes back(raw.size() + 1, 0xEE);
            const std::uint8_t* const stored[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
            InterleaveChannels(stored, pixels, bits, back.data());
            TBytes expected = raw;
            expected.push_back(0xEE);
            ASSERT_EQ(back, expected) << "interleaved again";
        }
}

RUN_AT_EACH_SIMD_LEVEL(PsdChannels);
