#include "psd/psd_channels.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

TEST(ExtractChannel, EverySampleOfEveryChannelLandsInItsPlaceOneByOneOrAllAtOnce)
{
    // Rows of every length around the 16-byte groups the fast path takes.
    std::mt19937 random(7);
    for (const std::uint32_t bits : {8u, 16u})
        for (std::size_t pixels = 0; pixels < 70; ++pixels) {
            const std::size_t sampleBytes = bits / 8;
            std::vector<std::uint8_t> raw(pixels * 3 * sampleBytes);
            for (auto& byte : raw) byte = static_cast<std::uint8_t>(random());
            // One byte more, to see that nothing is written past the row.
            std::vector<std::uint8_t> planes[3];
            for (auto& plane : planes) plane.assign(pixels * sampleBytes + 1, 0xEE);
            std::uint8_t* const all[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
            ExtractChannels(raw.data(), pixels, bits, all);
            for (std::uint32_t channel = 0; channel < 3; ++channel) {
                std::vector<std::uint8_t> plane(pixels * sampleBytes + 1, 0xEE);
                ExtractChannel(raw.data(), pixels, bits, channel, plane.data());
                std::vector<std::uint8_t> expected;
                for (std::size_t x = 0; x < pixels; ++x) {
                    const std::uint8_t* sample = &raw[(x * 3 + channel) * sampleBytes];
                    if (bits == 16) expected.push_back(sample[1]);  // big-endian: high byte first
                    expected.push_back(sample[0]);
                }
                expected.push_back(0xEE);
                ASSERT_EQ(plane, expected) << bits << " bits, " << pixels << " pixels, channel " << channel;
                ASSERT_EQ(planes[channel], expected) << "all at once: " << bits << " bits, " << pixels
                                                     << " pixels, channel " << channel;
            }
        }
}
