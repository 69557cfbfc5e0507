/*
 * Decodes the rows of one Photoshop channel, stored raw, as PackBits or as ZIP with or without
 * prediction, in order from a source. FData walks the stored bytes and, for RLE, FCounts walks the
 * table of packed row sizes; the two must stay at the same row. Rows come out whole, in part or
 * skipped, and raw and RLE channels can also be sought in or read in batches: BatchBytes, then
 * ReadBatch, then NextBatchRow for each row. Damaged data ends in Corrupt, and the code after such
 * checks relies on it not returning.
 */
#include "psd/psd_channel_rows.hpp"

#include "psd/packbits.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t DataBufferBytes = 16 * 1024;
constexpr std::size_t CountBufferBytes = 1024;
// A row read in parts is inflated this many bytes at a time (even, so 16-bit
// samples never straddle two pieces).
constexpr std::size_t ZipPieceBytes = 4096;
// An RLE channel sought in keeps the start of every this many rows.
constexpr std::uint32_t RowStartStep = 256;

// Copies the bytes of `piece` (decoded row bytes [at, at + size)) that fall
// in the part [first, first + partSize) to where they go in `part`.
void CopyIntoPart(const std::uint8_t* piece, std::size_t at, std::size_t size, std::uint8_t* part, std::size_t first,
                  std::size_t partSize)
{
    // The overlap of the two ranges. For the part [200, 300), the piece [128, 256) gives 56 bytes
    // from its offset 72, and the piece [256, 384) gives 44 bytes at part + 56. An empty part
    // copies nothing, so `part` may then be null.
    const std::size_t begin = std::max(at, first);
    const std::size_t end = std::min(at + size, first + partSize);
    if (begin < end) std::memcpy(part + (begin - first), piece + (begin - at), end - begin);
}

// Undoes the horizontal differences of ZIP-with-prediction rows: each sample
// was stored as its difference from the one before it (16-bit samples as
// big-endian numbers, wrapping around).
void UndoPrediction(std::uint8_t* row, std::size_t rowBytes, std::uint32_t bytesPerSample)
{
    // Left to right, as each byte adds its already restored neighbour: 250, 10 becomes 250, 4,
    // modulo 256.
    if (bytesPerSample == 1) {
        for (std::size_t i = 1; i < rowBytes; ++i) row[i] = std::uint8_t(row[i] + row[i - 1]);
        return;
    }
    // Summed as whole samples, because a carry must reach the high byte: 00 FF, 00 01 becomes 00
    // FF, 01 00.
    std::uint16_t previous = 0;
    for (std::size_t i = 0; i + 1 < rowBytes; i += 2) {
        previous = std::uint16_t(previous + (row[i] << 8 | row[i + 1]));
        row[i] = std::uint8_t(previous >> 8);
        row[i + 1] = std::uint8_t(previous);
    }
}

} // namespace

// One zlib stream serves the whole channel, so input left in the buffer after a row belongs to the
// next one. zlib's state points back to its z_stream, so the struct stays at one heap address when
// the reader is moved.
struct TPsdChannelRows::TInflater {
    z_stream Stream{};
    std::vector<std::uint8_t> Input = std::vector<std::uint8_t>(DataBufferBytes);
    bool Ended = false;

    TInflater()
    {
        // A throw here skips the destructor, so inflateEnd runs only for a stream that was
        // started.
        if (inflateInit(&Stream) != Z_OK) throw std::bad_alloc();
    }
    ~TInflater() { inflateEnd(&Stream); }
};

// The source is kept by address and must outlive the reader.
TPsdChannelRows::TPsdChannelRows(TPsdSource& source, const TPsdChannelPlace& place, std::size_t bufferBytes)
    : FSource(&source), FPlace(place), FData(source, place.DataStart, place.DataEnd, bufferBytes)
{
    switch (place.Compression) {
    case TPsdCompression::Raw:
        break;
    case TPsdCompression::Rle:
        // One size of CountBytes bytes per row, multiplied in 64 bits so that the table's length
        // does not wrap.
        FCounts.emplace(source, place.CountsStart, place.CountsStart + std::uint64_t(place.Rows) * place.CountBytes,
                        CountBufferBytes);
        // Writers may pack worse than PackBits has to, but not this badly.
        FMaxPacked = PackBitsBound(place.RowBytes) * 2 + 16;
        break;
    case TPsdCompression::Zip:
    case TPsdCompression::ZipPrediction:
        FInflater = std::make_unique<TInflater>();
        break;
    default:
        source.Corrupt("unknown compression " + std::to_string(unsigned(place.Compression)));
    }
}

