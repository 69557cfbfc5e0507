#pragma once

#include "psd/psd_channel_rows.hpp"
#include "psd/psd_header.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

// A rectangle of the canvas: rows [Top, Bottom), columns [Left, Right).
struct TPsdRect {
    std::int32_t Top = 0, Left = 0, Bottom = 0, Right = 0;
    std::int64_t Width() const { return std::int64_t(Right) - Left; }
    std::int64_t Height() const { return std::int64_t(Bottom) - Top; }
};

// A layer's user mask (channel -2): within its rectangle the channel's
// values, outside it DefaultColour (0 hides, 255 shows).
struct TPsdLayerMask {
    TPsdRect Rect;
    std::uint8_t DefaultColour = 0;
    bool Disabled = false;
    bool Feathered = false;  // density or feather applied at display time
};

struct TPsdLayerChannel {
    std::int16_t Id = 0;  // 0 red, 1 green, 2 blue, -1 transparency, -2 user mask, ...
    TPsdChannelPlace Place;
};

// How a layer record takes part in the layer tree (its section divider).
enum class TPsdSection { Layer, OpenGroup, ClosedGroup, GroupEnd };

// One layer record as stored.
struct TPsdLayer {
    std::string Name;            // the Unicode name when there is one
    TPsdRect Rect;
    std::vector<TPsdLayerChannel> Channels;
    std::string BlendMode;       // four characters: "norm", "mul ", "pass" ...
    std::uint8_t Opacity = 255;
    std::uint8_t Fill = 255;     // fill opacity
    bool Clipped = false;        // clipped to the layer below
    bool Hidden = false;
    bool DefaultBlendingRanges = true;
    std::optional<TPsdLayerMask> Mask;
    TPsdSection Section = TPsdSection::Layer;
    std::set<std::string> Keys;  // the keys of its additional information

    const TPsdLayerChannel* Channel(std::int16_t id) const;
};

// The layers in file order, bottom first, with every channel's place
// checked to lie inside the file. Throws TPsdError for a corrupt section.
// `mergedTransparency`, when given, is set to whether the layer count is
// stored negative: the merged image's first extra channel is then its
// transparency.
std::vector<TPsdLayer> ReadPsdLayers(TPsdSource& source, const TPsdHeader& header,
                                     bool* mergedTransparency = nullptr);
