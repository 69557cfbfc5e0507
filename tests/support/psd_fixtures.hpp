#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Photoshop files written by python3-psd-tools (support/psd_fixture.py), a
// writer independent of Tessaran. Each call runs the writer once, however
// many files it writes.

struct TPsdFixture {
    std::string Kind;  // a case of the script, or "raw" (see WritePsdsFromRaw)
    std::uint32_t Bits = 8;
    std::uint32_t Version = 1;  // 1 PSD, 2 PSB
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    std::string Path;
};

// Writes the files; returns for each the picture it should give in the RAW
// layout, or nothing for a file meant to be refused.
std::vector<std::vector<std::uint8_t>> WritePsdFixtures(const std::vector<TPsdFixture>& fixtures);

std::vector<std::uint8_t> WritePsdFixture(const std::string& kind, std::uint32_t bits, std::uint32_t version,
                                          std::uint32_t width, std::uint32_t height, const std::string& psdPath);

// Writes each RAW image (same order as `fixtures`) as the merged image of a
// Photoshop file without layers, as the tiling's Photoshop tiles are; or,
// where Kind is "raw-alpha" or "raw-alpha-zip", an RGBA one as a transparent
// document of one layer (psd_fixture.py).
void WritePsdsFromRaw(const std::vector<TPsdFixture>& fixtures, const std::vector<std::vector<std::uint8_t>>& raws);

void WritePsdFromRaw(const std::vector<std::uint8_t>& raw, std::uint32_t bits, std::uint32_t version,
                     std::uint32_t width, std::uint32_t height, const std::string& psdPath);