// Defined here, where TInflater is complete, as deleting it requires.
TPsdChannelRows::~TPsdChannelRows() = default;
TPsdChannelRows::TPsdChannelRows(TPsdChannelRows&&) noexcept = default;

// An estimate for reading whole rows. An RLE channel with rows of 1000 bytes counts 16384 + 1000 +
// 1024 + 2 * 1008 = 20424 bytes.
std::size_t TPsdChannelRows::MemoryFor(const TPsdChannelPlace& place)
{
    std::size_t bytes = DataBufferBytes + place.RowBytes;
    if (place.Compression == TPsdCompression::Rle) bytes += CountBufferBytes + PackBitsBound(place.RowBytes) * 2;
    if (place.Compression == TPsdCompression::Zip || place.Compression == TPsdCompression::ZipPrediction)
        bytes += DataBufferBytes + 48 * 1024;  // zlib's window and tables
    return bytes;
}

std::size_t TPsdChannelRows::MemoryForPart(const TPsdChannelPlace& place, std::size_t partBytes)
{
    // Only the part counts, not the row: RLE is decoded through a small array on the stack and ZIP
    // through one piece, however wide the row is.
    std::size_t bytes = DataBufferBytes + partBytes;
    if (place.Compression == TPsdCompression::Rle) bytes += CountBufferBytes;
    if (place.Compression == TPsdCompression::Zip || place.Compression == TPsdCompression::ZipPrediction)
        bytes += DataBufferBytes + 48 * 1024 + ZipPieceBytes;
    return bytes;
}

void TPsdChannelRows::NextRowPart(std::uint8_t* part, std::size_t first, std::size_t size)
{
    if (first + size > FPlace.RowBytes) FSource->Corrupt("a part outside its row");
    if (FRowsDone >= FPlace.Rows) FSource->Corrupt("a channel read past its last row");
    switch (FPlace.Compression) {
    case TPsdCompression::Raw:
        // The three steps add up to RowBytes, so the next row starts where it should.
        FData.Skip(first);
        FData.Read(part, size);
        FData.Skip(FPlace.RowBytes - first - size);
        break;
    case TPsdCompression::Rle: NextRlePart(part, first, size); break;
    default: NextZipPart(part, first, size); break;
    }
    ++FRowsDone;
}

// The row's PackBits code read a run or a literal at a time from the file,
// never whole.
void TPsdChannelRows::NextRlePart(std::uint8_t* part, std::size_t first, std::size_t size)
{
    // `left` is the code of this row not yet read. It goes down with every byte taken, so decoding
    // cannot run into the next row, and the rest is skipped at the end to keep FData in step with
    // FCounts.
    std::uint64_t left = FCounts->BigEndian(FPlace.CountBytes);
    if (left > FMaxPacked) FSource->Corrupt("an RLE row of " + std::to_string(left) + " bytes");
    std::uint8_t literal[128];
    std::size_t out = 0;
    while (out < FPlace.RowBytes) {
        if (left == 0) FSource->Corrupt("an RLE row that does not decode");
        const std::uint8_t header = FData.U8();
        --left;
        if (header == 128) continue;
        // Header 5 means 6 literal bytes, header 253 means 4 copies of one byte; neither kind
        // exceeds 128, the size of `literal`.
        const std::size_t count = header < 128 ? std::size_t{header} + 1 : 257 - std::size_t{header};
        // Checked before anything is read: the output must fit the row, and the code must still
        // hold all the literal bytes or the one repeated byte.
        if (out + count > FPlace.RowBytes || left < (header < 128 ? count : 1))
            FSource->Corrupt("an RLE row that does not decode");
        if (header < 128) {
            FData.Read(literal, count);
            left -= count;
        } else {
            std::memset(literal, FData.U8(), count);
            --left;
        }
        CopyIntoPart(literal, out, count, part, first, size);
        out += count;
    }
    FData.Skip(left);  // code left over after a full row is ignored, as editors do
}

// Inflates the row a piece at a time; the horizontal differences of ZIP with
// prediction are undone across the pieces.
void TPsdChannelRows::NextZipPart(std::uint8_t* part, std::size_t first, std::size_t size)
{
    std::uint8_t piece[ZipPieceBytes];
    // Kept outside the loop so that the first sample of a piece adds to the last of the piece
    // before; it starts at 0 again for each row.
    std::uint32_t previous = 0;
    // Runs to the end of the row even when the part ends sooner, since the next row follows in the
    // same stream.
    for (std::size_t at = 0; at < FPlace.RowBytes; at += ZipPieceBytes) {
        const std::size_t count = std::min(ZipPieceBytes, FPlace.RowBytes - at);
        Inflate(piece, count);
        if (FPlace.Compression == TPsdCompression::ZipPrediction) {
            if (FPlace.BytesPerSample == 1) {
                for (std::size_t i = 0; i < count; ++i) piece[i] = std::uint8_t(previous = (previous + piece[i]) & 0xFF);
            } else {
                for (std::size_t i = 0; i + 1 < count; i += 2) {
                    previous = (previous + std::uint32_t(piece[i] << 8 | piece[i + 1])) & 0xFFFF;
                    piece[i] = std::uint8_t(previous >> 8);
                    piece[i + 1] = std::uint8_t(previous);
                }
            }
        }
        CopyIntoPart(piece, at, count, part, first, size);
    }
}

