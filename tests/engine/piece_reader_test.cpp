#include "core/errors.hpp"
#include "core/worker_pool.hpp"
#include "tiles/piece_reader.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// A file of `Size` bytes, byte n being n % 251, read in order; reading
// fails at `FailAt` (if set), and two reads at once are counted.
class TCountingSource final : public TImageSource {
public:
    TCountingSource(std::uint64_t size, std::uint64_t failAt = ~std::uint64_t{0}) : FSize(size), FFailAt(failAt) {}

    const std::string& Path() const override { return FPath; }
    std::string Kind() const override { return "KRO"; }
    const TImageShape& Shape() const override { return FShape; }
    std::size_t StoredPixelBytes() const override { return 1; }
    std::uint64_t PixelsInFile() const override { return FSize; }
    std::uint64_t RowsInFile() const override { return 1; }
    std::string ShortFileText() const override { return {}; }
    std::size_t ReadNext(std::uint8_t* block, std::size_t size) override
    {
        if (FReading.exchange(true)) ++Overlaps;
        std::size_t count = std::size_t(std::min<std::uint64_t>(size, FSize - Position));
        const bool fails = FFailAt >= Position && FFailAt < Position + count;
        for (std::size_t n = 0; n < count && !fails; ++n) block[n] = std::uint8_t((Position + n) % 251);
        if (!fails) Position += count;
        ++Reads;
        FReading = false;
        if (fails) throw TFileError("Cannot read \"" + FPath + "\": Input/output error");
        return count;
    }
    std::size_t ToRaw(const std::uint8_t*, std::size_t, std::uint8_t*) const override { return 0; }
    void ReadRect(std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t, std::uint32_t, std::uint8_t*) override {}
    void WillReadRows(std::uint64_t, std::uint64_t) noexcept override {}
    std::unique_ptr<TImageSource> OpenAnother() const override { return nullptr; }
    void Close() override {}

    std::atomic<std::uint64_t> Position{0};
    std::atomic<int> Reads{0};
    std::atomic<int> Overlaps{0};

private:
    std::string FPath = "scan.kro";
    TImageShape FShape{};
    std::uint64_t FSize;
    std::uint64_t FFailAt;
    std::atomic<bool> FReading{false};
};

// Takes every piece until a short one, checking each byte is the file's
// byte at its place; returns the bytes taken.
std::uint64_t TakeAll(TPieceReader& reader, std::size_t pieceBytes)
{
    std::uint64_t at = 0;
    for (;;) {
        const TPieceReader::TPiece piece = reader.Next(pieceBytes);
        for (std::size_t n = 0; n < piece.Bytes; ++n)
            if (piece.Data[n] != std::uint8_t((at + n) % 251)) {
                ADD_FAILURE() << "byte " << at + n << " is wrong";
                return at;
            }
        at += piece.Bytes;
        if (piece.Bytes < pieceBytes) return at;
    }
}

} // namespace

// Every piece comes in the file's order with the file's bytes, read ahead
// or not, however many workers; nothing is read past what is wanted but
// the piece that reaches it, and never two reads at once.
TEST(PieceReader, PiecesComeInOrderAndNothingIsReadPastWhatIsWanted)
{
    constexpr std::size_t PieceBytes = 4096;
    for (unsigned threads : {1u, 2u, 7u}) {
        for (std::size_t pieces : {1u, 2u, 8u}) {
            SCOPED_TRACE("workers " + std::to_string(threads) + ", pieces " + std::to_string(pieces));
            TWorkerPool pool(threads);
            {  // a file ending in a short piece, all of it wanted
                TCountingSource source(100 * PieceBytes + 123);
                std::vector<std::uint8_t> buffer(pieces * PieceBytes);
                TPieceReader reader(source, buffer.data(), PieceBytes, pieces, 100 * PieceBytes + 123, pool);
                EXPECT_EQ(TakeAll(reader, PieceBytes), 100 * PieceBytes + 123);
                EXPECT_EQ(source.Overlaps, 0);
            }
            {  // a longer file of which the first 10.5 pieces are wanted
                TCountingSource source(100 * PieceBytes);
                std::vector<std::uint8_t> buffer(pieces * PieceBytes);
                TPieceReader reader(source, buffer.data(), PieceBytes, pieces, 10 * PieceBytes + 7, pool);
                for (int n = 0; n < 11; ++n) EXPECT_EQ(reader.Next(PieceBytes).Bytes, PieceBytes);
                reader.Settle();
                EXPECT_EQ(source.Position, 11 * PieceBytes);
            }
        }
    }
}

// With the pool's only worker busy elsewhere, the reader reads on the
// caller's thread: it never waits behind the pool's other work.
TEST(PieceReader, ABusyPoolLeavesTheReadingToTheCaller)
{
    constexpr std::size_t PieceBytes = 512;
    TWorkerPool pool(1);
    std::mutex guard;
    std::condition_variable released;
    bool release = false;
    TTaskGroup other(pool);
    other.Run([&] {
        std::unique_lock lock(guard);
        released.wait(lock, [&] { return release; });
    });
    TCountingSource source(40 * PieceBytes);
    std::vector<std::uint8_t> buffer(8 * PieceBytes);
    TPieceReader reader(source, buffer.data(), PieceBytes, 8, 40 * PieceBytes, pool);
    EXPECT_EQ(TakeAll(reader, PieceBytes), 40 * PieceBytes);
    {
        const std::lock_guard lock(guard);
        release = true;
    }
    released.notify_all();
    other.Wait();  // the reader goes after its queued task left the pool
    EXPECT_EQ(source.Overlaps, 0);
}

// A failed read comes out at its piece, after the pieces before it, as the
// source's TFileError; a read ahead never fails the caller early.
TEST(PieceReader, AFailedReadComesOutAtItsPiece)
{
    constexpr std::size_t PieceBytes = 1024;
    for (unsigned threads : {1u, 2u, 7u}) {
        for (std::size_t pieces : {1u, 8u}) {
            SCOPED_TRACE("workers " + std::to_string(threads) + ", pieces " + std::to_string(pieces));
            TWorkerPool pool(threads);
            TCountingSource source(50 * PieceBytes, 20 * PieceBytes + 5);
            std::vector<std::uint8_t> buffer(pieces * PieceBytes);
            TPieceReader reader(source, buffer.data(), PieceBytes, pieces, 50 * PieceBytes, pool);
            for (int n = 0; n < 20; ++n) ASSERT_EQ(reader.Next(PieceBytes).Bytes, PieceBytes);
            try {
                reader.Next(PieceBytes);
                ADD_FAILURE() << "the failed read was not reported";
            } catch (const TFileError& error) {
                EXPECT_EQ(std::string(error.what()), "Cannot read \"scan.kro\": Input/output error");
            }
        }
    }
}
