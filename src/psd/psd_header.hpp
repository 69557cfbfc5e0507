#pragma once

#include "core/icc_profile.hpp"
#include "psd/psd_source.hpp"

#include <cstdint>
#include <optional>
#include <string>

// The file header and where the sections after it start.
struct TPsdHeader {
    bool LargeDocument = false;  // version 2 (PSB): 8-byte lengths, 4-byte RLE row counts
    std::uint32_t Channels = 0;
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    std::uint32_t Bits = 0;      // 8 or 16 once accepted
    // Whether the version-info resource says the merged image is real;
    // nothing when the file has no such resource.
    std::optional<bool> MergedImageIsReal;
    // The ICC profile resource (1039): where its bytes are, 0 bytes when
    // the file has none.
    std::uint64_t IccProfileStart = 0;
    std::uint32_t IccProfileBytes = 0;
    std::uint64_t LayerSectionStart = 0;  // the layer-and-mask section's length field
    std::uint64_t MergedImageStart = 0;   // the merged image's compression field

    std::uint32_t BytesPerSample() const { return Bits / 8; }
    // Bytes of one length field in the layer sections: 4, or 8 in PSB.
    std::size_t LengthBytes() const { return LargeDocument ? 8 : 4; }
};

// Reads and checks the header, the colour-mode data and the image resources
// of `source`. Refuses (TPsdError, naming the file and what to do) anything
// but an RGB file of 8 or 16 bits within the format's size limits.
TPsdHeader ReadPsdHeader(TPsdSource& source);

// The ICC profile `header` found in `source`; null when there is none, or
// when it fails the check or is larger than any real one (it is not passed
// on broken).
TIccProfileRef ReadPsdIccProfile(TPsdSource& source, const TPsdHeader& header);

// "Grayscale", "CMYK", ... for a header's colour-mode number; "" for a
// number no Photoshop mode has.
std::string PsdColourModeName(std::uint16_t mode);
