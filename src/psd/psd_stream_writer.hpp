#pragma once

#include "core/file_io.hpp"
#include "core/icc_profile.hpp"
#include "core/image_shape.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

// An RLE-compressed Photoshop file (see psd_writer.hpp) written while its
// rows stream in, top to bottom, each row seen once: the tiler's way of
// writing Photoshop tiles straight from the KRO file.
//
// The file holds its channels one after the other (all red rows, then
// green, then blue), each row packed on its own, after a table of the
// packed rows' sizes. The table has a fixed place, so each block's red
// rows are written as they come, straight after it; the sizes are kept
// until the end. Green and blue rows are kept in memory up to a limit; what does
// not fit goes to spare room far behind in the same file (room no channel
// can reach), and at the end both channels are put behind red, the spare
// room copied down inside the kernel and cut off.
//
// A file whose first rows pack to hardly less than their size (a
// photograph) turns to literal rows for the rest: each such row has a known
// size, so every block has a known place in all three channels and goes
// straight there from the thread that made it, nothing held.

// Where a block's rows go as literals: channel c's first row at At[c], each
// next row PackBitsBound(its bytes) further.
struct TPsdLiteralPlaces {
    std::uint64_t At[3] = {};
};

// One block of rows packed for such a file. Packing is the CPU-heavy part
// and runs on any thread; one block serves block after block, keeping its
// memory.
class TPsdPackedBlock {
public:
    // Packs `rows` rows of `image` at `raw`, in the RAW layout. Green and
    // blue go to `green` and `blue` where given (room for `rows` packed rows
    // each, from TPsdStreamWriter::HoldRoomFor), to the block's own memory
    // otherwise.
    void Pack(const TImageShape& image, const std::uint8_t* raw, std::uint32_t rows, std::uint8_t* green = nullptr,
              std::uint8_t* blue = nullptr);

    // The same rows as literals, written to their places in `file` (as
    // TPsdStreamWriter::LiteralPlacesFor gave them); TFileError when
    // writing fails.
    void WriteAsLiterals(const TImageShape& image, const std::uint8_t* raw, std::uint32_t rows,
                         const TPsdLiteralPlaces& places, TOutputFile& file);

    std::uint32_t Rows() const { return FRows; }
    // Its rows are in their file already (WriteAsLiterals).
    bool Written() const { return FWritten; }
    // The packed rows of channel `channel` (0 red, 1 green, 2 blue), one
    // after the other.
    std::span<const std::uint8_t> Channel(std::uint32_t channel) const;
    // Their sizes, as the file's table holds them (big-endian).
    std::span<const std::uint8_t> Counts(std::uint32_t channel) const;

private:
    // Makes room for `rows` rows of `image` and returns a row of each plane.
    std::size_t Prepare(const TImageShape& image, std::uint32_t rows);

    std::uint32_t FRows = 0;
    bool FWritten = false;
    std::size_t FRowBound = 0;  // room for one packed row
    std::size_t FCountBytes = 2;
    std::size_t FUsed[3] = {};
    std::uint8_t* FOut[3] = {};  // where each channel's rows went
    std::vector<std::uint8_t> FPacked;  // channel c's rows from c * rows * FRowBound on
    std::vector<std::uint8_t> FCounts;  // channel c's sizes from c * rows * FCountBytes on
    std::vector<std::uint8_t> FPlanes;  // one row of each channel
};

// Packed green and blue rows that all Photoshop tiles of a tile row keep in
// memory together, at most (the rest waits in their files' spare room).
std::size_t PsdHoldBudgetBytes();
// For tests: a smaller budget, so that rows spill; 0 restores it.
void SetPsdHoldBudgetForTests(std::size_t bytes);
// The room that keeps all green and blue rows of `image` in memory.
std::uint64_t PsdHoldWanted(const TImageShape& image);

// For tests: the `count`-th block packed from now on (1 the next one)
// throws, as a worker that runs out of memory would; 0 turns it off.
void FailPsdPackingForTests(std::uint64_t count);
// For tests: finishing the Photoshop file of this path throws, as a worker
// that runs out of memory would; "" turns it off.
void FailPsdFinishingForTests(const std::string& path);

