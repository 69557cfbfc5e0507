#include "psd/psd_stream_writer.hpp"

#include "core/big_endian.hpp"
#include "psd/packbits.hpp"
#include "psd/psd_channels.hpp"
#include "psd/psd_limits.hpp"
#include "psd/psd_writer.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <unistd.h>

namespace {

std::atomic<std::uint64_t> PackingFailsIn{0};
std::mutex FinishingFailsGuard;
std::string FinishingFailsFor;

// Pieces of the spare room copied between two calls of betweenPieces.
constexpr std::uint64_t CopyPieceBytes = 8 * 1024 * 1024;

std::size_t PlaneRowBytes(const TImageShape& image) { return std::size_t(image.Width * image.SampleBytes()); }

// Enough for the green and blue rows of a tile row of 1000 x 1000 tiles of
// a 16384 pixels wide 8-bit image (about 34 MB), so they never go through
// the spare room: that costs a second write and a copy of those rows.
constexpr std::size_t HoldBudget = 40 * 1024 * 1024;
std::atomic<std::size_t> HoldBudgetForTests{0};

} // namespace

std::size_t PsdHoldBudgetBytes()
{
    const std::size_t forTests = HoldBudgetForTests.load();
    return forTests != 0 ? forTests : HoldBudget;
}

void SetPsdHoldBudgetForTests(std::size_t bytes)
{
    HoldBudgetForTests = bytes;
}

std::uint64_t PsdHoldWanted(const TImageShape& image)
{
    return 2 * std::uint64_t{image.Height} * PackBitsBound(PlaneRowBytes(image));
}

void FailPsdPackingForTests(std::uint64_t count)
{
    PackingFailsIn = count;
}

void FailPsdFinishingForTests(const std::string& path)
{
    const std::lock_guard lock(FinishingFailsGuard);
    FinishingFailsFor = path;
}

// ------------------------------------------------------------ TPsdPackedBlock

std::size_t TPsdPackedBlock::Prepare(const TImageShape& image, std::uint32_t rows)
{
    if (PackingFailsIn.load() != 0 && PackingFailsIn.fetch_sub(1) == 1)
        throw std::runtime_error("no memory left to pack the rows");
    const std::size_t planeRowBytes = PlaneRowBytes(image);
    FRows = rows;
    FWritten = false;
    FRowBound = PackBitsBound(planeRowBytes);
    FCountBytes = PsdRowCountBytes(image);
    // Grown, never shrunk: a block serves the tiles of a run.
    if (FPacked.size() < 3 * rows * FRowBound) FPacked.resize(3 * rows * FRowBound);
    if (FCounts.size() < 3 * rows * FCountBytes) FCounts.resize(3 * rows * FCountBytes);
    if (FPlanes.size() < 3 * planeRowBytes) FPlanes.resize(3 * planeRowBytes);
    for (std::uint32_t c = 0; c < 3; ++c) {
        FUsed[c] = 0;
        FOut[c] = FPacked.data() + c * rows * FRowBound;
    }
    return planeRowBytes;
}

void TPsdPackedBlock::Pack(const TImageShape& image, const std::uint8_t* raw, std::uint32_t rows, std::uint8_t* green,
                           std::uint8_t* blue)
{
    const std::size_t planeRowBytes = Prepare(image, rows);
    const std::size_t rawRowBytes = std::size_t(image.RowBytes());
    std::uint8_t* const planes[3] = {FPlanes.data(), FPlanes.data() + planeRowBytes,
                                     FPlanes.data() + 2 * planeRowBytes};
    if (green != nullptr) FOut[1] = green;
    if (blue != nullptr) FOut[2] = blue;
    for (std::uint32_t row = 0; row < rows; ++row) {
        ExtractChannels(raw + row * rawRowBytes, image.Width, image.Bits, planes);
        for (std::uint32_t c = 0; c < 3; ++c) {
            // A PSD row of 30000 16-bit samples packs into at most 60469
            // bytes, so its two-byte count always holds it.
            const std::size_t size = PackBitsEncode(std::span<const std::uint8_t>(planes[c], planeRowBytes),
                                                    FOut[c] + FUsed[c]);
            FUsed[c] += size;
            StoreBigEndian(FCounts.data() + (c * rows + row) * FCountBytes, size, FCountBytes);
        }
    }
}