// `row` needs room for RowBytes bytes.
void TPsdChannelRows::NextRow(std::uint8_t* row)
{
    if (FRowsDone >= FPlace.Rows) FSource->Corrupt("a channel read past its last row");
    switch (FPlace.Compression) {
    case TPsdCompression::Raw: FData.Read(row, FPlace.RowBytes); break;
    case TPsdCompression::Rle: NextRleRow(row); break;
    default: NextZipRow(row); break;
    }
    ++FRowsDone;
}

void TPsdChannelRows::SkipRow()
{
    if (FPlace.Compression == TPsdCompression::Raw) {
        FData.Skip(FPlace.RowBytes);
    } else if (FPlace.Compression == TPsdCompression::Rle) {
        // The size from the table is enough to pass the row undecoded, and reading it moves
        // FCounts on as well.
        FData.Skip(FCounts->BigEndian(FPlace.CountBytes));
    } else {
        NextRowPart(nullptr, 0, 0);  // inflated a piece at a time, nothing kept
        // NextRowPart has counted the row already.
        return;
    }
    ++FRowsDone;
}

void TPsdChannelRows::NextRleRow(std::uint8_t* row)
{
    const std::uint64_t packed = FCounts->BigEndian(FPlace.CountBytes);
    if (packed > FMaxPacked) FSource->Corrupt("an RLE row of " + std::to_string(packed) + " bytes");
    // Allocated at the first whole RLE row, so reading by parts or batches does without it. The
    // check above keeps every packed row within it.
    if (FPacked.size() < FMaxPacked) FPacked.resize(FMaxPacked);
    const std::uint8_t* code = FData.Take(std::size_t(packed), FPacked.data());
    if (!PackBitsDecode({code, std::size_t(packed)}, {row, FPlace.RowBytes}))
        FSource->Corrupt("an RLE row that does not decode");
}

bool TPsdChannelRows::CanSeek() const
{
    // A ZIP row has no start of its own to go to: it is reached only by inflating the rows before
    // it.
    return FPlace.Compression == TPsdCompression::Raw || FPlace.Compression == TPsdCompression::Rle;
}

void TPsdChannelRows::SeekRow(std::uint32_t row)
{
    if (!CanSeek()) FSource->Corrupt("rows sought in a channel that is neither raw nor RLE");
    // A row equal to Rows is allowed: it stands past the last row, with nothing left to read.
    if (row > FPlace.Rows) FSource->Corrupt("a row sought past the channel's last");
    if (FPlace.Compression == TPsdCompression::Raw) {
        FData.Seek(FPlace.DataStart + std::uint64_t(row) * FPlace.RowBytes);
    } else {
        // From the nearest row whose start is known, adding up the sizes
        // of the rows between.
        if (FRowStarts.empty()) FRowStarts.push_back(FPlace.DataStart);
        // Entry k of FRowStarts is the start of row 256 * k. A first seek to row 700 adds up 700
        // sizes and notes rows 256 and 512 on the way; a later seek to row 600 starts at 512 and
        // adds only 88.
        const std::size_t wanted = row / RowStartStep;
        std::size_t from = std::min(wanted, FRowStarts.size() - 1);
        std::uint64_t start = FRowStarts[from];
        std::uint32_t at = std::uint32_t(from * RowStartStep);
        // After the loop FCounts stands at the size of `row` itself, matching where FData is put.
        FCounts->Seek(FPlace.CountsStart + std::uint64_t(at) * FPlace.CountBytes);
        for (; at < row; ++at) {
            start += FCounts->BigEndian(FPlace.CountBytes);
            // Appends only the next start in order, so an index keeps standing for its row.
            if ((at + 1) % RowStartStep == 0 && (at + 1) / RowStartStep == FRowStarts.size()) FRowStarts.push_back(start);
        }
        // Equal is fine: that is where the channel ends after its last row.
        if (start > FPlace.DataEnd) FSource->Corrupt("an RLE row table that runs past its channel");
        FData.Seek(start);
    }
    FRowsDone = row;
    // A batch read earlier belongs to the old position, so its rows can no longer be taken.
    FBatch = nullptr;
    FBatchSizes.clear();
    FBatchNext = 0;
    FBatchAt = 0;
}

