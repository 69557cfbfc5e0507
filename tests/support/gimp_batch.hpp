#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// What GIMP, run in batch mode, finds in a Photoshop file: its output
// (stderr and stdout) holding the line "layers N alpha A precision P" (A 1
// when the first layer has transparency; P 150 for 8 bits, 250 for 16)
// followed by " R,G,B,A" for each of `points` (x, y) of the first layer.
std::string GimpFirstLayerFacts(const std::string& psd, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& points);

// Opens `from` in GIMP (batch mode) and saves it as `to`, in the format its
// name says, as a user's edit would. Returns GIMP's exit status.
int GimpSaveAs(const std::string& from, const std::string& to);
