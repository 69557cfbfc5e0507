#include "tiles/tiler.hpp"

#include "core/file_io.hpp"
#include "core/open_file_limit.hpp"
#include "kro/kro_header.hpp"
#include "kro/raw_layout.hpp"
#include "kro/kro_image_source.hpp"

#include <algorithm>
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

// Thrown when the KRO file cannot be read; the text is the system's.
struct TKroReadFailed {
    std::string Text;
};

TKroHeader HeaderOf(const TTileJob& job)
{
    TKroHeader header{};
    header.Width = job.Width;
    header.Height = job.Height;
    header.Bits = job.Bits;
    return header;
}

std::string Tiles(std::uint64_t count)
{
    return std::to_string(count) + (count == 1 ? " tile" : " tiles");
}

// Calls segment(column index, first pixel, pixel count) for every piece of
// the next `pixels` pixels of the image that lies in one tile column and one
// image row, and rowEnd() after every complete image row. `rowPosition` is
// the column in the image of the next pixel and moves along.
template <class TSegment, class TRowEnd>
void WalkSegments(const TTileGrid& grid, std::uint64_t& rowPosition, std::uint64_t pixels, TSegment&& segment,
                  TRowEnd&& rowEnd)
{
    std::uint64_t first = 0;
    while (first < pixels) {
        const std::uint64_t column = rowPosition / grid.TileWidth;
        const std::uint64_t columnEnd = std::min((column + 1) * grid.TileWidth, grid.ImageWidth);
        const std::uint64_t count = std::min(columnEnd - rowPosition, pixels - first);
        segment(column, first, count);
        first += count;
        rowPosition += count;
        if (rowPosition == grid.ImageWidth) {
            rowPosition = 0;
            rowEnd();
        }
    }
}

// One tile column: the open tile of the current tile row and the column's
// part of the column buffers, written to the tile whenever it is full and
// when the tile is finished.
struct TColumn {
    std::string FileName;  // path of the tile without its extension
    std::optional<TOutputFile> Stream;
    std::uint8_t* Gathered = nullptr;  // not zeroed: always written before read
    std::size_t Capacity = 0;  // bytes, whole RAW pixels, at least one pixel
    std::size_t Fill = 0;      // bytes gathered since the last write
};

class TTiler {
public:
    TTiler(const TTileJob& job, TFrontEnd& frontEnd);
    TTileResult Run();

private:
    bool FitsOpenFileLimit() const;
    std::string TooManyColumnsText() const;
    void ShareOutColumnBuffers();
    void NameTiles(std::uint64_t tileRow);
    TOutputFile& TileFile(TColumn& column);
    std::size_t TileBlock(TImageSource& kro);
    void DistributePixels(std::uint64_t pixels);
    void Gather(TColumn& column, const std::uint8_t* kro, std::uint64_t pixels);
    void WriteGathered(TColumn& column);
    void EndImageRow();
    void FinishTileRow();
    void FinishTile(std::uint64_t column, std::uint64_t tileRow, TColumn& tileColumn);
    [[noreturn]] void Stop() const;
    [[noreturn]] void StopDuringExport(std::uint64_t column, std::uint64_t tileRow);
    std::string FinishedTilesText() const;
    [[noreturn]] void Fail(const std::string& status, const std::string& message) const;
    [[noreturn]] void FailOnFile(const TFileError& error) const;
    std::string PsdFailureText() const;
    std::string GridText() const;

    const TTileJob& FJob;
    TFrontEnd& FFrontEnd;
    TTileResult FResult;
    const TTileGrid& FGrid = FResult.Grid;
    std::string FPrefix;
    std::size_t FKroPixelBytes;
    std::size_t FRawPixelBytes;
    std::size_t FBlockBytes;
    std::size_t FPieceBytes;
    std::vector<TColumn> FColumns;
    // The column buffers: one block's pixels, shared out to the columns by
    // their widths, so a small tile is written at once when it is finished.
    TBlockBuffer FColumnBuffers;
    std::uint64_t FRowPosition = 0;    // column in the image of the next pixel
    std::uint64_t FRowsDone = 0;       // complete image rows read
    std::uint64_t FCurrentTileRow = 1;
    std::vector<std::string> FProblems;
    std::uint64_t FExportFailures = 0;  // tiles that stayed RAW files
    TTileExporter FExporter;            // one for all tiles: its buffers are kept
    TImageSource* FKro = nullptr;    // while the run reads it
};

