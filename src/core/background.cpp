/*
 * Blends RGBA pixels over one opaque colour, dropping the alpha, and reads such a colour from
 * three decimal numbers.
 */
#include "core/background.hpp"

#include "core/shared_ops.hpp"

#include <algorithm>
#include <cstddef>

void PutOverBackground(const std::uint8_t* rgba, std::size_t pixels, const TBackground& background, std::uint8_t* rgb)
{
    const std::uint8_t under[3] = {background.Red, background.Green, background.Blue};
    // Forward, three bytes out for four in: done in place too.
    for (std::size_t p = 0; p < pixels; ++p, rgba += 4, rgb += 3) {
        const std::uint8_t alpha = rgba[3];
        // Colour 200 with alpha 128 over 255 gives (25600 + 32385 + 127) / 255 = 227.
        for (int c = 0; c < 3; ++c) rgb[c] = OverBackground(rgba[c], alpha, under[c]);
    }
}

std::optional<TBackground> ParseBackground(const std::string& text)
{
    const std::optional<std::vector<std::uint64_t>> values = ParseDecimalList(text, 3, 3);
    // Checked while still 64 bits wide: narrowed first, 256 would pass as 0.
    if (!values || std::any_of(values->begin(), values->end(), [](std::uint64_t v) { return v > 255; }))
        return std::nullopt;
    return TBackground{std::uint8_t((*values)[0]), std::uint8_t((*values)[1]), std::uint8_t((*values)[2])};
}
