#pragma once

#include "core/file_io.hpp"
#include "core/image_shape.hpp"
#include "core/image_source.hpp"
#include "tiff/tiff_directories.hpp"
#include "tiff/tiff_pixel_layout.hpp"

#include <atomic>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

typedef struct tiff TIFF;

// The pixels of the first image of a TIFF or BigTIFF file, through libtiff:
// strips or tiles, chunky or planar, every compression libtiff here undoes
// (JPEG's YCbCr given as RGB), either byte order; RGB, grey (given as
// R = G = B), with or without opacity, 8 or 16 bits per sample.
//
// Memory stays bounded: the image is decoded one band at a time (a strip,
// or a row of tiles), and a rectangle decodes only the strips and tiles it
// touches. Its stored pixels are the file's samples, planes interleaved and
// 16-bit ones in the machine's order (TTiffPixelLayout).
//
// Refuses, as TOperationError naming the file, what is no TIFF libtiff can
// open and what Tessaran does not read (floating-point, CMYK, Lab, palette,
// 1-bit, 32-bit samples, ...). A strip or tile that libtiff cannot decode
// is a TFileError naming the file with libtiff's reason.
//
// A pyramidal TIFF's smaller levels (further images marked as reduced
// resolution, or SubIFDs of the first) serve overviews through
// OpenReduced; each is a source of its own on the same file.
class TTiffImageSource final : public TImageSource {
public:
    // With `keepAlpha`, Shape().Channels is 4: the file's opacity, or fully
    // opaque where it has none.
    explicit TTiffImageSource(const std::string& path, bool keepAlpha = false);
    // The image at `place` instead of the first.
    TTiffImageSource(const std::string& path, bool keepAlpha, const TTiffDirectoryPlace& place);
    ~TTiffImageSource() override;
    TTiffImageSource(const TTiffImageSource&) = delete;
    TTiffImageSource& operator=(const TTiffImageSource&) = delete;

    const std::string& Path() const override { return FFile.Path(); }
    std::string Kind() const override;
    const TImageShape& Shape() const override { return FShape; }
    std::size_t StoredPixelBytes() const override { return FLayout.PixelBytes(); }
    std::uint64_t PixelsInFile() const override { return FRowsInFile * FShape.Width; }
    // The rows before the first strip or tile that lies past the end of the
    // file (or has no data).
    std::uint64_t RowsInFile() const override { return FRowsInFile; }
    std::string ShortFileText() const override;
    TIccProfileRef IccProfile() const override { return FIccProfile; }

    std::size_t ReadNext(std::uint8_t* block, std::size_t size) override;
    std::size_t ToRaw(const std::uint8_t* stored, std::size_t pixels, std::uint8_t* raw) const override;
    void ReadRect(std::uint64_t left, std::uint64_t top, std::uint64_t pixels, std::uint64_t rows,
                  std::uint32_t step, std::uint8_t* raw) override;
    void WillReadRows(std::uint64_t top, std::uint64_t rows) noexcept override;

    std::unique_ptr<TImageSource> OpenReduced(std::uint64_t width, std::uint64_t height) override;
    // Uncompressed strips, or strips of one row.
    bool ReadsRowsAlone() const override { return FRowsAsStored || (!FTiled && FBandRows == 1); }
    std::unique_ptr<TImageSource> OpenAnother() const override;
    void Close() override;

    // For libtiff's calls (the handlers and the file calls).
    void NoteLibraryError(const std::string& text);
    void NoteFileError(const std::string& text);
    TInputFile& File() { return FFile; }
    std::uint64_t& Position() { return FPosition; }

    // Bytes every TIFF source has read from its file so far: what tests
    // measure which image was read by.
    static inline std::atomic<std::uint64_t> BytesReadFromFiles{0};

private:
    void Refuse(const std::string& what);
    [[noreturn]] void ThrowReadError();
    void CountRowsInFile();
    void ReadIccProfile();
    // Makes the band of image rows `band` hold the pixels of columns
    // [left, left + pixels) at least.
    void DecodeBand(std::uint64_t band, std::uint64_t left, std::uint64_t pixels);
    void DecodeStrips(std::uint64_t band);
    void DecodeTile(std::uint64_t band, std::uint32_t column) { DecodeTileInto(band, column, FBand.data()); }
    // Tile `column` of `band` decoded through this source's own handle into
    // `to`, a band of Width x FBandRows pixels (another source's).
    void DecodeTileInto(std::uint64_t band, std::uint32_t column, std::uint8_t* to);
    // Compressed tiles `columns` of `band`, decoded here and by helpers on
    // the worker pool side by side, each through a handle of its own.
    void DecodeTilesTogether(std::uint64_t band, const std::vector<std::uint32_t>& columns);
    std::uint64_t BandTop(std::uint64_t band) const { return band * FBandRows; }
    // libtiff's number of the strip, or tile, of `band` in `plane` and
    // tile `column` (planes follow each other in a planar file).
    std::uint32_t StrileOf(std::uint64_t band, std::uint32_t plane, std::uint32_t column) const;
    std::uint32_t RowsOfBand(std::uint64_t band) const;
    // Where the rows of an uncompressed strip lie in the file as they are:
    // the first byte of `row`, or 0 when its strip must be decoded.
    std::uint64_t RowInFile(std::uint64_t row) const;
    // Pixels [left, left + span) of `row` read straight from the file.
    const std::uint8_t* ReadRowInFile(std::uint64_t at, std::uint64_t left, std::uint64_t span);

    TInputFile FFile;
    bool FKeepAlpha;
    TTiffDirectoryPlace FPlace;
    std::uint64_t FPosition = 0;  // libtiff's place in the file
    TIFF* FTiff = nullptr;
    std::string FLibraryError;
    std::string FFileError;  // a failure of the file calls, said in full
    bool FBigTiff = false;
    TTiffPixelLayout FLayout;
    TImageShape FShape;
    bool FTiled = false;
    bool FCompressed = false;
    bool FRowsAsStored = false;  // uncompressed chunky strips of several rows
    bool FPlanar = false;
    std::uint32_t FBandRows = 1;    // rows per strip, or tile length
    std::uint32_t FTileWidth = 0;
    std::uint32_t FTileLength = 0;  // may pass the image's height
    std::uint32_t FTileColumns = 1;  // tiles across (1 for strips)
    std::uint64_t FRowsInFile = 0;
    TIccProfileRef FIccProfile;

    // The band decoded last, and which of its tile columns are in it.
    std::uint64_t FBandIndex = UINT64_MAX;
    std::vector<std::uint8_t> FBand;
    std::vector<bool> FColumnsDone;
    std::vector<std::uint8_t> FChunk;  // one strip or tile as libtiff gives it
    std::vector<std::uint8_t> FRowPart;  // a row's pixels read as stored
    std::uint64_t FNextPixel = 0;      // of ReadNext

    // Sources on the same image that decode tiles for this one, opened on
    // first need.
    struct TTileHelpers;
    std::unique_ptr<TTileHelpers> FHelpers;
};
