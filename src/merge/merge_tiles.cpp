#include "merge/merge_tiles.hpp"

#include "core/block_buffer.hpp"
#include "core/file_io.hpp"
#include "core/open_file_limit.hpp"
#include "core/shared_ops.hpp"
#include "merge/tile_names.hpp"
#include "output/output_names.hpp"
#include "output_factory/changed_output.hpp"
#include "output_factory/create_image_output.hpp"
#include "pipe/operation_loop.hpp"
#include "psd/psd_compose.hpp"
#include "psd/psd_header.hpp"
#include "psd/psd_reader.hpp"
#include "pyramid/pyramid_image_output.hpp"

#include <algorithm>
#include <limits>
#include <new>
#include <optional>
#include <sys/stat.h>
#include <sys/uio.h>

namespace {

constexpr std::int32_t MaxCount = 65535;
const std::string UnableToMerge = "Unable to merge images";

// A refusal: the run has cleaned up and set the status it wants.
class TMergeRefused : public TOperationError {
public:
    using TOperationError::TOperationError;
};

std::string PositionText(std::uint32_t column, std::uint32_t row)
{
    return "X=" + std::to_string(column) + " Y=" + std::to_string(row);
}

std::string SizeText(const TTileSize& size)
{
    return std::to_string(size.Width) + "X" + std::to_string(size.Height);
}

// width x height x bytes per pixel, or -1 when no file could be that large.
std::int64_t PixelBytes(std::int64_t width, std::int64_t height, std::int64_t bytesPerPixel)
{
    if (width < 0 || height < 0) return -1;
    if (width == 0 || height == 0) return 0;
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    if (width > max / height || width * height > max / bytesPerPixel) return -1;
    return width * height * bytesPerPixel;
}

// Whether the output would be one of the tiles: the same name, or the same
// file under another name (possible only when the output exists already).
bool OutputIsATile(const std::string& output, const std::vector<std::string>& tiles)
{
    if (std::find(tiles.begin(), tiles.end(), output) != tiles.end()) return true;
    struct stat outputInfo {};
    if (::stat(output.c_str(), &outputInfo) != 0) return false;
    return std::any_of(tiles.begin(), tiles.end(), [&](const std::string& tile) {
        struct stat tileInfo {};
        return ::stat(tile.c_str(), &tileInfo) == 0 && tileInfo.st_dev == outputInfo.st_dev &&
               tileInfo.st_ino == outputInfo.st_ino;
    });
}

// The grid's shape as the corner tiles give it. Every column but the last is
// as wide as tile (1, 1), the last as tile (CountX, CountY); every row but the
// last as high as tile (1, 1), the last as tile (CountX, CountY).
struct TGridShape {
    std::uint16_t CountX = 0;
    std::uint16_t CountY = 0;
    TTileSize First;
    TTileSize Last;

