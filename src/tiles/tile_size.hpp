#pragma once

#include <cstdint>
#include <string>

// The tile size typed by the user, checked before a tiling run starts.
struct TTileSizeCheck {
    std::uint16_t Width = 0;
    std::uint16_t Height = 0;
    std::string Message;  // why the size is refused; empty when it is usable

    bool Ok() const { return Message.empty(); }
};

// Reads the tile width and height from their texts (the integer-text rule of
// the numeric fields) and accepts them when both lie between 1 and 65535.
// A text that is no number is refused like 0, so no run ever divides by zero.
TTileSizeCheck CheckTileSize(const std::string& widthText, const std::string& heightText);