TTiler::TTiler(const TTileJob& job, TFrontEnd& frontEnd)
    : FJob(job),
      FFrontEnd(frontEnd),
      FPrefix(InFolder(TileNamePrefix(job.KroPath), job.OutputFolder)),
      FKroPixelBytes(KroPixelBytes(job.Bits)),
      FRawPixelBytes(RawPixelBytes(job.Bits)),
      FBlockBytes(job.BlockSize / 8 * 8),
      FPieceBytes(std::min(FBlockBytes, ReadPieceBytes))
{
    if (job.Width == 0 || job.Height == 0 || job.TileWidth == 0 || job.TileHeight == 0)
        throw std::invalid_argument("Tiling needs an image and a tile of at least 1 x 1 pixels");
    if (job.Block == nullptr || FBlockBytes == 0) throw std::invalid_argument("Tiling needs a block buffer");
    FResult.Grid = MakeTileGrid(job.Width, job.Height, job.TileWidth, job.TileHeight);
}

TTileResult TTiler::Run()
{
    if (!FitsOpenFileLimit()) throw TOperationError(TooManyColumnsText());
    std::optional<TKroImageSource> kro;
    try {
        kro.emplace(FJob.KroPath, HeaderOf(FJob));
    } catch (const TFileError& error) {
        FailOnFile(error);
    }
    FKro = &*kro;
    FColumns.resize(FGrid.Across);
    ShareOutColumnBuffers();
    NameTiles(1);

    bool truncated = false;
    try {
        for (;;) {
            FFrontEnd.ProcessPendingEvents();
            if (FFrontEnd.StopRequested()) Stop();
            const std::size_t bytes = TileBlock(*kro);
            FFrontEnd.SetStatus("Exporting " + std::to_string(FGrid.Count()) + " tiles... (" +
                                std::to_string(FGrid.ImageHeight - FRowsDone) + ")");
            FFrontEnd.ReportProgress(std::int64_t(FRowsDone), std::int64_t(FGrid.ImageHeight));
            if (FRowsDone == FGrid.ImageHeight) break;
            if (bytes < FBlockBytes) {  // the file ended before the image did
                truncated = true;
                FColumns.clear();  // the tiles of the row in progress are incomplete: removed
                break;
            }
        }
    } catch (const TKroReadFailed& failure) {
        FColumns.clear();  // removes the tiles of the row in progress
        Fail("Tiling failed", "Read file error!\n" + failure.Text);
    } catch (const TFileError& error) {  // a tile that cannot be created or written
        FColumns.clear();
        FailOnFile(error);
    } catch (const TOperationStopped&) {
        FColumns.clear();  // removes the tiles of the row in progress
        FFrontEnd.SetStatus("Tiling stopped");
        throw;
    }
    try {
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
    FFrontEnd.SetStatus("Tiling completed " + GridText());
    return FResult;
}

bool TTiler::FitsOpenFileLimit() const
{
    return FGrid.Across <= FilesLeftForTiles();
}

std::string TTiler::TooManyColumnsText() const
{
    return "Too many tile columns for \"" + FJob.KroPath + "\": the " + std::to_string(FGrid.Across) +
           " tiles of a tile row are written side by side, but only " + std::to_string(FilesLeftForTiles()) +
           " more files may be open at once. Choose a larger tile width!";
}

void TTiler::ShareOutColumnBuffers()
{
    const std::uint64_t blockPixels = FBlockBytes / FKroPixelBytes;
    std::vector<std::size_t> capacities(FColumns.size());
    std::size_t total = 0;
    for (std::size_t n = 0; n < FColumns.size(); ++n) {
        const std::uint64_t share = blockPixels * FGrid.TileWidthOf(n + 1) / FGrid.ImageWidth;
        capacities[n] = std::max<std::uint64_t>(share, 1) * FRawPixelBytes;
        total += capacities[n];
    }
    FColumnBuffers = AllocateBlockBuffer(total);
    std::uint8_t* next = FColumnBuffers.get();
    for (std::size_t n = 0; n < FColumns.size(); ++n) {
        FColumns[n].Gathered = next;
        FColumns[n].Capacity = capacities[n];
        next += capacities[n];
    }
}

void TTiler::NameTiles(std::uint64_t tileRow)
{
    for (std::uint64_t n = 1; n <= FGrid.Across; ++n) FColumns[n - 1].FileName = TileName(FPrefix, FGrid, n, tileRow);
}

// A tile is created when its first pixels are written: a small tile is then
// created, written and closed in one go.
TOutputFile& TTiler::TileFile(TColumn& column)
{
    if (!column.Stream) column.Stream.emplace(column.FileName + ".raw");
    return *column.Stream;
}

// Reads and shares out the next block of the KRO file, piece by piece; stops
// early at the end of the file or of the image. Returns the bytes read.
std::size_t TTiler::TileBlock(TImageSource& kro)
{
    std::size_t done = 0;
    while (done < FBlockBytes && FRowsDone < FGrid.ImageHeight) {
        const std::size_t wanted = std::min(FPieceBytes, FBlockBytes - done);
        std::size_t got = 0;
        try {
            got = kro.ReadNext(FJob.Block, wanted);
        } catch (const TFileError& error) {
            throw TKroReadFailed{error.what()};
        }
        // Pixels after the image's last row reach no tile.
        const std::uint64_t imagePixelsLeft = (FGrid.ImageHeight - FRowsDone) * FGrid.ImageWidth - FRowPosition;
        DistributePixels(std::min<std::uint64_t>(got / FKroPixelBytes, imagePixelsLeft));
        done += got;
        if (got < wanted) break;
    }
    return done;
}

void TTiler::DistributePixels(std::uint64_t pixels)
{
    WalkSegments(
        FGrid, FRowPosition, pixels,
        [&](std::uint64_t n, std::uint64_t first, std::uint64_t count) {
            Gather(FColumns[n], FJob.Block + first * FKroPixelBytes, count);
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

void TTiler::WriteGathered(TColumn& column)
{
    if (column.Fill == 0) return;
    TileFile(column).Write(column.Gathered, column.Fill);
    column.Fill = 0;
}

void TTiler::EndImageRow()
{
    ++FRowsDone;
    if (FRowsDone % FGrid.TileHeight == 0 || FRowsDone == FGrid.ImageHeight) FinishTileRow();
}

void TTiler::FinishTileRow()
{
    const std::uint64_t tileRow = FCurrentTileRow;
    const bool moreRows = FRowsDone < FGrid.ImageHeight;
    for (std::uint64_t n = 1; n <= FGrid.Across; ++n) {
        TColumn& column = FColumns[n - 1];
        WriteGathered(column);
        FinishTile(n, tileRow, column);
        column.Stream.reset();
        if (moreRows) column.FileName = TileName(FPrefix, FGrid, n, tileRow + 1);
    }
    ++FCurrentTileRow;
}

void TTiler::FinishTile(std::uint64_t column, std::uint64_t tileRow, TColumn& tileColumn)
{
    // The format counts as it is now, tile by tile. Stop requests are seen
    // between blocks of rows of an export; the tile is then removed with
    // the rest of its row (its RAW file never took its name), so earlier
    // tiles of its place stay as they were.
    const std::string& fileName = tileColumn.FileName;
    const TFinishedTile tile{fileName, column, tileRow, {FGrid.TileWidthOf(column), FGrid.TileHeightOf(tileRow), FJob.Bits}};
    const TTileExport exported = FExporter.Export(FJob.Format, tile, TileFile(tileColumn), FFrontEnd, [&] {
        FFrontEnd.ProcessPendingEvents();
        if (FFrontEnd.StopRequested()) StopDuringExport(column, tileRow);
    });
    FResult.Files.push_back(exported.FileName);
    if (exported.Problem.empty()) return;
    ++FExportFailures;
    if (FProblems.size() < ProblemsShown)
        FProblems.push_back("X=" + std::to_string(column) + " Y=" + std::to_string(tileRow) + ": " + exported.Problem);
}

void TTiler::Stop() const
{
    throw TOperationStopped(FinishedTilesText() + " kept, the tile row in progress removed", FResult.Files);
}

void TTiler::StopDuringExport(std::uint64_t column, std::uint64_t tileRow)
{
    // The tile being exported goes with the unfinished tiles after it.
    throw TOperationStopped(FinishedTilesText() + " kept, X=" + std::to_string(column) + " Y=" +
                                std::to_string(tileRow) + " (its export was stopped) and the rest of tile row " +
                                std::to_string(tileRow) + " removed",
                            FResult.Files);
}

std::string TTiler::FinishedTilesText() const
{
    const std::size_t kept = FResult.Files.size();
    return std::to_string(kept) + " finished " + (kept == 1 ? "tile" : "tiles");
}

void TTiler::Fail(const std::string& status, const std::string& message) const
{
    FFrontEnd.SetStatus(status);
    throw TOperationError(message, FResult.Files);
}

void TTiler::FailOnFile(const TFileError& error) const
{
    FFrontEnd.SetStatus("Tiling failed");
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
