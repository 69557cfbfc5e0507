#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// The colour a picture's transparent parts are put over where what is
// shown or written holds no transparency (JPEG tiles, previews): white
// unless the user says otherwise.
struct TBackground {
    std::uint8_t Red = 255;
    std::uint8_t Green = 255;
    std::uint8_t Blue = 255;
    bool operator==(const TBackground&) const = default;
};

// One 8-bit sample over the background's: colour x alpha + background x
// (1 - alpha), rounded to nearest (never a tie: 255 is odd).
constexpr std::uint8_t OverBackground(std::uint32_t colour, std::uint32_t alpha, std::uint32_t background)
{
    return std::uint8_t((colour * alpha + background * (255 - alpha) + 127) / 255);
}

// `pixels` RGBA pixels of 8 bits into RGB ones over `background`; `rgb`
// may be `rgba` itself.
void PutOverBackground(const std::uint8_t* rgba, std::size_t pixels, const TBackground& background, std::uint8_t* rgb);

// "R,G,B", each 0 to 255; nothing when the text is not that.
std::optional<TBackground> ParseBackground(const std::string& text);
