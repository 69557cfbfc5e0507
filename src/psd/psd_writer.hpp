#pragma once

#include "core/block_buffer.hpp"
#include "core/file_io.hpp"
#include "core/icc_profile.hpp"
#include "core/image_shape.hpp"
#include "psd/psd_limits.hpp"

#include <cstdint>
#include <functional>
#include <vector>

// Photoshop files of one RGB picture, 8 or 16 bits per sample: the merged
// image only (editors open it as one background layer), 72 pixels per inch,
// and a version-info resource that says the merged image is real. A
// picture with alpha (TPsdRowWriter only) is one transparent layer and the
// merged image of four channels, its colour matted over white, its fourth
// channel the transparency: what editors open as a transparent document. Up to
// 30000 pixels each way the file is a PSD (version 1), beyond that a PSB
// (version 2, "large document", up to 300000 pixels each way).
//
// The pixels come in the RAW layout: rows top to bottom, interleaved red,
// green and blue samples, 16-bit samples little-endian. The file holds them
// as one plane per channel, 16-bit samples big-endian.

// Refuses, naming the file (TFileError), an image that Photoshop files
// cannot hold: 8 or 16 bits, 1 to 300000 pixels each way.
void CheckPsdImage(const TOutputFile& file, const TImageShape& image);

// Everything before the merged image's pixels (or, with `rle`, before its
// table of packed row sizes): header, resources, the empty layer section
// and the compression. With `profile`, the resources embed it (1039).
std::vector<std::uint8_t> PsdPrologue(const TImageShape& image, bool rle, const TIccProfile* profile = nullptr);

// Bytes of one entry of the RLE row-size table: 2 in a PSD, 4 in a PSB.
std::size_t PsdRowCountBytes(const TImageShape& image);

// Writes the merged image uncompressed, in one pass over the rows: each
// block of rows goes straight to its place in the three channel planes, so
// the caller can stream from a source it reads only once.
class TPsdRowWriter {
public:
    // Writes everything before the pixels. Throws TFileError, naming the
    // file, for an image Photoshop files cannot hold, TFileError when writing fails.
    TPsdRowWriter(TOutputFile& file, const TImageShape& image, const TIccProfile* profile = nullptr);

    // Writes the next `rows` rows (rows x width RAW pixels at `raw`).
    void WriteRows(const std::uint8_t* raw, std::uint32_t rows);

    // Throws TFileError when not every row came. The caller then commits
    // the file (or lets it be deleted).
    void Finish();

private:
    TOutputFile& FFile;
    TImageShape FImage;
    std::uint64_t FPixelsStart = 0;  // offset of the merged image's red plane
    std::uint64_t FLayerStart = 0;   // a transparent picture's: its layer's first channel
    std::uint64_t FLayerChannelBytes = 0;
    std::uint32_t FRowsDone = 0;
    std::vector<std::uint8_t> FPlane;  // one channel of the rows being written
};

// Reads `rows` rows from row `firstRow` on into `raw`, in the RAW layout.
using TPsdRowSource = std::function<void(std::uint32_t firstRow, std::uint32_t rows, std::uint8_t* raw)>;

// Writes the merged image with RLE (PackBits) compression, row by row, from
// a source that can be read more than once (a RAW file on disk), in blocks
// of rows of up to 512 KiB. An image of up to 8 MiB is read once; a larger
// one once per channel. `betweenRows` is called before every block (events,
// stop requests; whatever it throws ends the writing). Throws
// TFileError naming the file for an image Photoshop files cannot hold, TFileError
// when writing fails. The caller commits the file.
//
// One writer keeps its buffers from one file to the next, so a series of
// files (the tiles of an image) does not allocate memory anew for each.
class TPsdRleWriter {
public:
    void Write(TOutputFile& file, const TImageShape& image, const TPsdRowSource& readRows,
               const std::function<void()>& betweenRows, const TIccProfile* profile = nullptr);

private:
    // Packed rows of one channel, and their sizes as the row-size table
    // holds them.
    struct TPackedRows {
        std::uint8_t* Rows = nullptr;  // in FBuffer
        std::size_t RowBytes = 0;      // used of Rows
        std::vector<std::uint8_t> Counts;
        std::size_t CountsUsed = 0;    // used of Counts
    };

    // Makes room for a block of `rawBytes` source bytes, a row of each
    // channel and `rowsHeld` packed rows of `channels` channels.
    void ShareOutBuffer(std::size_t rawBytes, std::size_t planeRowBytes, std::uint32_t channels,
                        std::uint32_t rowsHeld, std::size_t countBytes);
    // Packs the `rows` rows in FRaw: all three channels (count 3) or
    // channel `firstChannel` (count 1), into FPacked[0 .. count - 1].
    void PackRows(const TImageShape& image, std::uint32_t rows, std::uint32_t firstChannel, std::uint32_t count);
    // Writes packed rows at `next` (and moves it on), their sizes at
    // `tableAt`, and empties them.
    static void WritePacked(TOutputFile& file, TPackedRows& packed, std::uint64_t& next, std::uint64_t tableAt);

    TBlockBuffer FBuffer;
    std::size_t FBufferBytes = 0;
    std::uint8_t* FRaw = nullptr;     // in FBuffer: a block of source rows
    std::uint8_t* FPlanes = nullptr;  // in FBuffer: the channels of one row, one after the other
    TPackedRows FPacked[3];
};
