#include "tiles/tiler.hpp"

#include "core/commit_queue.hpp"
#include "core/file_io.hpp"
#include "core/open_file_limit.hpp"
#include "kro/kro_header.hpp"
#include "kro/raw_layout.hpp"
#include "input_factory/open_image_source.hpp"
#include "kro/kro_image_source.hpp"
#include "core/worker_pool.hpp"
#include "pipe/operation_loop.hpp"
#include "psd/psd_stream_writer.hpp"
#include "psd/psd_writer.hpp"
#include "tiles/piece_reader.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <memory>
#include <numeric>
#include <optional>
#include <stdexcept>

namespace {

// How many conversion problems the final message lists, one line per tile.
constexpr std::size_t ProblemsShown = 3;

// The KRO file is read in pieces of this size (a multiple of 8, so whole
// pixels): a piece stays in the processor's cache while its pixels are
// shared out to the columns, where a whole block would go through memory
// twice more. Status and pending events still come once per block.
constexpr std::size_t ReadPieceBytes = 512 * 1024;
// Pieces read ahead at most: enough to keep the reading going while a tile
// row's files are written.
constexpr std::size_t PiecesAhead = 7;

// A column buffer holds at most this many bytes of rows (at least one
// row): a Photoshop tile's rows go to a worker a column buffer at a time.
constexpr std::uint64_t MaxSlotBytes = 1024 * 1024;
// Rows on their way through the workers take about this much (at least two
// jobs): the RAW rows and their packed form.
constexpr std::size_t JobBudgetBytes = 4 * 1024 * 1024;
// The rows a tile row shares with the one before are read again in pieces
// of about this size (at least one image row).
constexpr std::size_t SharedRowsPieceBytes = 4 * 1024 * 1024;
// Replaced tiles flushed and renamed on the worker pool at once, at most:
// each holds its file open until it is in place.
constexpr std::uint64_t PendingCommitsAtMost = 32;

// Thrown when the KRO file cannot be read; the text is the system's.
struct TKroReadFailed {
    std::string Text;
};

// Thrown when a stop's tiles already on their way to their names could
// not all be put there: the run fails instead of stopping.
struct TCommitFailedOnStop {
    std::string Text;
};

// Where the tiler last looked for a stop request: it decides what a stop
// keeps and what it says.
struct TStopPoint {
    enum class TKind {
        BetweenBlocks,    // the tile row before stays
        BeforeExport,     // of tile Column, TileRow: the tiles before it stay
        WaitingForExport  // of tile Column, TileRow: it and the tiles after it go
    };
    TKind Kind = TKind::BetweenBlocks;
    std::uint64_t Column = 0;
    std::uint64_t TileRow = 0;
};

TOperationTexts TilingTexts()
{
    // A stop's own text and kept files come from the tiler (KeepOnStop).
    return {"Tiling stopped", "", "Tiling failed", "Read file error!", "Write to file error!"};
}

// A hold on ordinary pages: the workers fill a tile row's hold page by
// page as they pack, and here a fresh huge page cost about three times as
// much per byte as small ones (the kernel clears it whole on first touch,
// in the packing worker's time).
TBlockBuffer AllocateHold(std::size_t bytes)
{
    auto* hold = static_cast<std::uint8_t*>(std::malloc(bytes));
    if (hold == nullptr) throw std::bad_alloc();
    return TBlockBuffer(hold);
}

std::string Tiles(std::uint64_t count)
{
    return std::to_string(count) + (count == 1 ? " tile" : " tiles");
}

// Calls segment(column index, first pixel, pixel count) for every piece of
// the next `pixels` pixels of the image that lies in one tile's file (its
// part widened by the overlap, so a pixel may go to two or three columns)
// and one image row, and rowEnd() after every complete image row.
// `rowPosition` is the column in the image of the next pixel and moves
// along.
template <class TSegment, class TRowEnd>
void WalkSegments(const TTileGrid& grid, std::uint64_t& rowPosition, std::uint64_t pixels, TSegment&& segment,
                  TRowEnd&& rowEnd)
{
    std::uint64_t first = 0;
    while (first < pixels) {
        const std::uint64_t count = std::min(grid.ImageWidth - rowPosition, pixels - first);
        const std::uint64_t end = rowPosition + count;
        // The overlap is less than a tile's width: no column before the one
        // to the left of the pixel's own reaches it.
        const std::uint64_t own = rowPosition / grid.TileWidth;
        for (std::uint64_t column = own > 0 ? own - 1 : 0; column < grid.Across; ++column) {
            const std::uint64_t left = grid.FileLeftOf(column + 1);
            if (left >= end) break;
            const std::uint64_t from = std::max(left, rowPosition);
            const std::uint64_t to = std::min(left + grid.FileWidthOf(column + 1), end);
            if (from < to) segment(column, first + (from - rowPosition), to - from);
        }
        first += count;
        rowPosition = end;
        if (rowPosition == grid.ImageWidth) {
            rowPosition = 0;
            rowEnd();
        }
    }
}

// The image row after the last one tile row `row`'s files hold.
std::uint64_t BandEnd(const TTileGrid& grid, std::uint64_t row)
{
    return grid.FileTopOf(row) + grid.FileHeightOf(row);
}

// The widest and the highest of the grid's tile files: an inner tile's, or
// the first one's when there are at most two tiles a side.
std::uint64_t WidestFile(const TTileGrid& grid)
{
    return std::max(grid.FileWidthOf(1), grid.FileWidthOf(std::min<std::uint64_t>(2, grid.Across)));
}

std::uint64_t HighestFile(const TTileGrid& grid)
{
    return std::max(grid.FileHeightOf(1), grid.FileHeightOf(std::min<std::uint64_t>(2, grid.Down)));
}

// Thrown when a worker failed to pack Photoshop rows; the text is its own.
struct TPackingFailed {
    std::string Text;
};

// One block of a Photoshop tile's rows on its way through the workers: the
// RAW rows (a buffer of FSlotBytes, traded with a column's) and what the
// worker packed of them.
struct TPackJob {
    std::uint8_t* Rows = nullptr;
    std::uint32_t RowCount = 0;
    TImageShape Shape;
    TPsdPackedBlock Packed;
    // Where the rows go as literals, written by the worker; none when they
    // are packed for the tiler to append.
    std::optional<TPsdLiteralPlaces> Places;
    TOutputFile* File = nullptr;  // the tile's, for literal rows
    std::string Failure;  // why the worker could not pack them, "" if it did
    std::string WriteFailure;  // why it could not write its literal rows, "" if it did
    std::atomic<bool> Done{false};
};

// Packs the job's rows, or writes them as literals; a failure is the job's,
// so the tiler knows whose rows it cost.
void Pack(TPackJob& job, std::uint8_t* green, std::uint8_t* blue)
{
    try {
        if (job.Places)
            job.Packed.WriteAsLiterals(job.Shape, job.Rows, job.RowCount, *job.Places, *job.File);
        else
            job.Packed.Pack(job.Shape, job.Rows, job.RowCount, green, blue);
    } catch (const TFileError& failure) {
        job.WriteFailure = failure.what();
    } catch (const std::exception& failure) {
        job.Failure = failure.what();
    } catch (...) {
        job.Failure = "an unknown failure";
    }
    job.Done.store(true, std::memory_order_release);
}

// One tile column: the open tile of the current tile row and the column's
// part of the column buffers, written to the tile (or handed to the
// workers, for a Photoshop tile) whenever it is full and when the tile is
// finished.
struct TColumn {
    std::string FileName;  // path of the tile without its extension
    std::uint64_t Number = 0;  // counted from 1
    TImageShape Shape;         // of the tile of the current tile row
    bool Begun = false;        // its file is made
    bool Skipped = false;      // the tile of the current tile row is not written
    TTileFormat Format = TTileFormat::Raw;  // chosen when the tile was begun
    std::unique_ptr<TOutputFile> Stream;  // keeps its place when a finished tile moves on
    TPsdStreamWriter Psd;                 // while Format is Psd
    std::deque<TPackJob*> InFlight;       // in the order of their rows
    std::uint32_t RowsHanded = 0;         // rows written or given to the workers
    std::string Problem;                  // why a Photoshop tile became RAW
    std::uint8_t* Gathered = nullptr;  // not zeroed: always written before read
    std::size_t Capacity = 0;  // bytes, whole rows of the tile
    std::size_t Fill = 0;      // bytes gathered since the last write
    std::size_t HoldAt = 0;    // the column's part of the tiler's hold
    std::size_t HoldBytes = 0;
    // A transparent Photoshop tile's writer (TTileJob::Alpha), on Stream:
    // declared after it, so it goes first.
    std::unique_ptr<TPsdRowWriter> Transparent;
};

// A tile of a finished tile row on its way to its file, while the tiler
// reads the next tile row: a Photoshop tile's last blocks of rows still
// packing, then green and blue written behind red and the spare room cut
// off on a worker. Tiles are put in place in their order, by the tiler's
// thread; a RAW tile finished behind a Photoshop one waits its turn.
struct TFinishingTile {
    std::uint64_t Number = 0;   // its column, counted from 1
    std::uint64_t TileRow = 0;
    TImageShape Shape;
    std::string FileName;       // without its extension
    std::unique_ptr<TOutputFile> Stream;
    TPsdStreamWriter Psd;
    std::deque<TPackJob*> InFlight;
    bool Raw = false;           // a RAW tile: nothing left to do but its commit
    std::string Problem;        // why it is a RAW tile
    std::string Failure;        // why its Photoshop file could not be finished
    bool Handed = false;        // its finishing given to the workers (or not needed)
    std::atomic<bool> Done{false};
};

class TTiler {
public:
    TTiler(const TTileJob& job, TFrontEnd& frontEnd);
    TTileResult Run();

private:
    bool FitsOpenFileLimit() const;
    std::string TooManyColumnsText() const;
    void ShareOutColumnBuffers();
    void ShareOutHold();
    void DecideTilesToWrite();
    bool KeepsTileOfSwitchedFormat(const TColumn& column) const;
    void NameTiles(std::uint64_t tileRow);
    std::size_t TileBlock(TImageSource& kro);
    void DistributePixels(const std::uint8_t* piece, std::uint64_t pixels);
    void DistributeSharedRows(std::uint64_t top, std::uint64_t bottom);
    void Gather(TColumn& column, const std::uint8_t* kro, std::uint64_t pixels);
    void GatherRaw(TColumn& column, const std::uint8_t* raw, std::uint64_t pixels);
    void WriteGathered(TColumn& column);
    void BeginTile(TColumn& column);
    void HandToWorkers(TColumn& column);
    TPackJob& FreeJob();
    bool JobAvailable() const;
    std::size_t CollectPacked();
    void WaitForWorkers();
    void LetJobsEnd(const std::deque<TPackJob*>& jobs);
    void DropColumns();
    void GiveUpPsd(TColumn& column, const std::string& problem);
    std::unique_ptr<TOutputFile> MakeRawInstead(const std::string& fileName, const std::string& problem);
    void RereadRows(TOutputFile& file, std::uint64_t number, std::uint64_t tileRow, const TImageShape& shape,
                    std::uint32_t rows);
    void MoveOnToFinish(TColumn& column, std::uint64_t tileRow);
    void FinishOnWorker(TFinishingTile& tile);
    void SettleFinishing(bool seeEvents);
    void CommitFinished(TFinishingTile& tile);
    void AbandonFinishing();
    void EndImageRow();
    void FinishTileRow();
    void CommitTile(TOutputFile& file, std::uint64_t column, std::uint64_t tileRow, const std::string& problem);
    void FinishTile(std::uint64_t column, std::uint64_t tileRow, TColumn& tileColumn);
    void TakeTurn(TStopPoint point);
    TOperationStopped KeepOnStop();
    TOperationStopped StoppedDuringExport(std::uint64_t column, std::uint64_t tileRow) const;
    std::string SettleCommits();
    std::string FinishedTilesText() const;
    [[noreturn]] void Fail(const std::string& status, const std::string& message);
    [[noreturn]] void FailOnFile(const TFileError& error);
    std::string PsdFailureText() const;
    std::string GridText() const;

