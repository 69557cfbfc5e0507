#include "psd/packbits.hpp"

#include <algorithm>
#include <cstring>

std::size_t PackBitsEncode(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& output)
{
    const std::size_t start = output.size();
    std::size_t i = 0;
    const std::size_t size = input.size();
    while (i < size) {
        // A run of three or more equal bytes is worth a repeat code.
        std::size_t run = 1;
        while (i + run < size && run < 128 && input[i + run] == input[i]) ++run;
        if (run >= 3) {
            output.push_back(static_cast<std::uint8_t>(257 - run));
            output.push_back(input[i]);
            i += run;
            continue;
        }
        // Literal bytes up to the next run of three (or 128 bytes).
        std::size_t literal = 0;
        while (i + literal < size && literal < 128) {
            if (i + literal + 2 < size && input[i + literal] == input[i + literal + 1] &&
                input[i + literal] == input[i + literal + 2])
                break;
            ++literal;
        }
        output.push_back(static_cast<std::uint8_t>(literal - 1));
        output.insert(output.end(), input.begin() + static_cast<std::ptrdiff_t>(i),
                      input.begin() + static_cast<std::ptrdiff_t>(i + literal));
        i += literal;
    }
    return output.size() - start;
}

bool PackBitsDecode(std::span<const std::uint8_t> input, std::span<std::uint8_t> output)
{
    std::size_t in = 0;
    std::size_t out = 0;
    while (out < output.size()) {
        if (in >= input.size()) return false;
        const std::uint8_t header = input[in++];
        if (header < 128) {
            const std::size_t count = std::size_t{header} + 1;
            if (in + count > input.size() || out + count > output.size()) return false;
            std::memcpy(output.data() + out, input.data() + in, count);
            in += count;
            out += count;
        } else if (header > 128) {
            const std::size_t count = 257 - std::size_t{header};
            if (in >= input.size() || out + count > output.size()) return false;
            std::fill_n(output.data() + out, count, input[in++]);
            out += count;
        }
    }
    return true;
}