// Reads the sizes of the next `rows` rows and returns the room ReadBatch needs. FCounts moves past
// them at once while FRowsDone follows row by row, so all rows of a batch are to be taken before
// reading in any other way.
std::size_t TPsdChannelRows::BatchBytes(std::uint32_t rows)
{
    if (rows > FPlace.Rows - FRowsDone) FSource->Corrupt("a channel read past its last row");
    if (FPlace.Compression != TPsdCompression::Raw && FPlace.Compression != TPsdCompression::Rle)
        FSource->Corrupt("rows read in batches that are neither raw nor RLE");
    FBatchSizes.resize(rows);
    FBatchBytes = 0;
    for (std::uint32_t& size : FBatchSizes) {
        if (FPlace.Compression == TPsdCompression::Raw) {
            size = std::uint32_t(FPlace.RowBytes);
        } else {
            const std::uint64_t packed = FCounts->BigEndian(FPlace.CountBytes);
            if (packed > FMaxPacked) FSource->Corrupt("an RLE row of " + std::to_string(packed) + " bytes");
            size = std::uint32_t(packed);
        }
        FBatchBytes += size;
    }
    // Checked before the caller gets the size, so a damaged table cannot ask for more than the
    // channel has left.
    if (FBatchBytes > FData.Remaining()) FSource->Corrupt("a part runs past its end at byte " + std::to_string(FData.Position()));
    // Null until ReadBatch has filled a buffer, which makes NextBatchRow refuse to run too early.
    FBatch = nullptr;
    FBatchNext = 0;
    FBatchAt = 0;
    return FBatchBytes;
}

void TPsdChannelRows::ReadBatch(std::uint8_t* batch)
{
    // Straight from the file: the batch is the buffer.
    const std::uint64_t at = FData.Position();
    if (FSource->ReadAt(at, batch, FBatchBytes) != FBatchBytes)
        FSource->Corrupt("the file ends before byte " + std::to_string(at + FBatchBytes));
    // The read above went past FData, which has to be moved over the same bytes.
    FData.Skip(FBatchBytes);
    // Only the address is kept: the caller's buffer must stay alive and unchanged until the last
    // NextBatchRow.
    FBatch = batch;
}

void TPsdChannelRows::NextBatchRow(std::uint8_t* row)
{
    if (FBatch == nullptr || FBatchNext >= FBatchSizes.size()) FSource->Corrupt("a row read outside its batch");
    const std::size_t size = FBatchSizes[FBatchNext++];
    // FBatchAt is the sum of the sizes before this row, as the rows lie in the batch without gaps.
    const std::uint8_t* stored = FBatch + FBatchAt;
    FBatchAt += size;
    if (FPlace.Compression == TPsdCompression::Raw)
        std::memcpy(row, stored, size);
    else if (!PackBitsDecode({stored, size}, {row, FPlace.RowBytes}))
        FSource->Corrupt("an RLE row that does not decode");
    ++FRowsDone;
}

void TPsdChannelRows::NextZipRow(std::uint8_t* row)
{
    Inflate(row, FPlace.RowBytes);
    // Each row starts its differences afresh, so it can be undone alone, once it is whole.
    if (FPlace.Compression == TPsdCompression::ZipPrediction) UndoPrediction(row, FPlace.RowBytes, FPlace.BytesPerSample);
}

// The next `size` inflated bytes of the channel.
void TPsdChannelRows::Inflate(std::uint8_t* out, std::size_t size)
{
    z_stream& stream = FInflater->Stream;
    stream.next_out = out;
    stream.avail_out = uInt(size);
    while (stream.avail_out > 0) {
        if (FInflater->Ended) FSource->Corrupt("ZIP data that ends early");
        // Refilled only when used up, as bytes still waiting may hold the start of this row.
        if (stream.avail_in == 0) {
            // Limited to what the channel has left, so the bytes that follow it are never fed to
            // zlib.
            const std::size_t count = std::size_t(std::min<std::uint64_t>(DataBufferBytes, FData.Remaining()));
            if (count == 0) FSource->Corrupt("ZIP data that ends early");
            FData.Read(FInflater->Input.data(), count);
            stream.next_in = FInflater->Input.data();
            stream.avail_in = uInt(count);
        }
        const int status = inflate(&stream, Z_NO_FLUSH);
        // The end of the stream is no error if it comes with the last byte wanted; if more is
        // wanted, the check at the top of the loop reports it. Input and room are both there at
        // each call, so any status but these two means damaged data.
        if (status == Z_STREAM_END) FInflater->Ended = true;
        else if (status != Z_OK) FSource->Corrupt("ZIP data that does not decode");
    }
}