    const TTileJob& FJob;
    // The front end's turns, the status and progress, and the stop: no
    // output of its own, the tiles are the tiler's.
    TOperationLoop FLoop;
    TStopPoint FStopPoint;  // of the last turn
    TTileResult FResult;
    const TTileGrid& FGrid = FResult.Grid;
    std::string FPrefix;
    std::size_t FKroPixelBytes;
    std::size_t FRawPixelBytes;
    std::size_t FBlockBytes;
    std::size_t FPieceBytes;
    std::size_t FSlotBytes = 0;   // a column buffer or a job's rows: whole rows of the widest tile
    std::size_t FMaxJobs = 2;     // jobs on their way through the workers at most
    bool FAlpha = false;          // transparent Photoshop tiles (TTileJob::Alpha)
    std::uint32_t FChannels = RawChannels;  // samples a pixel of the tiles
    // Packed green and blue rows the Photoshop tiles of a tile row keep in
    // memory, shared out to the columns by their widths; made when the first
    // Photoshop tile is begun. Tile rows take the two holds in turn: one
    // row's tiles are finished from one while the next row packs into the
    // other.
    TBlockBuffer FHolds[2];
    std::size_t FHoldTotal = 0;
    // Whether a tile row's tiles are finished while the next one is read:
    // their files stay open meanwhile, so the open-file limit must allow it.
    bool FOverlapRows = false;
    // The column buffers: one block's rows, shared out to the columns by
    // their widths, so a small tile is written at once when it is finished.
    TBlockBuffer FColumnBuffers;
    TBlockBuffer FJobRows;  // FMaxJobs buffers of FSlotBytes, one allocation
    std::vector<std::unique_ptr<TPackJob>> FJobs;
    std::vector<TPackJob*> FFreeJobs;
    std::vector<std::uint8_t> FSharedRows;  // rows read again for the next tile row, in the RAW layout
    TPsdPackedBlock FOwnPacked;  // rows the tiler packs itself
    std::vector<TColumn> FColumns;
    std::deque<std::unique_ptr<TFinishingTile>> FFinishing;  // in the order of the tiles
    std::atomic<bool> FAbandon{false};  // a stop: the finishing on the workers ends early
    std::uint64_t FRowPosition = 0;    // column in the image of the next pixel
    std::uint64_t FRowsDone = 0;       // complete image rows read
    std::uint64_t FCurrentTileRow = 1;
    std::vector<std::string> FProblems;
    std::uint64_t FExportFailures = 0;  // Photoshop tiles that became RAW files
    TImageSource* FKro = nullptr;       // while the run reads it
    TIccProfileRef FProfile;            // that Photoshop tiles embed
    TPieceReader* FReader = nullptr;    // reads FKro in order, the next piece ahead
    // A second source on the file for the rows a tile row shares with the
    // one before: it reads forward as FKro does, so a compressed file is
    // never decoded again from its start, and FKro's reading ahead goes on.
    std::unique_ptr<TImageSource> FSharedRowsSource;
    std::optional<TCommitQueue> FCommits;  // the tiles' commits, once the run writes
    TCommitStamp FStamp;                   // the source's time, given to every tile
    TTilesToWrite FToWrite;
    TTileFormat FDecidedFormat = TTileFormat::Raw;  // the format FToWrite looked at
    // Last, so it goes first: its tasks use the jobs and buffers above.
    TTaskGroup FWorkers;
};

TTiler::TTiler(const TTileJob& job, TFrontEnd& frontEnd)
    : FJob(job),
      FLoop(frontEnd, TilingTexts()),
      FPrefix(InFolder(TileNamePrefix(job.KroPath, job.Width, job.Height), job.OutputFolder)),
      FKroPixelBytes(KroPixelBytes(job.Bits)),
      FRawPixelBytes(RawPixelBytes(job.Bits)),
      FBlockBytes(job.BlockSize / 8 * 8),
      FPieceBytes(std::min(FBlockBytes, ReadPieceBytes)),
      FAlpha(job.Alpha && job.Format == TTileFormat::Psd)
{
    if (job.Width == 0 || job.Height == 0 || job.TileWidth == 0 || job.TileHeight == 0)
        throw std::invalid_argument("Tiling needs an image and a tile of at least 1 x 1 pixels");
    if (job.Block == nullptr || FBlockBytes == 0) throw std::invalid_argument("Tiling needs a block buffer");
    FResult.Grid = MakeTileGrid(job.Width, job.Height, job.TileWidth, job.TileHeight, job.Overlap);
    FLoop.BeforeStop = [this] { return KeepOnStop(); };
}

TTileResult TTiler::Run()
{
    if (!FitsOpenFileLimit()) throw TOperationError(TooManyColumnsText());
    std::unique_ptr<TImageSource> kro;
    try {
        // A KRO file as the job's sizes say, as it was accepted; another
        // picture as its own source finds it.
        if (FJob.Kind == "KRO") {
            TKroHeader header{};
            header.Width = FJob.Width;
            header.Height = FJob.Height;
            header.Bits = FJob.Bits;
            kro = std::make_unique<TKroImageSource>(FJob.KroPath, header, FAlpha);
        } else {
            kro = OpenImageSource(FJob.KroPath, FAlpha);
        }
    } catch (const TFileError& error) {
        FailOnFile(error);
    }
    DecideTilesToWrite();
    const TImageShape& shape = kro->Shape();
    if (shape.Width != FJob.Width || shape.Height != FJob.Height || shape.Bits != FJob.Bits)
        FailOnFile(TFileError("The file \"" + FJob.KroPath + "\" has changed: it is " + std::to_string(shape.Width) +
                              " x " + std::to_string(shape.Height) + " pixels of " + std::to_string(shape.Bits) +
                              " bits now"));
    if (FAlpha && shape.Channels != RawChannels + 1)
        Fail("Tiling refused", "The picture \"" + FJob.KroPath +
                              "\" has no fourth sample: its tiles cannot keep a transparency");
    // Blocks and pieces of whole stored pixels: a KRO pixel is 4 or 8
    // bytes, a RAW or Photoshop one 3 or 6; a tile's pixel 3 or 6, or 4 or
    // 8 with its transparency.
    FKroPixelBytes = kro->StoredPixelBytes();
    FChannels = shape.Channels;
    FRawPixelBytes = shape.PixelBytes();
    const std::size_t unit = std::lcm(std::size_t{8}, FKroPixelBytes);
    FBlockBytes = FJob.BlockSize / unit * unit;
    FPieceBytes = std::min(FBlockBytes, ReadPieceBytes / unit * unit);
    if (FBlockBytes == 0) throw std::invalid_argument("Tiling needs a block buffer");
    FKro = kro.get();
    FProfile = FJob.Profile.For(kro->IccProfile());
    // The pieces after the one shared out are read ahead on the pool, into
    // the rest of the block (while the block holds whole pieces).
    const std::size_t pieces = FBlockBytes % FPieceBytes == 0 ? std::min(PiecesAhead + 1, FBlockBytes / FPieceBytes) : 1;
    TPieceReader reader(*FKro, FJob.Block, FPieceBytes, pieces,
                        FGrid.ImageWidth * FGrid.ImageHeight * FKroPixelBytes);
    FReader = &reader;
    // Open meanwhile: a tile row's files and, while they are finished, the
    // row's before them; then two descriptors for each commit under way,
    // its file and, at the end, its folder's.
    const std::uint64_t filesLeft = FilesLeftForTiles();
    FOverlapRows = filesLeft >= 2 * FGrid.Across + 2;
    const std::uint64_t tileFiles = (FOverlapRows ? 2 : 1) * FGrid.Across;
    FCommits.emplace(filesLeft > tileFiles ? std::min(PendingCommitsAtMost, (filesLeft - tileFiles) / 2) : 0);
    FColumns.resize(FGrid.Across);
    ShareOutColumnBuffers();
    NameTiles(1);

    bool truncated = false;
    try {
        for (;;) {
            TakeTurn({});
            const std::size_t bytes = TileBlock(*kro);
            FLoop.Report("Exporting " + std::to_string(FGrid.Count()) + " tiles... (" +
                             std::to_string(FGrid.ImageHeight - FRowsDone) + ")",
                         std::int64_t(FRowsDone), std::int64_t(FGrid.ImageHeight));
            if (FRowsDone == FGrid.ImageHeight) break;
            if (bytes < FBlockBytes) {  // the file ended before the image did
                truncated = true;
                DropColumns();  // the tiles of the row in progress are incomplete: removed
                SettleFinishing(true);  // those of the row before are complete
                break;
            }
        }
    } catch (const TKroReadFailed& failure) {
        DropColumns();  // removes the tiles of the row in progress
        SettleFinishing(false);
        SettleCommits();
        Fail("Tiling failed", "Read file error!\n" + failure.Text);
    } catch (const TPackingFailed& failure) {
        DropColumns();
        SettleFinishing(false);
        SettleCommits();
        Fail("Tiling failed", "The Photoshop tiles of tile row " + std::to_string(FCurrentTileRow) +
                                  " could not be written (" + failure.Text + "); they were removed.");
    } catch (const TFileError& error) {  // a tile that cannot be created, written or committed
        DropColumns();
        SettleFinishing(false);
        SettleCommits();
        FailOnFile(error);
    } catch (const TCommitFailedOnStop& failure) {
        FailOnFile(TFileError(failure.Text));
    }
    if (const std::string failure = SettleCommits(); !failure.empty()) FailOnFile(TFileError(failure));
    reader.Settle();
    try {
        if (FSharedRowsSource) FSharedRowsSource->Close();
        kro->Close();
    } catch (const TFileError& error) {
        FailOnFile(error);
    }
    FKro = nullptr;

    if (truncated) {
        std::string text = "The file \"" + FJob.KroPath + "\" is truncated: only " + std::to_string(FRowsDone) + " of the image's " +
                           std::to_string(FGrid.ImageHeight) + " rows are present.\nThe incomplete tiles of tile row " +
                           std::to_string(FCurrentTileRow) + " were removed.";
        if (FExportFailures > 0) text += "\n\n" + PsdFailureText();
        Fail("Tiling incomplete: the file is truncated", text);
    }
    if (FExportFailures > 0)
        Fail("Tiling completed, " + Tiles(FExportFailures) + " not converted to PSD " + GridText(), PsdFailureText());
    FLoop.ReportStatus("Tiling completed " + GridText());
    return FResult;
}

bool TTiler::FitsOpenFileLimit() const
{
    // Overlapping tile rows read the rows they share through a file of
    // their own.
    const bool sharesRows = FGrid.Overlap > 0 && FGrid.Down > 1;
    return FGrid.Across + (sharesRows ? 1 : 0) <= FilesLeftForTiles();
}

std::string TTiler::TooManyColumnsText() const
{
    return "Too many tile columns for \"" + FJob.KroPath + "\": the " + std::to_string(FGrid.Across) +
           " tiles of a tile row are written side by side, but only " + std::to_string(FilesLeftForTiles()) +
           " more files may be open at once. Choose a larger tile width!";
}

// Every column holds the same number of whole rows: as many as one block
// of the KRO file holds, at most MaxSlotBytes of the widest tile, at least
// one. A Photoshop tile's rows are packed a column buffer at a time, so a
// worker's piece of work stays small however large the tile.
void TTiler::ShareOutColumnBuffers()
{
    const std::uint64_t blockRows = FBlockBytes / FKroPixelBytes / FGrid.ImageWidth;
    const std::uint64_t tileRowBytes = WidestFile(FGrid) * FRawPixelBytes;
    const std::uint64_t rows = std::max<std::uint64_t>(1, std::min(blockRows, MaxSlotBytes / tileRowBytes));
    FSlotBytes = std::size_t(rows * tileRowBytes);
    FColumnBuffers = AllocateBlockBuffer(FSlotBytes * FColumns.size());
    for (std::size_t n = 0; n < FColumns.size(); ++n) {
        FColumns[n].Gathered = FColumnBuffers.get() + n * FSlotBytes;
        FColumns[n].Capacity = std::size_t(rows * FGrid.FileWidthOf(n + 1) * FRawPixelBytes);
        FColumns[n].Number = n + 1;
    }
    FMaxJobs = std::clamp<std::size_t>(JobBudgetBytes / FSlotBytes, 2, 2 * FWorkers.Threads() + 2);
    ShareOutHold();
}

// Each column gets room for all green and blue rows of its tiles while the
// tile row's need fits the budget, a share by its need otherwise.
void TTiler::ShareOutHold()
{
    if (FAlpha) return;  // transparent tiles are written as their rows come
    std::vector<std::uint64_t> wanted(FColumns.size());
    std::uint64_t total = 0;
    for (std::size_t n = 0; n < FColumns.size(); ++n) {
        wanted[n] = PsdHoldWanted({FGrid.FileWidthOf(n + 1), HighestFile(FGrid), FJob.Bits});
        total += wanted[n];
    }
    const std::uint64_t budget = PsdHoldBudgetBytes();
    FHoldTotal = 0;
    for (std::size_t n = 0; n < FColumns.size(); ++n) {
        const std::uint64_t share = total <= budget ? wanted[n] : wanted[n] * budget / total;
        FColumns[n].HoldAt = FHoldTotal;
        FColumns[n].HoldBytes = std::size_t(share);
        FHoldTotal += std::size_t(share);
    }
}

// Before anything is written: a tiling that would replace edited tiles
// writes none unless told to.
void TTiler::DecideTilesToWrite()
{
    try {
        FStamp = TCommitStamp::SourceTime(FJob.KroPath);
    } catch (const TFileError& error) {
        FailOnFile(error);
    }
    FDecidedFormat = FJob.Format;
    FToWrite = ::DecideTilesToWrite(FPrefix, FGrid, FJob.Bits, FJob.Format, FStamp, FJob.EarlierTiles,
                                    FAlpha ? RawChannels + 1 : RawChannels);
    if (FJob.EarlierTiles != TEarlierTiles::RefuseEdited || FToWrite.Edited.empty()) return;
    const std::size_t count = FToWrite.Edited.size();
    FLoop.ReportStatus("Tiling refused: " + EditedSinceWrittenText(count, "tile", "tiles"));
    throw TChangedOutputsError(EditedSinceWrittenText(count, "tile", "tiles") + ": " +
                                   FewNamesText(FToWrite.Edited) + "; nothing was written",
                               FToWrite.Edited);
}

// The format was switched while the run went on: the tiles of the other
// format were not looked at before, and an edited one (under KeepExisting
// any one) stays as it is.
bool TTiler::KeepsTileOfSwitchedFormat(const TColumn& column) const
{
    if (FAlpha || FJob.Format == FDecidedFormat || FJob.EarlierTiles == TEarlierTiles::ReplaceAll) return false;
    const TEarlierOutput earlier =
        InspectEarlierOutput(column.FileName + TileExtension(FJob.Format, column.Shape), FStamp);
    return earlier == TEarlierOutput::Changed ||
           (FJob.EarlierTiles == TEarlierTiles::KeepExisting && earlier == TEarlierOutput::Unchanged);
}

void TTiler::NameTiles(std::uint64_t tileRow)
{
    for (TColumn& column : FColumns) {
        column.Skipped = !FToWrite.Writes(FGrid, column.Number, tileRow);
        column.FileName = TileName(FPrefix, FGrid, column.Number, tileRow);
        column.Shape = {FGrid.FileWidthOf(column.Number), FGrid.FileHeightOf(tileRow), FJob.Bits, FChannels};
    }
}

// Reads and shares out the next block of the KRO file, piece by piece; stops
// early at the end of the file or of the image. Returns the bytes read.
std::size_t TTiler::TileBlock(TImageSource& kro)
{
    static_cast<void>(kro);  // read through FReader, which reads it ahead
    std::size_t done = 0;
    while (done < FBlockBytes && FRowsDone < FGrid.ImageHeight) {
        const std::size_t wanted = std::min(FPieceBytes, FBlockBytes - done);
        // Pixels after the image's last row reach no tile.
        const std::uint64_t imagePixelsLeft = (FGrid.ImageHeight - FRowsDone) * FGrid.ImageWidth - FRowPosition;
        TPieceReader::TPiece piece;
        try {
            piece = FReader->Next(wanted);
        } catch (const TFileError& error) {
            throw TKroReadFailed{error.what()};
        }
        const std::size_t got = piece.Bytes;
        DistributePixels(piece.Data, std::min<std::uint64_t>(got / FKroPixelBytes, imagePixelsLeft));
        CollectPacked();  // what the workers finished meanwhile goes to its file
        done += got;
        if (got < wanted) break;
    }
    return done;
}

void TTiler::DistributePixels(const std::uint8_t* piece, std::uint64_t pixels)
{
    WalkSegments(
        FGrid, FRowPosition, pixels,
        [&](std::uint64_t n, std::uint64_t first, std::uint64_t count) {
            Gather(FColumns[n], piece + first * FKroPixelBytes, count);
        },
        [&] { EndImageRow(); });
}

// Converts a row segment into the column's buffer, writing the buffer to
// the tile whenever it fills up.
void TTiler::Gather(TColumn& column, const std::uint8_t* kro, std::uint64_t pixels)
{
    while (pixels > 0) {
        if (column.Fill == column.Capacity) WriteGathered(column);
        const std::uint64_t room = (column.Capacity - column.Fill) / FRawPixelBytes;
        const std::uint64_t count = std::min(pixels, room);
        column.Fill += FKro->ToRaw(kro, count, column.Gathered + column.Fill);
        kro += count * FKroPixelBytes;
        pixels -= count;
    }
}

// The same for a segment already in the RAW layout.
void TTiler::GatherRaw(TColumn& column, const std::uint8_t* raw, std::uint64_t pixels)
{
    while (pixels > 0) {
        if (column.Fill == column.Capacity) WriteGathered(column);
        const std::uint64_t room = (column.Capacity - column.Fill) / FRawPixelBytes;
        const std::size_t bytes = std::size_t(std::min(pixels, room) * FRawPixelBytes);
        std::copy_n(raw, bytes, column.Gathered + column.Fill);
        column.Fill += bytes;
        raw += bytes;
        pixels -= bytes / FRawPixelBytes;
    }
}

// Gives the tiles of the tile row just begun the image rows [top, bottom)
// it shares with the one before: they were read already, and are read
// again rather than kept, so memory does not grow with the overlap.
void TTiler::DistributeSharedRows(std::uint64_t top, std::uint64_t bottom)
{
    const std::size_t rowBytes = std::size_t(FGrid.ImageWidth * FRawPixelBytes);
    const std::uint64_t step = std::max<std::uint64_t>(1, SharedRowsPieceBytes / rowBytes);
    FSharedRows.resize(std::size_t(std::min(step, bottom - top)) * rowBytes);
    std::uint64_t position = 0;
    for (std::uint64_t row = top; row < bottom;) {
        const std::uint64_t count = std::min(step, bottom - row);
        try {
            if (!FSharedRowsSource) FSharedRowsSource = FKro->OpenAnother();
            FSharedRowsSource->ReadRect(0, row, FGrid.ImageWidth, count, 1, FSharedRows.data());
        } catch (const TFileError& error) {
            throw TKroReadFailed{error.what()};
        }
        WalkSegments(
            FGrid, position, count * FGrid.ImageWidth,
            [&](std::uint64_t n, std::uint64_t first, std::uint64_t pixels) {
                GatherRaw(FColumns[n], FSharedRows.data() + first * FRawPixelBytes, pixels);
            },
            [] {});
        row += count;
    }
}

// Hands on the gathered rows (always whole rows): to the tile's RAW file,
// or to the workers for a Photoshop tile.
void TTiler::WriteGathered(TColumn& column)
{
    if (column.Fill == 0) return;
    if (!column.Begun && !column.Skipped) column.Skipped = KeepsTileOfSwitchedFormat(column);
    if (column.Skipped) {  // the tile of its place stays as it is
        column.Fill = 0;
        return;
    }
    if (!column.Begun) BeginTile(column);
    // The tile's first block decides how the rest of its Photoshop file is
    // written: it is appended first (it usually is by now).
    if (column.Format == TTileFormat::Psd && !column.Transparent && column.Psd.DecidesAtTheNextBlock())
        while (!column.InFlight.empty()) WaitForWorkers();
    if (column.Transparent) {
        const auto rows = std::uint32_t(column.Fill / column.Shape.RowBytes());
        column.Transparent->WriteRows(column.Gathered, rows);
        column.RowsHanded += rows;
    } else if (column.Format == TTileFormat::Psd) {
        HandToWorkers(column);
    } else {
        column.Stream->Write(column.Gathered, column.Fill);
        column.RowsHanded += std::uint32_t(column.Fill / column.Shape.RowBytes());
    }
    column.Fill = 0;
}

// A tile is made when its first rows are handed on (a small tile is made,
// written and closed in one go), in the format chosen at that moment. A
// Photoshop file that cannot be made leaves the tile a RAW file.
void TTiler::BeginTile(TColumn& column)
{
    // Rows of a Photoshop tile given up may still be packed into the
    // column's hold: they are done before the hold serves again.
    while (!column.InFlight.empty()) WaitForWorkers();
    column.Begun = true;
    column.RowsHanded = 0;
    column.Problem.clear();
    column.Format = FAlpha ? TTileFormat::Psd : FJob.Format;
    if (FAlpha) {
        // No RAW tile to fall back on: a failure here fails the run.
        column.Stream = std::make_unique<TOutputFile>(column.FileName + TileExtension(TTileFormat::Psd, column.Shape),
                                                      *FCommits);
        column.Transparent = std::make_unique<TPsdRowWriter>(*column.Stream, column.Shape, FProfile.get());
        return;
    }
    if (column.Format == TTileFormat::Psd) {
        try {
            TBlockBuffer& hold = FHolds[FOverlapRows ? FCurrentTileRow % 2 : 0];
            if (hold == nullptr && FHoldTotal > 0) hold = AllocateHold(FHoldTotal);
            column.Stream = std::make_unique<TOutputFile>(column.FileName + TileExtension(TTileFormat::Psd, column.Shape),
                                                          *FCommits);
            column.Psd.Begin(*column.Stream, column.Shape,
                             std::span<std::uint8_t>(hold.get() + column.HoldAt, column.HoldBytes), FProfile.get());
            return;
        } catch (const TFileError& error) {
            column.Stream.reset();
            column.Problem = error.what();
            column.Format = TTileFormat::Raw;
            column.Stream = MakeRawInstead(column.FileName, column.Problem);
            return;
        }
    }
    column.Stream = std::make_unique<TOutputFile>(column.FileName + ".raw", *FCommits);
}

// Gives the column's rows to a worker to pack, trading its buffer for the
// job's empty one. When every job is out, the tiler (which writes only red
// of a Photoshop tile) packs them itself rather than wait for a worker, if
// none of the tile's rows are ahead of them.
void TTiler::HandToWorkers(TColumn& column)
{
    const std::uint32_t rows = std::uint32_t(column.Fill / column.Shape.RowBytes());
    if (!JobAvailable() && column.InFlight.empty() && CollectPacked() == 0 && !JobAvailable()) {
        try {
            const std::optional<TPsdLiteralPlaces> places = column.Psd.LiteralPlacesFor(rows);
            column.RowsHanded += rows;
            if (places) {
                FOwnPacked.WriteAsLiterals(column.Shape, column.Gathered, rows, *places, *column.Stream);
            } else {
                const auto [green, blue] = column.Psd.HoldRoomFor(rows);
                try {
                    FOwnPacked.Pack(column.Shape, column.Gathered, rows, green, blue);
                } catch (const std::exception& failure) {
                    throw TPackingFailed{failure.what()};
                }
            }
            column.Psd.Append(FOwnPacked);
        } catch (const TFileError& error) {
            GiveUpPsd(column, error.what());
        }
        return;
    }
    TPackJob& job = FreeJob();
    std::swap(job.Rows, column.Gathered);
    job.RowCount = rows;
    job.Shape = column.Shape;
    job.Failure.clear();
    job.WriteFailure.clear();
    job.Places = column.Psd.LiteralPlacesFor(rows);
    job.File = column.Stream.get();
    job.Done.store(false, std::memory_order_relaxed);
    column.InFlight.push_back(&job);
    column.RowsHanded += job.RowCount;
    if (job.Places) {
        FWorkers.Run([&job] { Pack(job, nullptr, nullptr); });
        return;
    }
    const auto [green, blue] = column.Psd.HoldRoomFor(job.RowCount);
    FWorkers.Run([&job, green, blue] { Pack(job, green, blue); });
}

bool TTiler::JobAvailable() const
{
    return !FFreeJobs.empty() || FJobs.size() < FMaxJobs;
}

TPackJob& TTiler::FreeJob()
{
    for (;;) {
        if (!FFreeJobs.empty()) {
            TPackJob* job = FFreeJobs.back();
            FFreeJobs.pop_back();
            return *job;
        }
        if (FJobs.size() < FMaxJobs) {
            // One allocation for all: a huge page each would be cleared
            // whole for the few rows a job holds.
            if (FJobRows == nullptr) FJobRows = AllocateBlockBuffer(FMaxJobs * FSlotBytes);
            FJobs.push_back(std::make_unique<TPackJob>());
            FJobs.back()->Rows = FJobRows.get() + (FJobs.size() - 1) * FSlotBytes;
            return *FJobs.back();
        }
        WaitForWorkers();
    }
}

// Writes what the workers packed, tile by tile in the order of its rows,
// and frees those jobs. Returns how many jobs it took.
std::size_t TTiler::CollectPacked()
{
    try {
        FWorkers.RethrowFailure();
    } catch (const std::exception& failure) {
        throw TPackingFailed{failure.what()};
    }
    std::size_t taken = 0;
    for (TColumn& column : FColumns) {
        while (!column.InFlight.empty() && column.InFlight.front()->Done.load(std::memory_order_acquire)) {
            TPackJob* job = column.InFlight.front();
            column.InFlight.pop_front();
            FFreeJobs.push_back(job);
            ++taken;
            if (!job->Failure.empty()) throw TPackingFailed{job->Failure};
            if (column.Format != TTileFormat::Psd) continue;  // given up: RAW rows were written instead
            try {
                if (!job->WriteFailure.empty()) throw TFileError(job->WriteFailure);
                column.Psd.Append(job->Packed);
            } catch (const TFileError& error) {
                GiveUpPsd(column, error.what());
            }
        }
    }
    // The tiles of the finished row: a failure costs only its tile, which
    // becomes a RAW tile when it is settled.
    for (const std::unique_ptr<TFinishingTile>& finishing : FFinishing) {
        TFinishingTile& tile = *finishing;
        while (!tile.InFlight.empty() && tile.InFlight.front()->Done.load(std::memory_order_acquire)) {
            TPackJob* job = tile.InFlight.front();
            tile.InFlight.pop_front();
            FFreeJobs.push_back(job);
            ++taken;
            if (!tile.Failure.empty() || FAbandon.load()) continue;
            if (!job->Failure.empty() || !job->WriteFailure.empty()) {
                tile.Failure = !job->Failure.empty() ? job->Failure : job->WriteFailure;
                continue;
            }
            try {
                tile.Psd.Append(job->Packed);
            } catch (const TFileError& error) {
                tile.Failure = error.what();
            }
        }
        if (tile.InFlight.empty() && !tile.Handed) {
            if (tile.Failure.empty() && !FAbandon.load()) {
                FinishOnWorker(tile);
            } else {
                tile.Handed = true;
                tile.Done.store(true, std::memory_order_release);
            }
        }
    }
    return taken;
}

// Workers writing a tile's literal rows use its file: they end before the
// file goes. Their results are not looked at: the tile is given up.
void TTiler::LetJobsEnd(const std::deque<TPackJob*>& jobs)
{
    for (const TPackJob* job : jobs) {
        while (!job->Done.load(std::memory_order_acquire) && FWorkers.Outstanding() > 0) {
            try {
                FWorkers.WaitForProgress();
            } catch (const std::exception&) {
                // A failure of the group's: seen where its results are taken.
            }
        }
    }
}

// The tiles of the tile row in progress go, once no worker writes to them.
void TTiler::DropColumns()
{
    for (const TColumn& column : FColumns) LetJobsEnd(column.InFlight);
    FColumns.clear();
}

void TTiler::WaitForWorkers()
{
    if (CollectPacked() > 0) return;
    try {
        FWorkers.WaitForProgress();
    } catch (const std::exception& failure) {
        throw TPackingFailed{failure.what()};
    }
    CollectPacked();
}

// The tile's Photoshop file cannot be written (a full disk): it goes, and
// the tile becomes a RAW file, its rows handed on so far read again from
// the KRO file. Whatever cannot be written then fails the tiling, as for
// any RAW tile.
void TTiler::GiveUpPsd(TColumn& column, const std::string& problem)
{
    column.Problem = problem;
    column.Format = TTileFormat::Raw;
    LetJobsEnd(column.InFlight);
    column.Stream.reset();
    column.Stream = MakeRawInstead(column.FileName, problem);
    RereadRows(*column.Stream, column.Number, FCurrentTileRow, column.Shape, column.RowsHanded);
}

// The RAW file a tile whose Photoshop file failed is kept as. Only the
// Photoshop names were looked at before the run: a RAW tile of an earlier
// tiling there that was edited since stays as it was (unless every tile is
// to be replaced), and the tile then cannot be written, which fails the run.
std::unique_ptr<TOutputFile> TTiler::MakeRawInstead(const std::string& fileName, const std::string& problem)
{
    const std::string raw = fileName + ".raw";
    if (FJob.EarlierTiles != TEarlierTiles::ReplaceAll &&
        InspectEarlierOutput(raw, FStamp) == TEarlierOutput::Changed)
        throw TFileError(problem + "; the RAW tile \"" + raw +
                         "\" it would be kept as instead was edited since it was written and stays as it was");
    return std::make_unique<TOutputFile>(raw, *FCommits);
}

void TTiler::RereadRows(TOutputFile& file, std::uint64_t number, std::uint64_t tileRow, const TImageShape& shape,
                        std::uint32_t rows)
{
    const std::uint64_t left = FGrid.FileLeftOf(number);
    const std::uint64_t top = FGrid.FileTopOf(tileRow);
    const std::size_t rowBytes = std::size_t(shape.RowBytes());
    const std::uint32_t step = std::uint32_t(std::max<std::size_t>(1, FSlotBytes / rowBytes));
    std::vector<std::uint8_t> buffer(std::size_t(std::min(step, rows)) * rowBytes);
    FReader->Settle();  // the source serves one thread at a time
    for (std::uint32_t done = 0; done < rows;) {
        const std::uint32_t count = std::min(step, rows - done);
        FKro->ReadRect(left, top + done, shape.Width, count, 1, buffer.data());
        file.Write(buffer.data(), count * rowBytes);
        done += count;
    }
}

void TTiler::EndImageRow()
{
    ++FRowsDone;
    if (FRowsDone == BandEnd(FGrid, FCurrentTileRow)) FinishTileRow();
}

void TTiler::FinishTileRow()
{
    const std::uint64_t tileRow = FCurrentTileRow;
    const bool moreRows = tileRow < FGrid.Down;
    // The row before goes in place first: its hold serves the next row.
    SettleFinishing(true);
    // The last rows of every Photoshop tile go to the workers first, so they
    // are packed side by side; a RAW tile is finished before the next one is
    // made, as before.
    for (TColumn& column : FColumns)
        if (column.Begun ? column.Format == TTileFormat::Psd : FJob.Format == TTileFormat::Psd) WriteGathered(column);
    for (TColumn& column : FColumns) {
        WriteGathered(column);
        if (!column.Skipped) FinishTile(column.Number, tileRow, column);
        column.Transparent.reset();
        column.Stream.reset();
        column.Begun = false;
    }
    if (!moreRows || !FOverlapRows) SettleFinishing(true);
    if (moreRows) NameTiles(tileRow + 1);
    ++FCurrentTileRow;
    FCommits->HandOver();
    FCommits->RethrowFailure();  // a replaced tile that could not be put in place ends the run
    // The next tile row's files begin with the rows it shares with this one;
    // at the image's bottom they may be all it holds.
    if (FCurrentTileRow > FGrid.Down || FGrid.FileTopOf(FCurrentTileRow) == FRowsDone) return;
    DistributeSharedRows(FGrid.FileTopOf(FCurrentTileRow), FRowsDone);
    if (FRowsDone == BandEnd(FGrid, FCurrentTileRow)) FinishTileRow();
}

void TTiler::FinishTile(std::uint64_t column, std::uint64_t tileRow, TColumn& tileColumn)
{
    // A Photoshop tile is finished on the workers while the next tile row
    // is read. A stop request seen here removes it with the rest of its row
    // (it never took its name), so earlier tiles of its place stay as they
    // were.
    if (tileColumn.Transparent) {
        // Complete once its last rows are written: it is put in place as a
        // RAW tile is.
        tileColumn.Transparent->Finish();
        tileColumn.Transparent.reset();
    } else if (tileColumn.Format == TTileFormat::Psd) {
        FLoop.ReportStatus("Converting X=" + std::to_string(column) + " Y=" + std::to_string(tileRow) +
                           " to PSD (could take long time)");
        TakeTurn({TStopPoint::TKind::BeforeExport, column, tileRow});
        MoveOnToFinish(tileColumn, tileRow);
        return;
    }
    if (!FFinishing.empty()) {  // in place after the tiles before it
        MoveOnToFinish(tileColumn, tileRow);
        return;
    }
    CommitTile(*tileColumn.Stream, column, tileRow, tileColumn.Problem);
}

// Puts a tile in place with the source's time; a tile that is RAW because
// its Photoshop file could not be written is counted and its problem kept.
void TTiler::CommitTile(TOutputFile& file, std::uint64_t column, std::uint64_t tileRow, const std::string& problem)
{
    file.SetTime(FStamp.Time());
    file.Commit();
    FResult.Files.push_back(file.Path());
    if (problem.empty()) return;
    ++FExportFailures;
    if (FProblems.size() < ProblemsShown)
        FProblems.push_back("X=" + std::to_string(column) + " Y=" + std::to_string(tileRow) + ": " + problem);
}

// The column's tile goes on to be finished and put in place; the column
// takes the next tile row's.
void TTiler::MoveOnToFinish(TColumn& column, std::uint64_t tileRow)
{
    auto tile = std::make_unique<TFinishingTile>();
    tile->Number = column.Number;
    tile->TileRow = tileRow;
    tile->Shape = column.Shape;
    tile->FileName = column.FileName;
    tile->Stream = std::move(column.Stream);
    tile->Raw = column.Format != TTileFormat::Psd || FAlpha;  // a transparent tile is complete
    tile->Problem = column.Problem;
    if (tile->Raw) {
        // Rows of its given-up Photoshop file may still be packing into
        // the column's hold: they stay the column's.
        tile->Handed = true;
        tile->Done.store(true, std::memory_order_relaxed);
    } else {
        std::swap(tile->Psd, column.Psd);
        std::swap(tile->InFlight, column.InFlight);
    }
    FFinishing.push_back(std::move(tile));
    CollectPacked();  // hands it to a worker when its rows are all packed
}

// Green and blue behind red, the spare room cut off: the file is then
// complete, and the tiler's thread commits it.
void TTiler::FinishOnWorker(TFinishingTile& tile)
{
    tile.Handed = true;
    FWorkers.Run([&tile, &abandon = FAbandon] {
        try {
            tile.Psd.Finish([&abandon] {
                if (abandon.load()) throw std::runtime_error("stopped");
            });
        } catch (const std::exception& failure) {
            tile.Failure = failure.what();
        } catch (...) {
            tile.Failure = "an unknown failure";
        }
        tile.Done.store(true, std::memory_order_release);
    });
}

// Puts the tiles of the finished row in place, in order, as each is done.
// Seeing events, a stop request while waiting ends the run there (the tile
// waited for and those after it removed), and a failed Photoshop file
// becomes a RAW tile as any failed export does. Otherwise (a run that
// stops or fails already) a tile that fails is simply removed.
void TTiler::SettleFinishing(bool seeEvents)
{
    while (!FFinishing.empty()) {
        TFinishingTile& front = *FFinishing.front();
        while (!front.Done.load(std::memory_order_acquire)) {
            if (seeEvents) TakeTurn({TStopPoint::TKind::WaitingForExport, front.Number, front.TileRow});
            WaitForWorkers();
        }
        // Out of the queue first: if its commit throws, it is gone.
        const std::unique_ptr<TFinishingTile> tile = std::move(FFinishing.front());
        FFinishing.pop_front();
        if (seeEvents) {
            CommitFinished(*tile);
            continue;
        }
        try {
            if (!tile->Raw && !tile->Failure.empty()) continue;  // removed
            tile->Stream->SetTime(FStamp.Time());
            tile->Stream->Commit();
            FResult.Files.push_back(tile->Stream->Path());
        } catch (const TFileError&) {
            // The earlier file of its name stays.
        }
    }
}

void TTiler::CommitFinished(TFinishingTile& tile)
{
    if (!tile.Raw && tile.Failure.empty()) {
        try {
            tile.Stream->SetTime(FStamp.Time());
            tile.Stream->Commit();
            FResult.Files.push_back(tile.Stream->Path());
            return;
        } catch (const TFileError& error) {
            tile.Failure = error.what();
        }
    }
    if (!tile.Raw) {
        // Its Photoshop file goes first (on a full disk, that makes room).
        tile.Problem = tile.Failure;
        tile.Stream.reset();
        tile.Stream = MakeRawInstead(tile.FileName, tile.Problem);
        RereadRows(*tile.Stream, tile.Number, tile.TileRow, tile.Shape, tile.Shape.Height);
    }
    CommitTile(*tile.Stream, tile.Number, tile.TileRow, tile.Problem);
}

// Ends the finishing under way and removes the tiles not in place yet.
void TTiler::AbandonFinishing()
{
    if (FFinishing.empty()) return;
    FAbandon.store(true);
    const auto underWay = [&] {
        return std::any_of(FFinishing.begin(), FFinishing.end(), [](const std::unique_ptr<TFinishingTile>& tile) {
            return tile->Handed && !tile->Done.load(std::memory_order_acquire);
        });
    };
    try {
        while (underWay()) WaitForWorkers();
    } catch (const TPackingFailed&) {
        // A current row's packing failed too: the run ends either way.
        FWorkers.Wait();
    }
    for (const std::unique_ptr<TFinishingTile>& tile : FFinishing) LetJobsEnd(tile->InFlight);
    FFinishing.clear();
    FAbandon.store(false);
}

// The front end's turn; a stop request seen there ends the run through
// KeepOnStop, as `point` says.
void TTiler::TakeTurn(TStopPoint point)
{
    FStopPoint = point;
    FLoop.TakeTurn();
}

// What a stop keeps: the finished tiles stay, the tile row in progress
// goes. Named as they were when the stop was seen; then the tiles already
// on their way to their names are waited for (one that cannot be put in
// place fails the run).
TOperationStopped TTiler::KeepOnStop()
{
    const TStopPoint point = FStopPoint;
    std::optional<TOperationStopped> stopped;
    switch (point.Kind) {
    case TStopPoint::TKind::BetweenBlocks:
        SettleFinishing(false);  // the tile row before is finished: it stays
        stopped.emplace(FinishedTilesText() + " kept, the tile row in progress removed", FResult.Files);
        break;
    case TStopPoint::TKind::BeforeExport:
        SettleFinishing(false);  // the tiles before this one stay
        stopped.emplace(StoppedDuringExport(point.Column, point.TileRow));
        break;
    case TStopPoint::TKind::WaitingForExport:
        AbandonFinishing();  // the tile waited for and those after it go
        stopped.emplace(StoppedDuringExport(point.Column, point.TileRow));
        break;
    }
    DropColumns();  // removes the tiles of the row in progress
    AbandonFinishing();  // a stop while the tiles were settled: the rest go
    if (std::string failure = SettleCommits(); !failure.empty()) throw TCommitFailedOnStop{std::move(failure)};
    return *stopped;
}

TOperationStopped TTiler::StoppedDuringExport(std::uint64_t column, std::uint64_t tileRow) const
{
    // The tile being completed goes with the unfinished tiles after it.
    const std::string laterRow =
        FCurrentTileRow != tileRow ? " and tile row " + std::to_string(FCurrentTileRow) : std::string();
    return TOperationStopped(FinishedTilesText() + " kept, X=" + std::to_string(column) + " Y=" +
                                 std::to_string(tileRow) + " (its export was stopped) and the rest of tile row " +
                                 std::to_string(tileRow) + laterRow + " removed",
                             FResult.Files);
}

// Waits for the replaced tiles still on their way to their names; a tile
// whose commit failed is no longer among the finished ones (the earlier
// file of its name stayed). Returns the first failure's text, "" if none.
std::string TTiler::SettleCommits()
{
    std::string failure;
    try {
        FCommits->Wait();
    } catch (const TFileError& error) {
        failure = error.what();
    }
    for (const std::string& failed : FCommits->FailedPaths()) std::erase(FResult.Files, failed);
    return failure;
}

std::string TTiler::FinishedTilesText() const
{
    const std::size_t kept = FResult.Files.size();
    return std::to_string(kept) + " finished " + (kept == 1 ? "tile" : "tiles");
}

void TTiler::Fail(const std::string& status, const std::string& message)
{
    FLoop.ReportStatus(status);
    throw TOperationError(message, FResult.Files);
}

void TTiler::FailOnFile(const TFileError& error)
{
    FLoop.ReportStatus("Tiling failed");
    throw TFileError(error.what(), FResult.Files);
}

std::string TTiler::PsdFailureText() const
{
    std::string text = Tiles(FExportFailures) + " could not be converted to PSD and " +
                       (FExportFailures == 1 ? "was" : "were") + " kept as RAW:";
    for (const std::string& problem : FProblems) text += "\n" + problem;
    if (FExportFailures > FProblems.size()) text += "\n...";
    return text;
}

std::string TTiler::GridText() const
{
    return "(X = " + std::to_string(FGrid.Across) + " / Y = " + std::to_string(FGrid.Down) + ")";
}

} // namespace

TTileResult SplitIntoTiles(const TTileJob& job, TFrontEnd& frontEnd)
{
    try {
        TTiler tiler(job, frontEnd);
        return tiler.Run();
    } catch (const TOperationStopped&) {
        throw;  // the status says so already
    } catch (const TOperationError&) {
        throw;  // likewise
    } catch (...) {
        frontEnd.SetStatus("Tiling failed");
        throw;
    }
}
