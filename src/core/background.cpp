#include "core/background.hpp"

#include <cstddef>

void PutOverBackground(const std::uint8_t* rgba, std::size_t pixels, const TBackground& background, std::uint8_t* rgb)
{
    const std::uint8_t under[3] = {background.Red, background.Green, background.Blue};
    // Forward, three bytes out for four in: done in place too.
    for (std::size_t p = 0; p < pixels; ++p, rgba += 4, rgb += 3) {
        const std::uint8_t alpha = rgba[3];
        for (int c = 0; c < 3; ++c) rgb[c] = OverBackground(rgba[c], alpha, under[c]);
    }
}

std::optional<TBackground> ParseBackground(const std::string& text)
{
    std::uint32_t values[3] = {};
    std::size_t at = 0;
    for (int n = 0; n < 3; ++n) {
        const std::size_t end = n < 2 ? text.find(',', at) : text.size();
        if (end == std::string::npos || end == at || end - at > 3) return std::nullopt;
        for (std::size_t i = at; i < end; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            values[n] = values[n] * 10 + std::uint32_t(text[i] - '0');
        }
        if (values[n] > 255) return std::nullopt;
        at = end + 1;
    }
    return TBackground{std::uint8_t(values[0]), std::uint8_t(values[1]), std::uint8_t(values[2])};
}
