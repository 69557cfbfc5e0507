#pragma once

#include "psd/psd_source.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// How a channel's rows are stored.
enum class TPsdCompression : std::uint16_t { Raw = 0, Rle = 1, Zip = 2, ZipPrediction = 3 };

// Where one channel's rows are and how they are stored.
struct TPsdChannelPlace {
    TPsdCompression Compression = TPsdCompression::Raw;
    std::uint64_t DataStart = 0;    // the first byte of the rows
    std::uint64_t DataEnd = 0;      // one past the last byte the channel may use
    std::uint64_t CountsStart = 0;  // RLE: the table of compressed row sizes
    std::size_t CountBytes = 2;     // RLE: 2 bytes per row count, 4 in PSB
    std::uint32_t Rows = 0;
    std::size_t RowBytes = 0;       // one decoded row
    std::uint32_t BytesPerSample = 1;
};

// Gives a channel's rows one after the other, top to bottom, as stored:
// 16-bit samples stay big-endian. Holds one row and small read buffers,
// never the channel. A row that does not decode is a corrupt file.
class TPsdChannelRows {
public:
    // `bufferBytes`: how much of the file each read takes.
    TPsdChannelRows(TPsdSource& source, const TPsdChannelPlace& place, std::size_t bufferBytes = 16 * 1024);
    ~TPsdChannelRows();
    TPsdChannelRows(TPsdChannelRows&&) noexcept;

    // Decodes the next row into `row` (RowBytes bytes).
    void NextRow(std::uint8_t* row);
    // Passes over the next row; RLE rows are not even decoded.
    void SkipRow();
    // Decodes the next row but keeps only its bytes [first, first + size)
    // in `part`: a layer reaching far past the canvas is read for the part
    // on it, in memory of that part's size (MemoryForPart).
    void NextRowPart(std::uint8_t* part, std::size_t first, std::size_t size);

    // Many rows at once, raw or RLE (the merged image): BatchBytes reads the
    // sizes of the next `rows` rows and returns how many stored bytes they
    // take; ReadBatch reads those bytes into `batch` with one read, and
    // NextBatchRow decodes them one by one. `batch` must stay until then.
    std::size_t BatchBytes(std::uint32_t rows);
    void ReadBatch(std::uint8_t* batch);
    void NextBatchRow(std::uint8_t* row);

    // Moves to row `row` of a raw or RLE channel, above or below: raw rows
    // by their size, RLE ones through the row table, whose sums are kept
    // every few hundred rows as it is walked. A ZIP channel is read in
    // order only (CanSeek).
    bool CanSeek() const;
    void SeekRow(std::uint32_t row);

    // Memory this decoder holds, for the reader's budget; the same when
    // only parts of `partBytes` bytes are read.
    static std::size_t MemoryFor(const TPsdChannelPlace& place);
    static std::size_t MemoryForPart(const TPsdChannelPlace& place, std::size_t partBytes);

private:
    struct TInflater;
    void NextRleRow(std::uint8_t* row);
    void NextZipRow(std::uint8_t* row);
    void NextRlePart(std::uint8_t* part, std::size_t first, std::size_t size);
    void NextZipPart(std::uint8_t* part, std::size_t first, std::size_t size);
    void Inflate(std::uint8_t* out, std::size_t size);

    TPsdSource* FSource;
    TPsdChannelPlace FPlace;
    std::uint32_t FRowsDone = 0;
    TPsdCursor FData;
    std::optional<TPsdCursor> FCounts;
    std::size_t FMaxPacked = 0;         // RLE: the longest compressed row taken
    std::vector<std::uint8_t> FPacked;  // RLE: a compressed row too long for FData's buffer (made on first
                                        // use: batches need none); ZIP: a skipped row
    std::unique_ptr<TInflater> FInflater;
    std::vector<std::uint32_t> FBatchSizes;  // stored size of each row of the batch
    std::size_t FBatchBytes = 0;
    const std::uint8_t* FBatch = nullptr;
    std::size_t FBatchNext = 0;  // next row of the batch
    std::size_t FBatchAt = 0;    // its first byte in FBatch
    std::vector<std::uint64_t> FRowStarts;  // RLE: the first byte of every RowStartStep-th row, as far as known
};
