#pragma once

#include "core/image_source.hpp"
#include "core/worker_pool.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>

// Reads an image source's pixel data in order, piece by piece. With room
// for several pieces, a worker of the pool reads ahead into the free ones
// while the caller shares out the piece it has (and writes its files), in
// the order of the file. When a piece is wanted that the pool has not begun
// to read (its workers busy packing or flushing), the caller reads it
// itself, so it never waits behind other work; at most one read-ahead task
// is queued at a time. One thread calls it.
class TPieceReader {
public:
    // `buffer` holds `pieces` pieces of `pieceBytes`; with one piece every
    // read is done on the caller's thread. `bytesWanted` is how much of the
    // file is needed in all: nothing is read ahead past it.
    TPieceReader(TImageSource& source, std::uint8_t* buffer, std::size_t pieceBytes, std::size_t pieces,
                 std::uint64_t bytesWanted, TWorkerPool& pool = TWorkerPool::Shared());
    // Waits for a read under way, and for the pool to drop a queued one:
    // the source and the buffer may go next.
    ~TPieceReader();
    TPieceReader(const TPieceReader&) = delete;
    TPieceReader& operator=(const TPieceReader&) = delete;

    struct TPiece {
        const std::uint8_t* Data = nullptr;
        std::size_t Bytes = 0;
    };

    // The next piece of `wanted` bytes (the piece size when read ahead),
    // fewer at the end of the file; valid until the next call. Throws
    // TFileError when reading fails.
    TPiece Next(std::size_t wanted);
    // Ends the reading ahead (waits for a read under way): the caller may
    // use the source for other reads until the next call of Next.
    void Settle();

private:
    struct TShared;
    void ReadAhead();

    TImageSource& FSource;
    std::size_t FPieceBytes;
    std::shared_ptr<TShared> FShared;
    std::uint8_t* FHanded = nullptr;  // the piece the caller has
    TTaskGroup FReads;  // last: gone first
};
