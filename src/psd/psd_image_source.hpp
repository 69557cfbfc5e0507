#pragma once

#include "core/image_shape.hpp"
#include "core/image_source.hpp"
#include "core/worker_pool.hpp"
#include "psd/psd_reader.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A Photoshop file (PSD or PSB) as an input: the picture it shows, as the
// merge reads its tiles (TPsdReader: the merged image, or the layers
// composed), with the same refusals. Its rows are stored planar and packed
// row by row, so they come out in order only: a band of rows at a time, in
// bounded memory. A rectangle elsewhere is sought: the merged image's rows
// directly where they are raw, through the channels' row tables where they
// are RLE, and a sole layer's likewise; a picture composed from layers (or
// a sole ZIP layer) starts again from the top for a rectangle above the
// rows already read. Read in order, a merged image
// without layers is decoded a band at a time by several readers side by
// side on the worker pool.
class TPsdImageSource final : public TImageSource {
public:
    // Opens and checks the file: a TPsdError naming it when it cannot be
    // read as a picture, a TFileError when it cannot be opened. With
    // `keepAlpha`, Shape().Channels is 4: the picture's transparency after
    // its colour (TPsdReader), fully opaque when it has none; a transparent
    // document whose only layer covers the canvas is read from that layer
    // (exactLayer), its colour exact under any alpha, where the merged
    // image's white matte would round it away.
    explicit TPsdImageSource(const std::string& path, bool keepAlpha = false);

    const std::string& Path() const override { return FPath; }
    std::string Kind() const override { return FLargeDocument ? "PSB" : "PSD"; }
    const TImageShape& Shape() const override { return FShape; }
    std::size_t StoredPixelBytes() const override { return FShape.PixelBytes(); }
    std::uint64_t PixelsInFile() const override { return FShape.Width * FShape.Height; }
    std::uint64_t RowsInFile() const override { return FShape.Height; }
    std::string ShortFileText() const override { return ""; }
    TIccProfileRef IccProfile() const override { return FIccProfile; }

    std::size_t ReadNext(std::uint8_t* block, std::size_t size) override;
    std::size_t ToRaw(const std::uint8_t* stored, std::size_t pixels, std::uint8_t* raw) const override;
    void ReadRect(std::uint64_t left, std::uint64_t top, std::uint64_t pixels, std::uint64_t rows,
                  std::uint32_t step, std::uint8_t* raw) override;
    void WillReadRows(std::uint64_t, std::uint64_t) noexcept override {}
    std::unique_ptr<TImageSource> OpenAnother() const override;
    void Close() override;

private:
    // The band holding `row` (at or after the reader's row), read when it
    // is not the band in hand; returns that row's bytes.
    const std::uint8_t* Row(std::uint64_t row);
    void ReadBand();
    void Restart();
    // ReadNext's rows of `row`'s band, decoded ahead by readers of their
    // own on the worker pool, a band each; nullptr where that is not done.
    const std::uint8_t* RowAhead(std::uint64_t row);

    std::string FPath;
    TImageShape FShape;
    bool FLargeDocument = false;
    TIccProfileRef FIccProfile;
    bool FKeepAlpha = false;
    std::unique_ptr<TPsdReader> FReader;
    std::uint32_t FBandRows = 1;
    std::vector<std::uint8_t> FBand;  // rows [FBandTop, FBandTop + FBandFill)
    std::uint64_t FBandTop = 0;
    std::uint64_t FBandFill = 0;
    std::uint64_t FNextByte = 0;  // ReadNext's place in the picture, in bytes

    struct TAhead;
    std::shared_ptr<TAhead> FAhead;
    bool FAheadTried = false;
    std::unique_ptr<TTaskGroup> FAheadTasks;  // last: its tasks end before what they use goes
};
