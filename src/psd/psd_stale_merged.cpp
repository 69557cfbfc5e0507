#include "psd/psd_stale_merged.hpp"

#include "psd/psd_compose.hpp"
#include "psd/psd_limits.hpp"
#include "psd/psd_merged_image.hpp"

#include <cstdlib>

namespace {

// One row in this many is compared; passing over the others costs little
// (RLE rows are not even decoded).
constexpr std::uint32_t CompareEvery = 8;

// The largest difference of one pixel's samples, in 8-bit levels.
std::uint32_t Difference(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t bits)
{
    std::uint32_t largest = 0;
    for (std::size_t c = 0; c < 3; ++c) {
        const int difference = bits == 8 ? std::abs(int(a[c]) - int(b[c]))
                                         : std::abs(int(a[2 * c] | a[2 * c + 1] << 8) - int(b[2 * c] | b[2 * c + 1] << 8)) / 257;
        largest = std::max(largest, std::uint32_t(difference));
    }
    return largest;
}

} // namespace

bool MergedImageIsStale(TPsdSource& source, const TPsdHeader& header, const std::vector<TPsdLayerNode>& tree,
                        bool matteMerged, std::size_t composeBudget, const std::function<void()>& turn)
{
    TPsdComposer composer(source, header.Width, header.Bits, tree, composeBudget);
    TPsdMergedRows merged(source, header, matteMerged);
    const std::size_t pixelBytes = 3 * header.BytesPerSample();
    std::vector<std::uint8_t> layersRow(header.Width * pixelBytes), mergedRow(header.Width * pixelBytes);
    std::uint64_t compared = 0, differing = 0;
    for (std::uint32_t y = 0; y < header.Height; ++y) {
        if (turn && y % PsdTurnRows == PsdTurnRows - 1) turn();
        // The merged image is read in order; its rows cost little next to composing.
        merged.ReadRows(mergedRow.data(), 1);
        if (y % CompareEvery != 0) {
            composer.SkipRow();
            continue;
        }
        composer.NextRow(layersRow.data());
        for (std::size_t x = 0; x < header.Width; ++x)
            if (Difference(&layersRow[x * pixelBytes], &mergedRow[x * pixelBytes], header.Bits) > 64) ++differing;
        compared += header.Width;
    }
    return differing * 100 > compared;
}
