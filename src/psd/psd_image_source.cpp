#include "psd/psd_image_source.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>

namespace {

// A band of rows of the three channels at a time: about this much of the
// picture in memory, at least one row.
constexpr std::size_t BandBytes = 4 * 1024 * 1024;
// Bands decoded ahead side by side, at most.
constexpr unsigned MaxBandsAhead = 4;

} // namespace

// A ring of bands, band b in slot b % size, each slot with a reader of its
// own. A slot's task that finds its band taken by the caller (who decodes
// a band itself rather than wait for a task not begun) does nothing.
struct TPsdImageSource::TAhead {
    enum class TState { Idle, Queued, Running, Done };
    struct TSlot {
        std::unique_ptr<TPsdReader> Reader;
        std::vector<std::uint8_t> Rows;
        std::uint64_t Band = UINT64_MAX;
        TState State = TState::Idle;
        std::exception_ptr Failure;
    };
    std::mutex Guard;
    std::condition_variable Changed;
    std::vector<TSlot> Slots;
    std::uint64_t Height = 0;
    std::uint32_t BandRows = 1;

    // Decodes the slot's band; the slot is Running, by this thread.
    void Decode(TSlot& slot)
    {
        std::exception_ptr failure;
        try {
            const std::uint64_t top = slot.Band * BandRows;
            const auto rows = std::uint32_t(std::min<std::uint64_t>(BandRows, Height - top));
            if (!slot.Reader->SeekRow(std::uint32_t(top))) throw std::logic_error("TPsdImageSource: rows not sought");
            slot.Reader->ReadRows(slot.Rows.data(), rows);
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard lock(Guard);
        slot.Failure = failure;
        slot.State = TState::Done;
        Changed.notify_all();
    }
};

const std::uint8_t* TPsdImageSource::RowAhead(std::uint64_t row)
{
    if (!FAheadTried) {
        FAheadTried = true;
        // Another reader of a file with layers checks them again: only a
        // merged image alone is worth it.
        const unsigned threads = TWorkerPool::Shared().Threads();
        if (!FReader || FReader->HasLayers() || FReader->ComposedFromLayers() || threads < 2 ||
            FShape.Height <= FBandRows)
            return nullptr;
        auto ahead = std::make_shared<TAhead>();
        ahead->Height = FShape.Height;
        ahead->BandRows = FBandRows;
        try {
            for (unsigned n = 0; n < std::min(MaxBandsAhead, threads); ++n) {
                TAhead::TSlot slot;
                slot.Reader = std::make_unique<TPsdReader>(FPath, TPsdReader::DefaultComposeBudget,
                                                           std::function<void()>{}, FKeepAlpha, FKeepAlpha);
                if (slot.Reader->Width() != FShape.Width || slot.Reader->Height() != FShape.Height ||
                    slot.Reader->Bits() != FShape.Bits || slot.Reader->HasLayers())
                    return nullptr;
                slot.Rows.resize(std::size_t(FBandRows * FShape.RowBytes()));
                ahead->Slots.push_back(std::move(slot));
            }
        } catch (const TOperationError&) {
            return nullptr;  // the band in hand is read as before
        }
        FAheadTasks = std::make_unique<TTaskGroup>();
        FAhead = std::move(ahead);
    }
    if (!FAhead) return nullptr;
    TAhead& ahead = *FAhead;
    const std::uint64_t band = row / FBandRows;
    const std::uint64_t bands = (FShape.Height + FBandRows - 1) / FBandRows;
    const std::size_t size = ahead.Slots.size();
    std::unique_lock lock(ahead.Guard);
    // This band and the next ones queued, each in its slot once that slot's
    // earlier band is done.
    for (std::uint64_t next = band; next < std::min(bands, band + size); ++next) {
        const std::size_t index = std::size_t(next % size);
        TAhead::TSlot& slot = ahead.Slots[index];
        if (slot.Band == next) continue;
        ahead.Changed.wait(lock, [&] { return slot.State != TAhead::TState::Running; });
        slot.Band = next;
        slot.State = TAhead::TState::Queued;
        slot.Failure = nullptr;
        FAheadTasks->Run([shared = FAhead, index, next] {
            TAhead::TSlot& mine = shared->Slots[index];
            {
                std::lock_guard guard(shared->Guard);
                if (mine.State != TAhead::TState::Queued || mine.Band != next) return;
                mine.State = TAhead::TState::Running;
            }
            shared->Decode(mine);
        });
    }
    TAhead::TSlot& slot = ahead.Slots[std::size_t(band % size)];
    if (slot.State == TAhead::TState::Queued) {
        slot.State = TAhead::TState::Running;
        lock.unlock();
        ahead.Decode(slot);
        lock.lock();
    }
    ahead.Changed.wait(lock, [&] { return slot.State == TAhead::TState::Done; });
    if (slot.Failure) {
        const std::exception_ptr failure = slot.Failure;
        slot.Band = UINT64_MAX;  // asked again, decoded again
        slot.State = TAhead::TState::Idle;
        std::rethrow_exception(failure);
    }
    return slot.Rows.data() + (row - band * FBandRows) * FShape.RowBytes();
}

TPsdImageSource::TPsdImageSource(const std::string& path, bool keepAlpha)
    : FPath(path), FKeepAlpha(keepAlpha),
      FReader(std::make_unique<TPsdReader>(path, TPsdReader::DefaultComposeBudget, std::function<void()>{}, keepAlpha,
                                           keepAlpha))
{
    FShape = {FReader->Width(), FReader->Height(), FReader->Bits(), keepAlpha ? RawChannels + 1 : RawChannels};
    FLargeDocument = FReader->LargeDocument();
    FIccProfile = FReader->IccProfile();
    FBandRows = std::uint32_t(std::clamp<std::uint64_t>(BandBytes / FShape.RowBytes(), 1, FShape.Height));
}

void TPsdImageSource::Restart()
{
    FReader = std::make_unique<TPsdReader>(FPath, TPsdReader::DefaultComposeBudget, std::function<void()>{}, FKeepAlpha,
                                           FKeepAlpha);
    // The file may have been replaced: a picture of another shape is not
    // the one being read.
    if (FReader->Width() != FShape.Width || FReader->Height() != FShape.Height || FReader->Bits() != FShape.Bits)
        throw TFileError("Unable to read file \"" + FPath + "\" again: another picture has taken its name");
    FBandTop = 0;
    FBandFill = 0;
}

void TPsdImageSource::ReadBand()
{
    if (!FReader) throw TFileError("Unable to read file \"" + FPath + "\": it was closed");
    const std::uint64_t top = FBandTop + FBandFill;
    const auto rows = std::uint32_t(std::min<std::uint64_t>(FBandRows, FShape.Height - top));
    FBand.resize(std::size_t(FBandRows * FShape.RowBytes()));
    FReader->ReadRows(FBand.data(), rows);
    FBandTop = top;
    FBandFill = rows;
}

const std::uint8_t* TPsdImageSource::Row(std::uint64_t row)
{
    // A row above the band, or more than a band below it, is sought where
    // the file allows; the rows of a picture composed from layers, or of a
    // sole ZIP layer, come in order only, from the top again.
    if (row < FBandTop || row >= FBandTop + FBandFill + FBandRows) {
        if (!FReader) throw TFileError("Unable to read file \"" + FPath + "\": it was closed");
        if (FReader->SeekRow(std::uint32_t(row))) {
            FBandTop = row;
            FBandFill = 0;
        } else if (row < FBandTop) {
            Restart();
        }
    }
    while (row >= FBandTop + FBandFill) ReadBand();
    return FBand.data() + (row - FBandTop) * FShape.RowBytes();
}

std::size_t TPsdImageSource::ReadNext(std::uint8_t* block, std::size_t size)
{
    const std::uint64_t rowBytes = FShape.RowBytes();
    const std::uint64_t total = FShape.Bytes();
    const std::size_t pixelBytes = FShape.PixelBytes();
    std::size_t done = 0;
    // Whole pixels, as the file holds nothing but whole pixels.
    const std::size_t wanted = size / pixelBytes * pixelBytes;
    while (done < wanted && FNextByte < total) {
        const std::uint64_t row = FNextByte / rowBytes;
        const std::uint64_t at = FNextByte % rowBytes;
        const std::uint8_t* bytes = RowAhead(row);
        std::uint64_t bandEnd = std::min<std::uint64_t>((row / FBandRows + 1) * FBandRows, FShape.Height);
        if (!bytes) {
            bytes = Row(row);
            bandEnd = FBandTop + FBandFill;
        }
        // What is left of this band from here on.
        const std::uint64_t bandLeft = (bandEnd - row) * rowBytes - at;
        const auto count = std::size_t(std::min<std::uint64_t>(bandLeft, wanted - done));
        std::memcpy(block + done, bytes + at, count);
        done += count;
        FNextByte += count;
    }
    return done;
}

std::size_t TPsdImageSource::ToRaw(const std::uint8_t* stored, std::size_t pixels, std::uint8_t* raw) const
{
    const std::size_t bytes = pixels * FShape.PixelBytes();
    std::memmove(raw, stored, bytes);
    return bytes;
}

void TPsdImageSource::ReadRect(std::uint64_t left, std::uint64_t top, std::uint64_t pixels, std::uint64_t rows,
                               std::uint32_t step, std::uint8_t* raw)
{
    CheckRectInside(FShape, left, top, pixels, rows, step);
    if (pixels == 0) return;
    const std::size_t pixelBytes = FShape.PixelBytes();
    for (std::uint64_t n = 0; n < rows; ++n) {
        const std::uint8_t* row = Row(top + n * step) + left * pixelBytes;
        std::uint8_t* out = raw + n * pixels * pixelBytes;
        if (step == 1) {
            std::memcpy(out, row, std::size_t(pixels * pixelBytes));
            continue;
        }
        for (std::uint64_t x = 0; x < pixels; ++x) std::memcpy(out + x * pixelBytes, row + x * step * pixelBytes, pixelBytes);
    }
}

std::unique_ptr<TImageSource> TPsdImageSource::OpenAnother() const
{
    auto again = std::make_unique<TPsdImageSource>(FPath, FKeepAlpha);
    if (again->FShape.Width != FShape.Width || again->FShape.Height != FShape.Height || again->FShape.Bits != FShape.Bits)
        throw TFileError("Unable to open file \"" + FPath + "\" again: another picture has taken its name");
    return again;
}

void TPsdImageSource::Close()
{
    FAheadTasks.reset();
    FAhead.reset();
    FReader.reset();
    FBand = {};
}