void TPsdPackedBlock::WriteAsLiterals(const TImageShape& image, const std::uint8_t* raw, std::uint32_t rows,
                                      const TPsdLiteralPlaces& places, TOutputFile& file)
{
    const std::size_t planeRowBytes = Prepare(image, rows);
    const std::size_t rawRowBytes = std::size_t(image.RowBytes());
    std::uint8_t* const planes[3] = {FPlanes.data(), FPlanes.data() + planeRowBytes,
                                     FPlanes.data() + 2 * planeRowBytes};
    for (std::uint32_t row = 0; row < rows; ++row) {
        ExtractChannels(raw + row * rawRowBytes, image.Width, image.Bits, planes);
        for (std::uint32_t c = 0; c < 3; ++c) {
            PackBitsLiterals(std::span<const std::uint8_t>(planes[c], planeRowBytes), FOut[c] + row * FRowBound);
            StoreBigEndian(FCounts.data() + (c * rows + row) * FCountBytes, FRowBound, FCountBytes);
        }
    }
    for (std::uint32_t c = 0; c < 3; ++c) {
        FUsed[c] = rows * FRowBound;
        file.WriteAt(places.At[c], FOut[c], FUsed[c]);
    }
    FWritten = true;
}

std::span<const std::uint8_t> TPsdPackedBlock::Channel(std::uint32_t channel) const
{
    return {FOut[channel], FUsed[channel]};
}

std::span<const std::uint8_t> TPsdPackedBlock::Counts(std::uint32_t channel) const
{
    return {FCounts.data() + channel * FRows * FCountBytes, FRows * FCountBytes};
}

// ----------------------------------------------------------- TPsdStreamWriter

void TPsdStreamWriter::Begin(TOutputFile& file, const TImageShape& image, std::span<std::uint8_t> hold,
                             const TIccProfile* profile)
{
    CheckPsdImage(file, image);
    if (image.Channels != RawChannels) throw std::invalid_argument("TPsdStreamWriter: RGB images only");
    FFile = &file;
    FImage = image;
    FCountBytes = PsdRowCountBytes(image);
    const std::vector<std::uint8_t> prologue = PsdPrologue(image, true, profile);
    file.WriteAt(0, prologue.data(), prologue.size());
    FTableStart = prologue.size();
    // The table is written once, when the file is finished: a write of
    // each block's sizes at three places cost the writing thread three
    // calls per block.
    FTable.resize(3 * std::size_t{image.Height} * FCountBytes);
    const std::uint64_t dataStart = FTableStart + FTable.size();
    FRedNext = dataStart;
    FRowsDone = 0;
    FHoldLimit = hold.size() / 2;
    FRowBound = PackBitsBound(PlaneRowBytes(image));
    FReserved = 0;
    FHoldTaken = false;
    FRowsHandedOut = 0;
    FLiteralsWanted = false;
    FLiteralsDecided = false;
    FLiterals = false;
    // No channel passes Height rows of the PackBits bound: red ends before
    // dataStart + 1 bound, green before + 2, blue before + 3. Spare green
    // rows wait from + 2 bounds on and blue ones from + 3, so copying either
    // down never overlaps what it copies.
    const std::uint64_t channelBound = image.Height * PackBitsBound(PlaneRowBytes(image));
    for (std::uint32_t k = 0; k < 2; ++k) {
        FPlanes[k].Held = hold.data() + k * FHoldLimit;
        FPlanes[k].HeldBytes = 0;
        FPlanes[k].Pieces.clear();
        FPlanes[k].SpareBytes = 0;
        FPlanes[k].SpareStart = dataStart + (2 + k) * channelBound;
    }
}

