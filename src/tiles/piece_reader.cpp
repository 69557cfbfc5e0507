#include "tiles/piece_reader.hpp"

#include "core/errors.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

struct TPieceReader::TShared {
    struct TRead {
        TPiece Piece;
        bool Failed = false;
        std::string Failure;
    };
    std::mutex Guard;
    std::condition_variable Changed;
    std::vector<std::uint8_t*> Free;  // pieces nobody reads into or has
    std::deque<TRead> Filled;         // read ahead, in the file's order
    std::uint64_t BytesLeft = 0;      // still to read of what is needed
    bool Ended = false;               // the file ended or failed: nothing more is read
    bool Queued = false;              // a read-ahead task waits for a worker
    bool Running = false;             // a worker reads ahead
    bool CallerReads = false;         // the caller reads: a task beginning now leaves it
    bool Settled = false;             // the caller has the source until its next piece
};

TPieceReader::TPieceReader(TImageSource& source, std::uint8_t* buffer, std::size_t pieceBytes, std::size_t pieces,
                           std::uint64_t bytesWanted, TWorkerPool& pool)
    : FSource(source), FPieceBytes(pieceBytes), FShared(std::make_shared<TShared>()), FReads(pool)
{
    FShared->BytesLeft = bytesWanted;
    for (std::size_t n = 0; n < std::max<std::size_t>(pieces, 1); ++n) FShared->Free.push_back(buffer + n * pieceBytes);
    if (pieces <= 1) FShared->Ended = true;  // never read ahead
}

TPieceReader::~TPieceReader()
{
    Settle();
}

void TPieceReader::Settle()
{
    std::unique_lock lock(FShared->Guard);
    FShared->Settled = true;
    FShared->Changed.wait(lock, [&] { return !FShared->Running; });
}

TPieceReader::TPiece TPieceReader::Next(std::size_t wanted)
{
    TShared& shared = *FShared;
    std::unique_lock lock(shared.Guard);
    shared.Settled = false;
    if (FHanded != nullptr) shared.Free.push_back(FHanded);
    FHanded = nullptr;
    TPiece piece;
    for (;;) {
        if (!shared.Filled.empty()) {
            TShared::TRead read = std::move(shared.Filled.front());
            shared.Filled.pop_front();
            if (read.Failed) throw TFileError(read.Failure);
            piece = read.Piece;
            break;
        }
        if (shared.Running) {
            shared.Changed.wait(lock);
            continue;
        }
        // Nobody reads: the workers are busy (the read ahead waits its turn)
        // or nothing is read ahead. Read here.
        std::uint8_t* into = shared.Free.back();
        shared.Free.pop_back();
        shared.CallerReads = true;
        lock.unlock();
        std::size_t got = 0;
        try {
            got = FSource.ReadNext(into, wanted);
        } catch (...) {
            lock.lock();
            shared.CallerReads = false;
            shared.Free.push_back(into);
            throw;
        }
        lock.lock();
        shared.CallerReads = false;
        shared.BytesLeft -= std::min<std::uint64_t>(shared.BytesLeft, got);
        if (got < wanted) shared.Ended = true;
        piece = {into, got};
        break;
    }
    FHanded = const_cast<std::uint8_t*>(piece.Data);
    if (!shared.Ended && shared.BytesLeft > 0 && !shared.Free.empty() && !shared.Queued && !shared.Running) {
        shared.Queued = true;
        FReads.Run([this] { ReadAhead(); });
    }
    return piece;
}

// On a worker: reads pieces into the free ones until none is free, the
// file ends, what is needed is read, or the caller wants the source.
void TPieceReader::ReadAhead()
{
    TShared& shared = *FShared;
    std::unique_lock lock(shared.Guard);
    shared.Queued = false;
    if (shared.CallerReads) return;
    shared.Running = true;
    while (!shared.Free.empty() && !shared.Ended && shared.BytesLeft > 0 && !shared.Settled) {
        std::uint8_t* into = shared.Free.back();
        shared.Free.pop_back();
        lock.unlock();
        TShared::TRead read;
        try {
            read.Piece = {into, FSource.ReadNext(into, FPieceBytes)};
        } catch (const std::exception& error) {
            read.Failed = true;
            read.Failure = error.what();
        }
        lock.lock();
        shared.BytesLeft -= std::min<std::uint64_t>(shared.BytesLeft, read.Piece.Bytes);
        if (read.Failed || read.Piece.Bytes < FPieceBytes) shared.Ended = true;
        shared.Filled.push_back(std::move(read));
        shared.Changed.notify_all();
    }
    shared.Running = false;
    shared.Changed.notify_all();
}
