#pragma once

#include "core/icc_profile.hpp"
#include "psd/psd_source.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TPsdComposer;
class TPsdMergedRows;
class TPsdSoleLayerRows;
struct TPsdHeader;
struct TPsdLayer;

// Reads the picture of a Photoshop file (PSD, or PSB for large documents)
// row by row, top to bottom, in the RAW layout: red, green and blue
// interleaved, 16-bit samples little-endian. The picture is what an editor
// shows on opening the file:
// - the merged image, when the file has no layers or says its merged image
//   is real (as Photoshop does with Maximize Compatibility on);
//   A merged image with transparency stored unmatted is put over white;
//   one that plainly disagrees with layers that can be composed was left
//   stale by a program that rewrote the layers, and the layers are read
//   instead (MergedImageStale);
// - otherwise its visible layers composed onto white, when they are plain
//   pixel layers and groups (see TPsdComposer).
// Memory stays bounded whatever the file says: one row per channel read.
// Every refusal is a TPsdError naming the file and, where there is one,
// what to do; a file that cannot be opened is a TFileError.
class TPsdReader {
public:
    // Opens the file with a shared lock and checks it. Composing layers may
    // take up to `composeBudget` bytes; a file whose layers need more is
    // refused with a TPsdLayerMemoryError.
    // Checking the merged image against the layers, or its colour for
    // matting, reads the whole file once: `turn`, when given, is called
    // every few rows of it (it may throw to stop).
    // With `keepAlpha` the rows are RGBA: the picture's transparency (the
    // merged image's, or the layers' coverage) after its unassociated
    // colour, fully opaque where the file has none. With `exactLayer` too,
    // a transparent document of one plain layer over the whole canvas (as
    // Tessaran and editors write one) is read from that layer: its colour is
    // exact where the merged image's white matte rounds it away.
    explicit TPsdReader(const std::string& path, std::size_t composeBudget = DefaultComposeBudget,
                        std::function<void()> turn = {}, bool keepAlpha = false, bool exactLayer = false);
    explicit TPsdReader(std::unique_ptr<TPsdSource> source, std::size_t composeBudget = DefaultComposeBudget,
                        std::function<void()> turn = {}, bool keepAlpha = false);
    ~TPsdReader();
    TPsdReader(const TPsdReader&) = delete;
    TPsdReader& operator=(const TPsdReader&) = delete;

    std::uint32_t Width() const { return FWidth; }
    std::uint32_t Height() const { return FHeight; }
    std::uint32_t Bits() const { return FBits; }
    bool LargeDocument() const { return FLargeDocument; }
    // The file's ICC profile (ReadPsdIccProfile); null when it has none.
    const TIccProfileRef& IccProfile() const { return FIccProfile; }
    // True when the picture is composed from the layers.
    bool ComposedFromLayers() const { return FComposer != nullptr; }
    // True when the file has layers (opening it again checks them again).
    bool HasLayers() const { return FLayers && !FLayers->empty(); }
    // True when the merged image, marked real, disagrees with the layers,
    // which are composed in its place.
    bool MergedImageStale() const { return FMergedImageStale; }
    // The memory composing takes (0 when the merged image is read).
    std::size_t ComposeMemory() const;

    static constexpr std::size_t DefaultComposeBudget = 32 * 1024 * 1024;
    std::size_t RowBytes() const { return std::size_t(FWidth) * (FBits / 8) * (FKeepAlpha ? 4 : 3); }

    // The next `rows` rows into `raw` (rows x RowBytes() bytes). Reading
    // past the last row is an error.
    void ReadRows(std::uint8_t* raw, std::uint32_t rows);
    // Makes row `row` (at most the height) the next one read, above or
    // below, where the picture is the merged image or a sole layer of raw
    // or RLE channels; false, and nothing moved, where it is composed from
    // layers or read from a ZIP layer, which read in order only.
    bool SeekRow(std::uint32_t row);

private:
    void Open(std::size_t composeBudget, const std::function<void()>& turn);
    bool UseSoleLayer(std::size_t composeBudget);
    bool UseLayersForStaleMergedImage(const TPsdHeader& header, bool matte, std::size_t composeBudget,
                                      const std::function<void()>& turn);

    std::unique_ptr<TPsdSource> FSource;
    std::uint32_t FWidth = 0;
    std::uint32_t FHeight = 0;
    std::uint32_t FBits = 0;
    bool FKeepAlpha = false;
    bool FExactLayer = false;
    bool FLargeDocument = false;
    TIccProfileRef FIccProfile;
    bool FMergedImageStale = false;
    std::uint32_t FRowsRead = 0;
    std::unique_ptr<std::vector<TPsdLayer>> FLayers;
    std::unique_ptr<TPsdMergedRows> FMerged;
    std::unique_ptr<TPsdComposer> FComposer;
    std::unique_ptr<TPsdSoleLayerRows> FSoleLayer;  // with exactLayer, for a transparent document of one layer
};