class TPsdStreamWriter {
public:
    // Starts `image` in `file` (TFileError naming the file when Photoshop
    // files cannot hold it or writing fails). Packed green and blue rows
    // are kept in `hold` (half of it each) as far as they fit; the memory
    // is the caller's and serves file after file.
    // With `profile`, the file embeds it.
    void Begin(TOutputFile& file, const TImageShape& image, std::span<std::uint8_t> hold,
               const TIccProfile* profile = nullptr);
    // Room in the hold for the green and blue rows of the next `rows` rows
    // to be packed, in the order they are appended, so the workers pack them
    // in place; null pointers once the hold is taken (those rows then wait
    // in the spare room).
    std::pair<std::uint8_t*, std::uint8_t*> HoldRoomFor(std::uint32_t rows);
    // Where the next `rows` rows go once the file has turned to literal
    // rows; nothing while its rows are packed. Each block is handed out by
    // this or else by HoldRoomFor, in the order of its rows. The file turns
    // at its second block, never later, so the same rows always give the
    // same file: when the first block packed to nearly its literal size and
    // nothing went to the spare room. The first block must be appended by
    // then (see DecidesAtTheNextBlock).
    std::optional<TPsdLiteralPlaces> LiteralPlacesFor(std::uint32_t rows);
    // The next block is the second: the first is to be appended before it
    // is handed out.
    bool DecidesAtTheNextBlock() const { return FRowsHandedOut > 0 && !FLiteralsDecided; }
    // Writes or keeps the next block of rows (TFileError when writing fails).
    void Append(const TPsdPackedBlock& block);
    std::uint32_t RowsDone() const { return FRowsDone; }
    // Once every row came: puts green and blue in place, calling
    // `betweenPieces` between pieces of that work (events, stop requests;
    // what it throws ends the writing). Throws TFileError when writing
    // fails. The caller commits the file. May run on another thread than
    // the rows came on, one thread at a time.
    void Finish(const std::function<void()>& betweenPieces);

private:
    struct TPlane {
        std::uint8_t* Held = nullptr;
        std::size_t HeldBytes = 0;
        std::vector<std::span<const std::uint8_t>> Pieces;  // the held rows, in order
        std::uint64_t SpareStart = 0;  // where the rows that were not held go
        std::uint64_t SpareBytes = 0;
    };
    void Keep(TPlane& plane, std::span<const std::uint8_t> rows);
    void TurnToLiterals();
    void CopyDown(std::uint64_t from, std::uint64_t to, std::uint64_t size, const std::function<void()>& betweenPieces);

    TOutputFile* FFile = nullptr;
    TImageShape FImage;
    std::size_t FCountBytes = 2;
    std::uint64_t FTableStart = 0;
    std::vector<std::uint8_t> FTable;  // the packed rows' sizes, written by Finish
    std::uint64_t FRedNext = 0;  // where the next red rows go
    std::uint32_t FRowsDone = 0;
    std::size_t FHoldLimit = 0;  // per channel
    std::size_t FRowBound = 0;   // room for one packed row
    std::size_t FReserved = 0;   // of each channel's hold, given out by HoldRoomFor
    bool FHoldTaken = false;     // HoldRoomFor gives no more room
    TPlane FPlanes[2];           // green, blue
    std::uint32_t FRowsHandedOut = 0;  // by HoldRoomFor and LiteralPlacesFor
    bool FLiteralsWanted = false;      // the first block packed to nearly its literal size
    bool FLiteralsDecided = false;     // at the second block
    bool FLiterals = false;            // rows from FLiteralFrom on are literals
    std::uint32_t FLiteralFrom = 0;
    std::uint64_t FLiteralAt[3] = {};  // where each channel's row FLiteralFrom goes
    std::uint64_t FHeldAt[2] = {};     // where the held green and blue rows go, once literal
};