    std::int64_t Width() const { return std::int64_t(CountX - 1) * First.Width + Last.Width; }
    std::int64_t Height() const { return std::int64_t(CountY - 1) * First.Height + Last.Height; }
    TTileSize SizeAt(std::uint16_t column, std::uint16_t row) const
    {
        return {column < CountX ? First.Width : Last.Width, row < CountY ? First.Height : Last.Height};
    }
};

// "Merge completed", and the Photoshop tiles whose stored merged image was
// out of date: what was merged for them is not what that image shows.
std::string CompletedStatus(const std::vector<std::string>& staleMergedImages)
{
    std::string status = "Merge completed";
    if (staleMergedImages.empty()) return status;
    status += "; the layers were merged in place of the out-of-date merged image of ";
    for (std::size_t i = 0; i < staleMergedImages.size(); ++i)
        status += (i == 0 ? "\"" : ", \"") + staleMergedImages[i] + "\"";
    return status;
}

std::string BitsText(std::uint32_t bits)
{
    return std::to_string(bits) + "-bit";
}

std::uint32_t OtherBits(std::uint32_t bits)
{
    return bits == 16 ? 8 : 16;
}

// One tile of the grid row being merged: a RAW file read as it is, or a
// Photoshop file whose picture is read row by row. Destroying it closes it.
struct TRowTile {
    std::string Name;                  // the tile as chosen, for messages
    TTileSize Size;                    // as its name says
    std::optional<TInputFile> Stream;  // RAW tiles
    std::unique_ptr<TPsdReader> Psd;   // PSD and PSB tiles
};

// Room for the lines read ahead from the tiles of a grid row: the tiles'
// parts of many output lines at once, read with one call per tile and
// written out with one call for all those lines, straight from where they
// were read. A few MiB keep the calls few and the room in the processor's
// cache between the read and the write; when one output line is larger,
// the room is one line.
constexpr std::size_t ReadAheadBytes = 4 * 1024 * 1024;

// Rows of a layered Photoshop tile composed between two turns of the front
// end.
constexpr std::size_t ComposeTurnRows = 8;

class TMergeRun {
public:
    TMergeRun(const TMergeRequest& request, TFrontEnd& frontEnd)
        : FRequest(request), FFrontEnd(frontEnd),
          FLoop(frontEnd, {"Merge stopped", "nothing kept, the incomplete merged file was removed", UnableToMerge, "", ""})
    {
        // The row's tiles are closed before the incomplete output goes.
        FLoop.BeforeCleanUp = [this] { FRow.clear(); };
    }
    std::string Run();
    std::string MergeRows();

private:
    [[noreturn]] void Refuse(const std::string& message);
    std::string CheckPositionsAndNames();
    std::string CheckOpenFileLimit() const;
    std::string OpenRow(std::uint16_t row);
    std::string CheckTile(const TRowTile& tile, std::uint16_t column, std::uint16_t row) const;
    std::string FindBits();
    std::uint32_t LikelyBits() const;
    std::string MakeReadAheadRoom();
    std::string CheckRowSizes(std::uint16_t row) const;
    void CopyRowLines(std::uint16_t row);
    void ReadAhead(std::size_t lines);
    void ComposeRows(TRowTile& tile, std::uint8_t* part, std::size_t lines);
    void WriteLines(std::size_t lines);
    std::size_t LineBytes(const TRowTile& tile) const { return std::size_t(tile.Size.Width) * RawPixelBytes(FBits); }

