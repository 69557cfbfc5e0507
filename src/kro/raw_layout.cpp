#include "kro/raw_layout.hpp"

#include <cstring>

std::size_t KroToRawPixels(const std::uint8_t* kro, std::size_t pixels, std::uint32_t bits, std::uint8_t* raw)
{
    if (bits == 16) {
        for (std::size_t i = 0; i < pixels; ++i, kro += 8, raw += 6) {
            raw[0] = kro[1];
            raw[1] = kro[0];
            raw[2] = kro[3];
            raw[3] = kro[2];
            raw[4] = kro[5];
            raw[5] = kro[4];
        }
        return pixels * 6;
    }
    // Four bytes in, three out: copying four and overwriting the extra byte
    // with the next pixel lets the compiler use whole-word moves.
    std::size_t i = 0;
    for (; i + 1 < pixels; ++i) std::memcpy(raw + 3 * i, kro + 4 * i, 4);
    if (i < pixels) std::memcpy(raw + 3 * i, kro + 4 * i, 3);
    return pixels * 3;
}

std::string KroNameStem(const std::string& kroPath)
{
    const std::size_t separator = kroPath.find_last_of("/\\");
    const std::size_t nameStart = separator == std::string::npos ? 0 : separator + 1;
    const std::size_t nameLength = kroPath.size() - nameStart;
    return kroPath.substr(0, nameStart) + kroPath.substr(nameStart, nameLength >= 4 ? nameLength - 4 : 0);
}

std::string RawImageName(const std::string& kroPath, std::uint64_t width, std::uint64_t height)
{
    return KroNameStem(kroPath) + "_" + std::to_string(width) + "X" + std::to_string(height) + ".raw";
}
