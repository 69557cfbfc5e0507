#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The picture psd-tools, an independent reader, gives for a Photoshop file
// (support/psd_reference.py): Mode "merged" (the merged image as stored) or
// "composed" (its layers composed onto white).
struct TPsdReferenceRequest {
    std::string Mode;
    std::string Path;
};

// One run of the script for all requests; the pictures in the RAW layout,
// in the order asked.
std::vector<std::vector<std::uint8_t>> PsdReferencePictures(const std::vector<TPsdReferenceRequest>& requests);