    const TMergeRequest& FRequest;
    TFrontEnd& FFrontEnd;
    TTileSelection FSelection;
    TGridShape FGrid;
    TOperationLoop FLoop;  // the output, the front end's turns, a stop
    std::vector<TRowTile> FRow;  // the open tiles of the current grid row, by column
    std::uint32_t FBits = 0;  // per sample, as tile (1, 1) has them
    std::int64_t FLinesDone = 0;
    // The read-ahead room, the only pixels held: FAheadLines lines of every
    // tile of a row, each tile's lines together, the tiles in column order.
    TBlockBuffer FAhead;
    std::size_t FAheadLines = 0;
    std::vector<iovec> FPieces;  // the parts of the output lines in the room
    std::vector<std::string> FStaleMergedImages;  // tiles whose layers were merged in place of their merged image
};

// Closes the row's tiles and removes the output before the failure is
// thrown: a refused merge leaves no file, and an earlier file of the
// output's name stays as it was (an empty or partial one would replace a
// good merge with nothing).
void TMergeRun::Refuse(const std::string& message)
{
    FLoop.DropOutput();
    FFrontEnd.SetStatus(UnableToMerge);
    throw TMergeRefused(message);
}

// Every grid position has a tile, and every tile's name gives the size that
// its place in the grid needs. Returns the message for the first fault.
std::string TMergeRun::CheckPositionsAndNames()
{
    for (std::uint32_t row = 1; row <= FGrid.CountY; ++row)
        for (std::uint32_t column = 1; column <= FGrid.CountX; ++column)
            if (FindTileFile(FSelection, column, row).empty())
                return "Tile " + PositionText(column, row) + " is missing from the selected files";

    // Every name must give a size before any is compared: a corner tile
    // without one would make its neighbours look wrong.
    for (std::uint16_t row = 1; row <= FGrid.CountY; ++row)
        for (std::uint16_t column = 1; column <= FGrid.CountX; ++column) {
            const std::string tile = FindTileFile(FSelection, column, row);
            const TTileSize size = ParseTileSize(tile);
            if (size.Width <= 0 || size.Height <= 0)
                return "Tile \"" + tile + "\" has no valid size in its name (NAME_WIDTHXHEIGHT_xCOLUMNyROW)";
        }

    const std::string first = FindTileFile(FSelection, 1, 1);
    const std::string last = FindTileFile(FSelection, FGrid.CountX, FGrid.CountY);
    FGrid.First = ParseTileSize(first);
    FGrid.Last = ParseTileSize(last);
    for (std::uint16_t row = 1; row <= FGrid.CountY; ++row)
        for (std::uint16_t column = 1; column <= FGrid.CountX; ++column) {
            const std::string tile = FindTileFile(FSelection, column, row);
            const TTileSize size = ParseTileSize(tile);
            const TTileSize needed = FGrid.SizeAt(column, row);
            if (size == needed) continue;
            // The corner tiles' names set every place's size: the message
            // names those that set this one's, as either side may be wrong.
            std::vector<std::string> setters;
            const bool usesFirst = column < FGrid.CountX || row < FGrid.CountY;
            const bool usesLast = column == FGrid.CountX || row == FGrid.CountY;
            if (usesFirst && first != tile) setters.push_back("\"" + first + "\"");
            if (usesLast && last != tile && last != first) setters.push_back("\"" + last + "\"");
            std::string text = "Tile \"" + tile + "\" is " + SizeText(size) + " by its name, but its place " +
                               PositionText(column, row) + " needs " + SizeText(needed);
            if (setters.size() == 1) text += ", as the name of " + setters[0] + " says";
            if (setters.size() == 2) text += ", as the names of " + setters[0] + " and " + setters[1] + " say";
            return text;
        }
    return "";
}

// The tiles of a grid row are read side by side, all open at once.
std::string TMergeRun::CheckOpenFileLimit() const
{
    const std::uint64_t free = FilesLeftForTiles();
    if (FGrid.CountX <= free) return "";
    return "Too many tile columns in the grid of \"" + FindTileFile(FSelection, 1, 1) + "\": the " +
           std::to_string(FGrid.CountX) + " tiles of a grid row are read side by side, but only " + std::to_string(free) +
           " more files may be open at once";
}

// Opens the tiles of one grid row, column by column. Returns the message
// when a Photoshop tile is refused.
std::string TMergeRun::OpenRow(std::uint16_t row)
{
    FRow.clear();
    FRow.reserve(FGrid.CountX);
    // The tiles of a grid row are read side by side: composing their layers
    // shares one memory budget.
    std::size_t composeMemory = 0;
    for (std::uint16_t column = 1; column <= FGrid.CountX; ++column) {
        const std::string name = FindTileFile(FSelection, column, row);
        TRowTile tile{name, ParseTileSize(name), std::nullopt, nullptr};
        if (IsPhotoshopTile(name)) {
            FFrontEnd.SetStatus("Converting " + PositionText(column, row) + " to RAW (could take long time)");
            FLoop.TakeTurn();
            try {
                // Opening may read the whole tile once (to check its merged
                // image): the front end gets its turns meanwhile.
                tile.Psd = std::make_unique<TPsdReader>(name, TPsdReader::DefaultComposeBudget - composeMemory,
                                                        [this] { FLoop.TakeTurn(); });
            } catch (const TPsdLayerMemoryError& error) {
                if (composeMemory == 0) return error.what();
                return "The layers of the Photoshop tiles of grid row Y=" + std::to_string(row) +
                       " need more memory per row than Tessaran composes within " +
                       std::to_string(TPsdReader::DefaultComposeBudget / (1024 * 1024)) + " MiB, from \"" + name +
                       "\" on: flatten some of them, or save them with Maximize Compatibility on";
            } catch (const TPsdError& error) {
                return error.what();
            }
            composeMemory += tile.Psd->ComposeMemory();
            if (tile.Psd->MergedImageStale()) FStaleMergedImages.push_back(name);
        } else {
            tile.Stream.emplace(name, TInputFile::TLock::SharedNonBlocking);
        }
        FRow.push_back(std::move(tile));
    }
    return "";
}

// From tile (1, 1), a Photoshop tile's header or a RAW tile's size: 3 bytes
// per pixel (8 bits per channel) or 6 (16 bits).
std::string TMergeRun::FindBits()
{
    const TRowTile& first = FRow.front();
    if (first.Psd) {
        FBits = first.Psd->Bits();
        return "";
    }
    const std::int64_t size = first.Stream->Size();
    for (const std::uint32_t bits : {8u, 16u})
        if (size == PixelBytes(FGrid.First.Width, FGrid.First.Height, RawPixelBytes(bits))) {
            FBits = bits;
            return "";
        }
    return "Unable to find the bits per channel";
}

// The bits per sample of tile (1, 1) as its header or size tells them
// without opening it for reading, or 8 when it tells nothing (the tile is
// then refused further on).
std::uint32_t TMergeRun::LikelyBits() const
{
    const std::string first = FindTileFile(FSelection, 1, 1);
    try {
        if (IsPhotoshopTile(first)) {
            TPsdFileSource source(first);
            return ReadPsdHeader(source).Bits;
        }
        const std::int64_t size = GetFileSizeOf(first);
        if (size > 0 && size == PixelBytes(FGrid.First.Width, FGrid.First.Height, RawPixelBytes(16))) return 16;
    } catch (const TOperationError&) {
    }
    return 8;
}

// The read-ahead room, made once and used for every grid row: the columns
// are as wide in every row.
std::string TMergeRun::MakeReadAheadRoom()
{
    const std::int64_t lineBytes = PixelBytes(FGrid.Width(), 1, RawPixelBytes(FBits));
    const std::string noMemory = "Not enough memory for an output line of " + std::to_string(lineBytes) + " bytes";
    if (lineBytes < 0 || std::uint64_t(lineBytes) > std::numeric_limits<std::size_t>::max() / 2) return noMemory;
    FAheadLines = std::max<std::size_t>(1, ReadAheadBytes / std::max<std::size_t>(1, std::size_t(lineBytes)));
    try {
        FAhead = AllocateBlockBuffer(std::max<std::size_t>(1, FAheadLines * std::size_t(lineBytes)));
    } catch (const std::bad_alloc&) {
        return noMemory;
    }
    return "";
}

// Each tile of the row gives exactly the pixels that the merge reads from it,
// with the bits per channel of tile (1, 1).
std::string TMergeRun::CheckTile(const TRowTile& tile, std::uint16_t column, std::uint16_t row) const
{
    const std::string otherDepth = "Tile \"" + tile.Name + "\" has " + BitsText(OtherBits(FBits)) +
                                   " samples, but the first tile \"" + FindTileFile(FSelection, 1, 1) + "\" has " +
                                   BitsText(FBits) + " ones: all tiles of a set need the same bits";
    if (tile.Psd) {
        const TTileSize size{std::int32_t(tile.Psd->Width()), std::int32_t(tile.Psd->Height())};
        if (size != tile.Size)
            return "Tile \"" + tile.Name + "\" is " + SizeText(size) + " pixels, but its name says " +
                   SizeText(tile.Size);
        return tile.Psd->Bits() == FBits ? "" : otherDepth;
    }
    const std::int64_t bytesPerPixel = std::int64_t(RawPixelBytes(FBits));
    const std::int64_t needed = PixelBytes(tile.Size.Width, tile.Size.Height, bytesPerPixel);
    const std::int64_t actual = tile.Stream->Size();
    if (actual == needed) return "";
    if (needed > 0 && actual == PixelBytes(tile.Size.Width, tile.Size.Height, RawPixelBytes(OtherBits(FBits))))
        return otherDepth;
    return "Tile \"" + tile.Name + "\" has " + std::to_string(actual) + " bytes of pixels instead of " +
           std::to_string(needed) + " (" + SizeText(tile.Size) + " pixels of " + std::to_string(bytesPerPixel) +
           " bytes at " + PositionText(column, row) + ")";
}

std::string TMergeRun::CheckRowSizes(std::uint16_t row) const
{
    for (std::uint16_t column = 1; column <= FGrid.CountX; ++column)
        if (std::string fault = CheckTile(FRow[column - 1], column, row); !fault.empty()) return fault;
    return "";
}

// Writes the row's output lines, FAheadLines at a time; the status and the
// front end's turn still come after every line.
void TMergeRun::CopyRowLines(std::uint16_t row)
{
    const std::int64_t lines = FRow.front().Size.Height;
    for (std::int64_t done = 0; done < lines;) {
        const std::size_t batch = std::size_t(std::min<std::int64_t>(std::int64_t(FAheadLines), lines - done));
        ReadAhead(batch);
        WriteLines(batch);
        for (std::size_t line = 0; line < batch; ++line) {
            ++done;
            ++FLinesDone;
            FLoop.Report("Merging... ( Y=" + std::to_string(row) + " - Line " + std::to_string(lines + 1 - done) + ")",
                         FLinesDone, FGrid.Height());
            FLoop.TakeTurn();
        }
    }
}

// Reads the next `lines` lines of every tile of the row into its part of the
// room.
void TMergeRun::ReadAhead(std::size_t lines)
{
    std::uint8_t* part = FAhead.get();
    for (TRowTile& tile : FRow) {
        const std::size_t lineBytes = LineBytes(tile);
        if (tile.Psd && tile.Psd->ComposedFromLayers())
            ComposeRows(tile, part, lines);
        else if (tile.Psd)
            tile.Psd->ReadRows(part, std::uint32_t(lines));
        else if (tile.Stream->Read(part, lines * lineBytes) != lines * lineBytes)
            throw TFileError("Unable to read file \"" + tile.Stream->Path() + "\": it ended early");
        part += FAheadLines * lineBytes;
    }
}

// Composing layers is slow work: the front end gets its turn (and may stop
// the merge) every few rows, not only once per batch of lines.
void TMergeRun::ComposeRows(TRowTile& tile, std::uint8_t* part, std::size_t lines)
{
    const std::size_t lineBytes = LineBytes(tile);
    for (std::size_t done = 0; done < lines;) {
        const std::size_t rows = std::min(ComposeTurnRows, lines - done);
        tile.Psd->ReadRows(part + done * lineBytes, std::uint32_t(rows));
        done += rows;
        FLoop.TakeTurn();
    }
}

// Writes `lines` output lines from the room: each line is the tiles' parts
// of it in column order.
void TMergeRun::WriteLines(std::size_t lines)
{
    FPieces.clear();
    for (std::size_t line = 0; line < lines; ++line) {
        std::uint8_t* part = FAhead.get();
        for (const TRowTile& tile : FRow) {
            const std::size_t lineBytes = LineBytes(tile);
            FPieces.push_back({part + line * lineBytes, lineBytes});
            part += FAheadLines * lineBytes;
        }
    }
    FLoop.Output().Write(FPieces.data(), FPieces.size());
}

std::string TMergeRun::Run()
{
    if (const auto message = MergeCountsMessage(FRequest.Files.size(), FRequest.CountX, FRequest.CountY))
        throw TMergeRefused(*message + ": " + MergeCountsDetail(FRequest.Files.size(), FRequest.CountX, FRequest.CountY));
    for (const std::string& file : FRequest.Files)
        if (!IsTileFile(file)) Refuse("\"" + file + "\" is not a tile (RAW, PSD or PSB)");
    FSelection = MakeTileSelection(FRequest.Files);
    FGrid.CountX = std::uint16_t(FRequest.CountX);
    FGrid.CountY = std::uint16_t(FRequest.CountY);
    if (const std::string fault = CheckPositionsAndNames(); !fault.empty()) Refuse(fault);
    if (const std::string fault = CheckOpenFileLimit(); !fault.empty()) Refuse(fault);

    // The name may depend on the bits (a Photoshop file that could pass
    // 2 GiB is a PSB); the tiles are checked for them later.
    const TImageShape shape{std::uint64_t(FGrid.Width()), std::uint64_t(FGrid.Height()), LikelyBits()};
    const std::string outputPath = MergedImageName(FSelection.BaseName, shape, FRequest.Output, FRequest.OutputFolder);
    if (OutputIsATile(outputPath, FSelection.Files))
        Refuse("The output file \"" + outputPath + "\" is one of the selected tiles");

    // Pyramid options that cannot stay bounded at this width are the
    // user's to change: refused as such before anything is made.
    if (const std::string fault =
            PyramidSizeFault(FRequest.Output.Format, FRequest.Output.Pyramid, shape.Width, shape.Height);
        !fault.empty()) {
        FFrontEnd.SetStatus(UnableToMerge);
        throw TPyramidOptionsError("Unable to create file \"" + outputPath + "\": " + fault);
    }
    // A merge has many sources and no one time of theirs to carry (an edited
    // tile is newer than the others, and merging it again is what the user
    // wants): its output carries Tessaran's mark instead.
    const TCommitStamp stamp = TCommitStamp::Mark();
    RefuseChangedOutput(outputPath, FRequest.Output, stamp, "Merge refused", FFrontEnd);
    FLoop.SetOutput(CreateImageOutput(outputPath, FRequest.Output));
    FLoop.Output().SetTime(stamp.Time());
    return MergeRows();
}

std::string TMergeRun::MergeRows()
{
    for (std::uint16_t row = 1; row <= FGrid.CountY; ++row) {
        const std::string refusal = OpenRow(row);
        if (!refusal.empty()) Refuse(refusal);
        if (row == 1) {
            if (const std::string fault = FindBits(); !fault.empty()) Refuse(fault);
            if (const std::string fault = MakeReadAheadRoom(); !fault.empty()) Refuse(fault);
            FLoop.Output().Begin({std::uint64_t(FGrid.Width()), std::uint64_t(FGrid.Height()), FBits});
        }
        FFrontEnd.ProcessPendingEvents();
        if (const std::string fault = CheckRowSizes(row); !fault.empty()) Refuse(fault);
        CopyRowLines(row);
        FRow.clear();
    }
    FLoop.Output().Commit();
    FFrontEnd.SetStatus(CompletedStatus(FStaleMergedImages));
    return FLoop.Output().Path();
}

} // namespace