std::pair<std::uint8_t*, std::uint8_t*> TPsdStreamWriter::HoldRoomFor(std::uint32_t rows)
{
    FRowsHandedOut += rows;
    // Once a block finds no room, none after it gets any: the held rows of
    // a channel stay its first ones.
    const std::size_t room = rows * FRowBound;
    if (FHoldTaken || FReserved + room > FHoldLimit) {
        FHoldTaken = true;
        return {nullptr, nullptr};
    }
    const std::size_t at = FReserved;
    FReserved += room;
    return {FPlanes[0].Held + at, FPlanes[1].Held + at};
}

std::optional<TPsdLiteralPlaces> TPsdStreamWriter::LiteralPlacesFor(std::uint32_t rows)
{
    if (!FLiterals) {
        if (!DecidesAtTheNextBlock()) return std::nullopt;
        FLiteralsDecided = true;
        if (FRowsDone != FRowsHandedOut)
            throw std::logic_error("TPsdStreamWriter: the first block is not appended before the second");
        if (!FLiteralsWanted || FPlanes[0].SpareBytes > 0 || FPlanes[1].SpareBytes > 0) return std::nullopt;
        TurnToLiterals();
    }
    if (rows > FImage.Height - FRowsHandedOut)
        throw std::invalid_argument("More rows than the Photoshop image's " + std::to_string(FImage.Height));
    const std::uint64_t offset = std::uint64_t(FRowsHandedOut - FLiteralFrom) * FRowBound;
    TPsdLiteralPlaces places;
    for (std::uint32_t c = 0; c < 3; ++c) places.At[c] = FLiteralAt[c] + offset;
    FRowsHandedOut += rows;
    return places;
}

// Every row so far is appended: red's rows end at FRedNext, and the held
// green and blue rows have their sizes. The literal rows of each channel
// follow that channel's rows so far.
void TPsdStreamWriter::TurnToLiterals()
{
    const std::uint64_t literalBytes = std::uint64_t(FImage.Height - FRowsDone) * FRowBound;
    FLiterals = true;
    FLiteralFrom = FRowsDone;
    FLiteralAt[0] = FRedNext;
    FHeldAt[0] = FRedNext + literalBytes;
    FLiteralAt[1] = FHeldAt[0] + FPlanes[0].HeldBytes;
    FHeldAt[1] = FLiteralAt[1] + literalBytes;
    FLiteralAt[2] = FHeldAt[1] + FPlanes[1].HeldBytes;
}

void TPsdStreamWriter::Append(const TPsdPackedBlock& block)
{
    if (block.Rows() > FImage.Height - FRowsDone)
        throw std::invalid_argument("More rows than the Photoshop image's " + std::to_string(FImage.Height));
    for (std::uint32_t c = 0; c < 3; ++c) {
        const std::span<const std::uint8_t> counts = block.Counts(c);
        std::memcpy(FTable.data() + (c * std::size_t{FImage.Height} + FRowsDone) * FCountBytes, counts.data(),
                    counts.size());
    }
    if (block.Written()) {
        FRowsDone += block.Rows();
        return;
    }
    if (FRowsDone == 0) {
        // Packing that saves less than 2 % of the first rows is not worth
        // holding the file's green and blue rows for.
        std::uint64_t packed = 0;
        for (std::uint32_t c = 0; c < 3; ++c) packed += block.Channel(c).size();
        FLiteralsWanted = packed * 50 > std::uint64_t{3} * block.Rows() * FRowBound * 49;
    }
    const std::span<const std::uint8_t> red = block.Channel(0);
    FFile->WriteAt(FRedNext, red.data(), red.size());
    FRedNext += red.size();
    Keep(FPlanes[0], block.Channel(1));
    Keep(FPlanes[1], block.Channel(2));
    FRowsDone += block.Rows();
}

