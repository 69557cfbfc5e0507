// The sums an overview's pixels are the means of: each channel of a run of
// RAW pixels added up, whatever the run's length and however large its
// samples.
#include "preview/rgb_run_sums.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

TEST(RgbRunSums, AddEachChannelOfAnyRun)
{
    // Runs around the 16 (8-bit) and 8 (16-bit) pixels taken at once, and
    // long ones of the largest samples.
    const std::size_t lengths[] = {0, 1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 100, 65536 + 5};
    for (const std::size_t sampleBytes : {1u, 2u})
        for (const bool largest : {false, true})
            for (const std::size_t pixels : lengths) {
                SCOPED_TRACE(std::to_string(8 * sampleBytes) + " bits, " + std::to_string(pixels) + " pixels" +
                             (largest ? " of the largest samples" : ""));
                std::vector<std::uint8_t> samples(pixels * 3 * sampleBytes + 1);
                for (std::size_t i = 0; i < samples.size(); ++i)
                    samples[i] = largest ? 0xFF : std::uint8_t(i * 2654435761u >> 13);
                std::uint64_t expected[3] = {7, 8, 9};  // added to what is there
                for (std::size_t p = 0; p < pixels; ++p)
                    for (std::size_t c = 0; c < 3; ++c) {
                        const std::size_t at = (p * 3 + c) * sampleBytes;
                        expected[c] += sampleBytes == 1 ? samples[at] : samples[at] | samples[at + 1] << 8;
                    }
                // The byte after the run differs from the run's own, so a
                // sum that takes it in shows.
                samples.back() = 0x5A;
                std::uint64_t sums[3] = {7, 8, 9};
                if (sampleBytes == 1)
                    AddRgbRun8(samples.data(), pixels, sums);
                else
                    AddRgbRun16(samples.data(), pixels, sums);
                EXPECT_EQ(sums[0], expected[0]);
                EXPECT_EQ(sums[1], expected[1]);
                EXPECT_EQ(sums[2], expected[2]);
            }
}
