#pragma once

#include "psd/psd_channel_rows.hpp"

#include <cstdint>
#include <functional>
#include <vector>

// Photoshop stores the merged image of a document with transparency matted
// over white: a transparent pixel is white, a half-transparent one half way
// to white, and the transparency channel after the colour says how much.
// Some libraries store the colour unmatted instead, so their transparent
// pixels come out black or in whatever colour lay under them.

// True when the colour of the merged image (`places`: red, green, blue and
// transparency) is stored unmatted: some pixel is darker than matting over
// white can make it. Reads the channels until it finds one; memory is one
// row of each. `turn`, when given, is called every few rows.
bool MergedColourIsUnmatted(TPsdSource& source, const std::vector<TPsdChannelPlace>& places,
                            const std::function<void()>& turn = {});

// Puts `pixels` interleaved RGB pixels of `raw` (the RAW layout, 8 or 16
// bits) over white by `transparency` (one row of the channel as stored).
void MatteOverWhite(std::uint8_t* raw, const std::uint8_t* transparency, std::size_t pixels, std::uint32_t bits);
