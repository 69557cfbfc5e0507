#pragma once

#include "core/file_io.hpp"
#include "core/image_source.hpp"
#include "merge/tile_names.hpp"
#include "psd/psd_reader.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// One tile of the merge, read from its top row down in the RAW layout: a
// RAW file read as it is, a Photoshop file's picture read through its row
// tables (or composed from its layers), or a TIFF file read a band at a
// time. Destroying it closes it.
struct TTileRows {
    std::string Name;                        // the tile as chosen, for messages
    TTileSize Size;                          // as its name says
    std::optional<TInputFile> Stream;        // RAW tiles
    std::unique_ptr<TPsdReader> Psd;         // PSD and PSB tiles
    std::unique_ptr<TImageSource> Tiff;      // TIFF tiles
    std::uint32_t RowsRead = 0;
    // A RAW tile read into an RGBA merge: its three samples a pixel are
    // given out with a fourth, fully opaque.
    bool AddOpacity = false;

    // Reads the next `rows` rows of `rowBytes` bytes each into `raw`; a
    // layered Photoshop tile gives `turn` its call every few rows. Throws
    // TFileError when the tile ends early or reading fails.
    void ReadRows(std::uint8_t* raw, std::size_t rows, std::size_t rowBytes, const std::function<void()>& turn);
};

// Opens a TIFF tile for the merge: its first image as RGB, any opacity
// dropped, or with `keepAlpha` as RGBA (fully opaque where it has none).
// Refuses, as TOperationError naming it, what the TIFF reading refuses.
std::unique_ptr<TImageSource> OpenTiffTile(const std::string& name, bool keepAlpha = false);

// Widens `pixels` pixels of three samples, stored from `rgba` + `pixels` x
// one sample on, into RGBA pixels from `rgba` on, fully opaque: in place,
// front to back, each pixel read before anything is written over it.
void AddOpacityInPlace(std::uint8_t* rgba, std::size_t pixels, std::uint32_t bits);