std::optional<std::string> MergeCountsMessage(std::size_t selected, std::int32_t countX, std::int32_t countY)
{
    if (countX < 0 || countY < 0 || countX > MaxCount || countY > MaxCount)
        return "Num of images must be between 0 and " + std::to_string(MaxCount);
    const auto needed = std::uint64_t(countX) * std::uint64_t(countY);
    if (needed == 0 || selected > needed) return "Too many files selected";
    if (selected < needed) return "One or more files are missing";
    return std::nullopt;
}

std::string MergeCountsDetail(std::size_t selected, std::int32_t countX, std::int32_t countY)
{
    return std::to_string(selected) + (selected == 1 ? " file" : " files") + " chosen for a grid of " +
           std::to_string(countX) + " x " + std::to_string(countY);
}

std::string MergeTiles(const TMergeRequest& request, TFrontEnd& frontEnd)
{
    try {
        // Whatever is thrown, the run's destruction has closed its files and
        // deleted the incomplete output.
        return TMergeRun(request, frontEnd).Run();
    } catch (const TOperationStopped&) {
        throw;
    } catch (const TMergeRefused&) {
        throw;  // its status is set
    } catch (const TChangedOutputsError&) {
        throw;  // likewise
    } catch (...) {
        frontEnd.SetStatus(UnableToMerge);
        throw;
    }
}
