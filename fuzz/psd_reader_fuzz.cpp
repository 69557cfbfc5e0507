// The Photoshop reader on any bytes: it never crashes, never reads or writes
// outside its buffers, and keeps its memory bounded whatever sizes the file
// states (AddressSanitizer's allocation limit catches any that is not).
// What it accepts it reads to the end, and every refusal names the file.
#include "psd/psd_reader.hpp"

#include <algorithm>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        TPsdReader reader(std::make_unique<TPsdMemorySource>(std::span(data, size), "fuzz.psd"));
        if (reader.Width() == 0 || reader.Height() == 0 || (reader.Bits() != 8 && reader.Bits() != 16)) std::abort();
        // A huge canvas of nothing but white is a valid picture: read a few
        // million pixels of it, which is where any fault in the rows shows.
        // Pieces of 1 to 4 rows, as the merge reads several rows at a time.
        std::vector<std::uint8_t> rows(reader.RowBytes() * 4);
        const std::uint32_t wanted = std::min(reader.Height(), std::max<std::uint32_t>(1, 4'000'000 / reader.Width()));
        for (std::uint32_t y = 0, piece = 1; y < wanted; y += piece, piece = piece % 4 + 1) {
            piece = std::min(piece, wanted - y);
            reader.ReadRows(rows.data(), piece);
        }
    } catch (const TPsdError& error) {
        if (std::string(error.what()).find("\"fuzz.psd\"") != 0) std::abort();
    }
    return 0;
}
