#pragma once

#include <cstddef>
#include <cstdint>

// Copies channel `channel` (0 red, 1 green, 2 blue) of `pixels` interleaved
// RGB pixels at `raw` (8 or 16 bits per sample, 16-bit samples little-endian)
// into `plane`, 16-bit samples turned big-endian: the layout of one row of a
// Photoshop channel.
void ExtractChannel(const std::uint8_t* raw, std::size_t pixels, std::uint32_t bits, std::uint32_t channel,
                    std::uint8_t* plane);

// The same for all three channels at once, into planes[0] (red), planes[1]
// and planes[2].
void ExtractChannels(const std::uint8_t* raw, std::size_t pixels, std::uint32_t bits, std::uint8_t* const planes[3]);

// The way back: one row of each channel, as Photoshop stores them
// (planes[0] red, planes[1] green, planes[2] blue; 16-bit samples
// big-endian), into `pixels` interleaved RGB pixels in the RAW layout.
void InterleaveChannels(const std::uint8_t* const planes[3], std::size_t pixels, std::uint32_t bits,
                        std::uint8_t* raw);