void TPsdStreamWriter::Keep(TPlane& plane, std::span<const std::uint8_t> rows)
{
    if (rows.empty()) return;
    // Once a channel spills, the rest of it goes to the spare room too, so
    // its held part stays the first one.
    const bool inHold = rows.data() >= plane.Held && rows.data() + rows.size() <= plane.Held + FHoldLimit;
    if (plane.SpareBytes == 0 && inHold) {  // packed in place
        plane.Pieces.push_back(rows);
        plane.HeldBytes += rows.size();
        return;
    }
    FFile->WriteAt(plane.SpareStart + plane.SpareBytes, rows.data(), rows.size());
    plane.SpareBytes += rows.size();
}

void TPsdStreamWriter::Finish(const std::function<void()>& betweenPieces)
{
    if (FRowsDone != FImage.Height)
        throw TFileError("Unable to finish file \"" + FFile->Path() + "\": only " + std::to_string(FRowsDone) +
                         " of its " + std::to_string(FImage.Height) + " rows were written");
    {
        const std::lock_guard lock(FinishingFailsGuard);
        if (!FinishingFailsFor.empty() && FinishingFailsFor == FFile->Path())
            throw std::runtime_error("no memory left to finish the file");
    }
    FFile->WriteAt(FTableStart, FTable.data(), FTable.size());
    if (FLiterals) {  // nothing went to the spare room: the held rows go before the literal ones
        for (std::uint32_t k = 0; k < 2; ++k) {
            betweenPieces();
            std::uint64_t at = FHeldAt[k];
            for (const std::span<const std::uint8_t> piece : FPlanes[k].Pieces) {
                FFile->WriteAt(at, piece.data(), piece.size());
                at += piece.size();
            }
        }
        return;
    }
    std::uint64_t next = FRedNext;
    bool spilled = false;
    for (TPlane& plane : FPlanes) {
        betweenPieces();
        for (const std::span<const std::uint8_t> piece : plane.Pieces) {
            FFile->WriteAt(next, piece.data(), piece.size());
            next += piece.size();
        }
        if (plane.SpareBytes > 0) {
            CopyDown(plane.SpareStart, next, plane.SpareBytes, betweenPieces);
            next += plane.SpareBytes;
            spilled = true;
        }
    }
    if (spilled && ::ftruncate(FFile->Descriptor(), off_t(next)) != 0)
        throw TFileError(FileErrorText("Unable to write to file", FFile->Path(), errno));
}

// Copies inside the file, in the kernel where it can (copy_file_range);
// through memory where the file system does not.
void TPsdStreamWriter::CopyDown(std::uint64_t from, std::uint64_t to, std::uint64_t size,
                                const std::function<void()>& betweenPieces)
{
    const int fd = FFile->Descriptor();
    std::vector<std::uint8_t> buffer;
    while (size > 0) {
        betweenPieces();
        const std::size_t piece = std::size_t(std::min(size, CopyPieceBytes));
        auto in = off_t(from), out = off_t(to);
        const ssize_t copied = buffer.empty() ? ::copy_file_range(fd, &in, fd, &out, piece, 0) : -1;
        std::size_t done = 0;
        if (copied > 0) {
            done = std::size_t(copied);
        } else if (copied == 0) {
            throw TFileError("Unable to write to file \"" + FFile->Path() + "\": its spare room ended early");
        } else if (!buffer.empty() || errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
            buffer.resize(piece);
            const ssize_t got = ::pread(fd, buffer.data(), piece, off_t(from));
            if (got <= 0) throw TFileError(FileErrorText("Unable to read file", FFile->Path(), got < 0 ? errno : EIO));
            FFile->WriteAt(to, buffer.data(), std::size_t(got));
            done = std::size_t(got);
        } else if (errno != EINTR) {
            throw TFileError(FileErrorText("Unable to write to file", FFile->Path(), errno));
        }
        from += done;
        to += done;
        size -= done;
    }
}
