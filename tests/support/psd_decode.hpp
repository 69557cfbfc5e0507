#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A Photoshop file as psd-tools (an independent reader) decodes it.
struct TDecodedPsd {
    // "PSD 7x5 16-bit RGB 3 channels RLE 72x72 ppi real-merged=1 layers=0",
    // then a line "problem: ..." for each warning or inconsistency found.
    std::string Description;
    // The merged image as interleaved RGB, 16-bit samples little-endian;
    // RGBA as stored (colour matted over white) when psd-tools finds the
    // picture's transparency, and the description says so.
    std::vector<std::uint8_t> Samples;
    // With transparency, the first layer's RGBA samples as psd-tools reads
    // them (16-bit ones little-endian); empty without.
    std::vector<std::uint8_t> LayerSamples;
};

TDecodedPsd DecodeWithPsdTools(const std::string& path);

// The description of a file the program writes for an image of that size.
std::string ExpectedPsdDescription(std::uint32_t width, std::uint32_t height, std::uint32_t bits, bool rle);
