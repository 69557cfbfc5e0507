#include "merge/merge_tiles.hpp"

#include "core/block_buffer.hpp"
#include "core/file_io.hpp"
#include "core/open_file_limit.hpp"
#include "core/shared_ops.hpp"
#include "merge/overlap_axis.hpp"
#include "merge/seam_line.hpp"
#include "merge/tile_names.hpp"
#include "merge/tile_rows.hpp"
#include "output/output_names.hpp"
#include "output_factory/changed_output.hpp"
#include "output_factory/create_image_output.hpp"
#include "pipe/operation_loop.hpp"
#include "psd/psd_compose.hpp"
#include "psd/psd_header.hpp"
#include "psd/psd_reader.hpp"
#include "pyramid/pyramid_image_output.hpp"
#include "tiff/tiff_image_source.hpp"

#include <algorithm>
#include <deque>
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
    return std::any_of(tiles.begin(), tiles.end(),
                       [&](const std::string& tile) { return NamesSameFile(output, tile); });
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

// Room for the lines read ahead from the tiles of a grid row: the tiles'
// parts of many output lines at once, read with one call per tile and
// written out with one call for all those lines, straight from where they
// were read. A few MiB keep the calls few and the room in the processor's
// cache between the read and the write; when one output line is larger,
// the room is one line.
constexpr std::size_t ReadAheadBytes = 4 * 1024 * 1024;

class TMergeRun {
public:
    TMergeRun(const TMergeRequest& request, TFrontEnd& frontEnd)
        : FRequest(request), FFrontEnd(frontEnd),
          FLoop(frontEnd, {"Merge stopped", "nothing kept, the incomplete merged file was removed", UnableToMerge, "", ""})
    {
        // The row's tiles are closed before the incomplete output goes.
        FLoop.BeforeCleanUp = [this] {
            FRow.clear();
            FOpenRows.clear();
        };
    }
    std::string Run();
    std::string MergeRows();

private:
    [[noreturn]] void Refuse(const std::string& message);
    std::string CheckPositionsAndNames();
    std::string MissingTileAdvice() const;
    std::string CheckOpenFileLimit() const;
    std::string OpenRow(std::uint16_t row);
    std::string CheckOverlaps();
    std::string CheckOverlapSizes();
    TTileSize NeededSize(std::uint16_t column, std::uint16_t row) const;
    std::int64_t ImageWidth() const { return FOverlap > 0 ? FAcross.Size() : FGrid.Width(); }
    std::int64_t ImageHeight() const { return FOverlap > 0 ? FDown.Size() : FGrid.Height(); }
    std::uint64_t RowsOpenAtOnce() const;
    void OpenAndCheckRow(std::uint16_t row);
    std::string MergeOverlappingRows();
    void OpenOverlappingRow(std::uint16_t row);
    void ReadOverlappingLine(std::int64_t y);
    bool RoomsChangeAt(std::int64_t y) const;
    void FlushOverlapLines();
    std::string CheckTile(const TTileRows& tile, std::uint16_t column, std::uint16_t row) const;
    TIccProfileRef FirstTileProfile() const;
    std::string FindBits();
    std::uint32_t LikelyBits() const;
    std::string MakeReadAheadRoom();
    std::string CheckRowSizes(std::uint16_t row) const;
    void CopyRowLines(std::uint16_t row);
    void ReadAhead(std::size_t lines);
    void WriteLines(std::size_t lines);
    std::size_t LineBytes(const TTileRows& tile) const { return std::size_t(tile.Size.Width) * MergedPixelBytes(); }
    // A merged pixel: three samples, or four with the tiles' transparency.
    std::uint32_t Channels() const { return FRequest.Output.Alpha ? RawChannels + 1 : RawChannels; }
    std::size_t MergedPixelBytes() const { return TImageShape{1, 1, FBits, Channels()}.PixelBytes(); }
    TImageShape MergedShape() const
    {
        return {std::uint64_t(ImageWidth()), std::uint64_t(ImageHeight()), FBits, Channels()};
    }

    const TMergeRequest& FRequest;
    TFrontEnd& FFrontEnd;
    TTileSelection FSelection;
    TGridShape FGrid;
    TOperationLoop FLoop;  // the output, the front end's turns, a stop
    std::vector<TTileRows> FRow;  // the open tiles of the current grid row, by column
    // Overlapping tiles: their margin on each side that has a neighbour
    // (0 for tiles that do not overlap), how they meet, the grid's axes.
    std::int64_t FOverlap = 0;
    TSeams FSeams = TSeams::Blend;
    TOverlapAxis FAcross;
    TOverlapAxis FDown;
    // The grid rows whose files hold the image line being merged, top down,
    // each with room for a few lines of every tile.
    struct TOpenRow {
        std::uint16_t Row = 0;
        std::vector<TTileRows> Tiles;
        TBlockBuffer Room;
        std::size_t RoomLines = 0;
        std::vector<const std::uint8_t*> Lines;  // each tile's current line
    };
    std::deque<TOpenRow> FOpenRows;
    std::uint32_t FBits = 0;  // per sample, as tile (1, 1) has them
    std::int64_t FLinesDone = 0;
    // The read-ahead room, the only pixels held without overlap: FAheadLines
    // lines of every tile of a row, each tile's lines together, the tiles in
    // column order. With overlap, the open rows' rooms hold the tiles' lines
    // and this one the mixed parts of FAheadLines output lines.
    TBlockBuffer FAhead;
    std::size_t FAheadLines = 0;
    std::vector<iovec> FPieces;  // the parts of the output lines, in order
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

// What to do about a grid position without a tile when as many files as
// the grid needs were chosen: what the names double or lack, or the grid
// they make instead.
std::string TMergeRun::MissingTileAdvice() const
{
    const TGridFromNames names = GridFromNames(FSelection.Files);
    if (names.Fault.empty())
        return "the tile names make a grid of " + std::to_string(names.CountX) + " x " + std::to_string(names.CountY) +
               ", not " + std::to_string(FGrid.CountX) + " x " + std::to_string(FGrid.CountY);
    if (names.Fault.rfind("no tile for ", 0) == 0) return "add it to the selected files";
    return names.Fault;
}

// Every grid position has a tile, and every tile's name gives the size that
// its place in the grid needs. Returns the message for the first fault.
std::string TMergeRun::CheckPositionsAndNames()
{
    for (std::uint32_t row = 1; row <= FGrid.CountY; ++row)
        for (std::uint32_t column = 1; column <= FGrid.CountX; ++column)
            if (FindTileFile(FSelection, column, row).empty())
                return "Tile " + PositionText(column, row) + " is missing from the selected files: " +
                       MissingTileAdvice();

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
    if (FOverlap > 0)
        if (const std::string fault = CheckOverlapSizes(); !fault.empty()) return fault;
    for (std::uint16_t row = 1; row <= FGrid.CountY; ++row)
        for (std::uint16_t column = 1; column <= FGrid.CountX; ++column) {
            const std::string tile = FindTileFile(FSelection, column, row);
            const TTileSize size = ParseTileSize(tile);
            const TTileSize needed = NeededSize(column, row);
            if (size == needed) continue;
            // The corner tiles' names set every place's size: the message
            // names those that set this one's, as either side may be wrong.
            std::vector<std::string> setters;
            // Overlapping tiles' cores come from both corners' names.
            const bool usesFirst = FOverlap > 0 || column < FGrid.CountX || row < FGrid.CountY;
            const bool usesLast = FOverlap > 0 || column == FGrid.CountX || row == FGrid.CountY;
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
    const std::uint64_t open = FGrid.CountX * RowsOpenAtOnce();
    if (open <= free) return "";
    if (RowsOpenAtOnce() > 1)
        return "Too many tile columns in the grid of \"" + FindTileFile(FSelection, 1, 1) + "\": the " +
               std::to_string(open) + " tiles of the " + std::to_string(RowsOpenAtOnce()) +
               " grid rows that overlap are read side by side, but only " + std::to_string(free) +
               " more files may be open at once";
    return "Too many tile columns in the grid of \"" + FindTileFile(FSelection, 1, 1) + "\": the " +
           std::to_string(FGrid.CountX) + " tiles of a grid row are read side by side, but only " + std::to_string(free) +
           " more files may be open at once";
}

// Every tile carries the same overlap, or none does. Sets FOverlap.
std::string TMergeRun::CheckOverlaps()
{
    const std::string& first = FSelection.Files.front();
    const TTileOverlap overlap = ParseTileOverlap(first);
    for (const std::string& file : FSelection.Files) {
        const TTileOverlap other = ParseTileOverlap(file);
        if (other == overlap) continue;
        const auto told = [](const std::string& name, const TTileOverlap& o) {
            return "\"" + name + "\" " + (o.Given ? "overlaps by " + std::to_string(o.Pixels) + " pixels" : "has no overlap");
        };
        return "Tiles of one set overlap alike, but " + told(first, overlap) + " and " + told(file, other) +
               ": merge the tiles of one tiling at a time";
    }
    if (overlap.Pixels < 0 || overlap.Pixels > TSeamLine::MaxOverlap)
        return "Tile \"" + first + "\" has an overlap that Tessaran does not merge (at most " +
               std::to_string(TSeamLine::MaxOverlap) + " pixels)";
    FOverlap = overlap.Pixels;
    return "";
}

// The grid's axes from the sizes in the corner tiles' names, which include
// the margins; every tile needs an overlap less than the tile size.
std::string TMergeRun::CheckOverlapSizes()
{
    const std::string first = FindTileFile(FSelection, 1, 1);
    const std::string last = FindTileFile(FSelection, FGrid.CountX, FGrid.CountY);
    const TOverlapAxisFromSizes across = OverlapAxisFromSizes(FGrid.CountX, FGrid.First.Width, FGrid.Last.Width, FOverlap);
    const TOverlapAxisFromSizes down = OverlapAxisFromSizes(FGrid.CountY, FGrid.First.Height, FGrid.Last.Height, FOverlap);
    const std::string names = first == last ? "\"" + first + "\"" : "\"" + first + "\" and \"" + last + "\"";
    if (!across.Fault.empty()) return "The widths in the names of " + names + " do not fit: " + across.Fault;
    if (!down.Fault.empty()) return "The heights in the names of " + names + " do not fit: " + down.Fault;
    FAcross = across.Axis;
    FDown = down.Axis;
    if (FOverlap >= FAcross.Core || FOverlap >= FDown.Core)
        return "Tile \"" + first + "\" overlaps by " + std::to_string(FOverlap) +
               " pixels, not less than its tile size " + std::to_string(FAcross.Core) + "X" + std::to_string(FDown.Core);
    return "";
}

// The size a tile's name must give at its place in the grid: its file's,
// margins included.
TTileSize TMergeRun::NeededSize(std::uint16_t column, std::uint16_t row) const
{
    if (FOverlap == 0) return FGrid.SizeAt(column, row);
    return {std::int32_t(FAcross.FileSize(column)), std::int32_t(FDown.FileSize(row))};
}

// Grid rows whose files share an image line: 1 without overlap, 3 where a
// row is less than twice the overlap high.
std::uint64_t TMergeRun::RowsOpenAtOnce() const
{
    if (FOverlap == 0 || FGrid.CountY == 1) return 1;
    return FGrid.CountY >= 3 && FDown.Core < 2 * FOverlap ? 3 : 2;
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
        TTileRows tile{name, ParseTileSize(name), std::nullopt, nullptr, nullptr, 0};
        if (IsTiffTile(name)) {
            try {
                tile.Tiff = OpenTiffTile(name, FRequest.Output.Alpha);
            } catch (const TFileError&) {
                throw;
            } catch (const TOperationError& error) {
                return error.what();
            }
        } else if (IsPhotoshopTile(name)) {
            FFrontEnd.SetStatus("Converting " + PositionText(column, row) + " to RAW (could take long time)");
            FLoop.TakeTurn();
            try {
                // Opening may read the whole tile once (to check its merged
                // image): the front end gets its turns meanwhile.
                tile.Psd = std::make_unique<TPsdReader>(name, TPsdReader::DefaultComposeBudget - composeMemory,
                                                        [this] { FLoop.TakeTurn(); }, FRequest.Output.Alpha,
                                                        true);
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
            tile.AddOpacity = FRequest.Output.Alpha;
        }
        FRow.push_back(std::move(tile));
    }
    return "";
}

// From tile (1, 1), a Photoshop tile's header or a RAW tile's size: 3 bytes
// per pixel (8 bits per channel) or 6 (16 bits).
std::string TMergeRun::FindBits()
{
    const TTileRows& first = FRow.front();
    if (first.Psd) {
        FBits = first.Psd->Bits();
        return "";
    }
    if (first.Tiff) {
        FBits = first.Tiff->Shape().Bits;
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
        if (IsTiffTile(first)) return OpenTiffTile(first)->Shape().Bits;
        const std::int64_t size = GetFileSizeOf(first);
        if (size > 0 && size == PixelBytes(FGrid.First.Width, FGrid.First.Height, RawPixelBytes(16))) return 16;
    } catch (const TOperationError&) {
    }
    return 8;
}

// The colour profile of tile (1, 1), which the merged image carries unless
// the request chooses another: a Photoshop tile's own, none for a RAW tile.
// A tile that cannot be read is refused further on.
TIccProfileRef TMergeRun::FirstTileProfile() const
{
    const std::string first = FindTileFile(FSelection, 1, 1);
    try {
        if (IsTiffTile(first)) return TTiffImageSource(first).IccProfile();
        if (!IsPhotoshopTile(first)) return nullptr;
        TPsdFileSource source(first);
        return ReadPsdIccProfile(source, ReadPsdHeader(source));
    } catch (const TOperationError&) {
        return nullptr;
    }
}

// The read-ahead room, made once and used for every grid row: the columns
// are as wide in every row.
std::string TMergeRun::MakeReadAheadRoom()
{
    const std::int64_t lineBytes = PixelBytes(ImageWidth(), 1, std::int64_t(MergedPixelBytes()));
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
std::string TMergeRun::CheckTile(const TTileRows& tile, std::uint16_t column, std::uint16_t row) const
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
    if (tile.Tiff) {
        const TImageShape& shape = tile.Tiff->Shape();
        const TTileSize size{std::int32_t(shape.Width), std::int32_t(shape.Height)};
        if (shape.Width > std::uint64_t(INT32_MAX) || shape.Height > std::uint64_t(INT32_MAX) || size != tile.Size)
            return "Tile \"" + tile.Name + "\" is " + std::to_string(shape.Width) + "X" +
                   std::to_string(shape.Height) + " pixels, but its name says " + SizeText(tile.Size);
        if (shape.Bits != FBits) return otherDepth;
        return tile.Tiff->ShortFileText();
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
                         FLinesDone, ImageHeight());
            FLoop.TakeTurn();
        }
    }
}

// Reads the next `lines` lines of every tile of the row into its part of the
// room.
void TMergeRun::ReadAhead(std::size_t lines)
{
    std::uint8_t* part = FAhead.get();
    for (TTileRows& tile : FRow) {
        const std::size_t lineBytes = LineBytes(tile);
        tile.ReadRows(part, lines, lineBytes, [this] { FLoop.TakeTurn(); });
        part += FAheadLines * lineBytes;
    }
}

// Writes `lines` output lines from the room: each line is the tiles' parts
// of it in column order.
void TMergeRun::WriteLines(std::size_t lines)
{
    FPieces.clear();
    for (std::size_t line = 0; line < lines; ++line) {
        std::uint8_t* part = FAhead.get();
        for (const TTileRows& tile : FRow) {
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
        if (!IsTileFile(file)) Refuse("\"" + file + "\" is not a tile (RAW, PSD, PSB or TIFF)");
    FSelection = MakeTileSelection(FRequest.Files);
    FGrid.CountX = std::uint16_t(FRequest.CountX);
    FGrid.CountY = std::uint16_t(FRequest.CountY);
    FSeams = FRequest.Seams;
    if (const std::string fault = CheckOverlaps(); !fault.empty()) Refuse(fault);
    if (const std::string fault = CheckPositionsAndNames(); !fault.empty()) Refuse(fault);
    if (const std::string fault = CheckOpenFileLimit(); !fault.empty()) Refuse(fault);

    // The name may depend on the bits (a Photoshop file that could pass
    // 2 GiB is a PSB); the tiles are checked for them later.
    const TImageShape shape{std::uint64_t(ImageWidth()), std::uint64_t(ImageHeight()), LikelyBits(), Channels()};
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
    TImageOutputOptions output = FRequest.Output;
    output.Profile = FRequest.Output.Profile.Resolved(FirstTileProfile());
    FLoop.SetOutput(CreateImageOutput(outputPath, output));
    FLoop.Output().SetTime(stamp.Time());
    return MergeRows();
}

// Opens grid row `row`'s tiles and checks them; with the first row the
// depth is found, the read-ahead room made and the output begun.
void TMergeRun::OpenAndCheckRow(std::uint16_t row)
{
    if (const std::string refusal = OpenRow(row); !refusal.empty()) Refuse(refusal);
    if (row == 1) {
        if (const std::string fault = FindBits(); !fault.empty()) Refuse(fault);
        if (const std::string fault = MakeReadAheadRoom(); !fault.empty()) Refuse(fault);
        FLoop.Output().Begin(MergedShape());
    }
    FFrontEnd.ProcessPendingEvents();
    if (const std::string fault = CheckRowSizes(row); !fault.empty()) Refuse(fault);
}

std::string TMergeRun::MergeRows()
{
    if (FOverlap > 0) return MergeOverlappingRows();
    for (std::uint16_t row = 1; row <= FGrid.CountY; ++row) {
        OpenAndCheckRow(row);
        CopyRowLines(row);
        FRow.clear();
    }
    FLoop.Output().Commit();
    FFrontEnd.SetStatus(CompletedStatus(FStaleMergedImages));
    return FLoop.Output().Path();
}

// Overlapping tiles: line by line down the image, each line made from the
// lines of the tiles whose files hold it (those of up to three grid rows,
// all open at once and read top down, a few lines at a time), cut or
// blended where they overlap.
std::string TMergeRun::MergeOverlappingRows()
{
    // The bits come from tile (1, 1).
    OpenOverlappingRow(1);
    const TSeamLine seamLine(FAcross, FSeams, FBits, Channels());
    const std::size_t lineBytes = std::size_t(FAcross.Size()) * MergedPixelBytes();
    std::size_t batch = 0;  // lines in FPieces; the mixed parts of each are in FAhead
    std::uint16_t nextRow = 2;
    std::vector<TSeamLine::TRowLines> rows;
    FPieces.clear();
    for (std::int64_t y = 0; y < FDown.Size(); ++y) {
        // The pieces point into the rooms of the open rows: they are
        // written before a room is read into again or goes.
        if (RoomsChangeAt(y) || batch == FAheadLines) {
            FlushOverlapLines();
            batch = 0;
        }
        while (!FOpenRows.empty() && FDown.FileEnd(FOpenRows.front().Row) <= y) FOpenRows.pop_front();
        while (nextRow <= FGrid.CountY && FDown.FileBegin(nextRow) == y) OpenOverlappingRow(nextRow++);
        ReadOverlappingLine(y);

        rows.clear();
        for (const TTileWeight& down : WeightsAt(FDown, FSeams, y))
            for (const TOpenRow& open : FOpenRows)
                if (open.Row == down.Tile) rows.push_back({down.Weight, open.Lines.data()});
        seamLine.Compose(rows, WeightUnit(FDown), FAhead.get() + batch * lineBytes, FPieces);
        ++batch;

        ++FLinesDone;
        const std::int32_t owner = std::int32_t(std::min<std::int64_t>(FGrid.CountY, y / FDown.Core + 1));
        FLoop.Report("Merging... ( Y=" + std::to_string(owner) + " - Line " +
                         std::to_string(FDown.CoreEnd(owner) - y) + ")",
                     FLinesDone, FDown.Size());
        FLoop.TakeTurn();
    }
    FlushOverlapLines();
    FOpenRows.clear();
    FLoop.Output().Commit();
    FFrontEnd.SetStatus(CompletedStatus(FStaleMergedImages));
    return FLoop.Output().Path();
}

// Whether, at image line `y`, a row's room is read into again or a row is
// closed.
bool TMergeRun::RoomsChangeAt(std::int64_t y) const
{
    for (const TOpenRow& open : FOpenRows) {
        if (FDown.FileEnd(open.Row) <= y) return true;
        if (std::size_t(y - FDown.FileBegin(open.Row)) % open.RoomLines == 0) return true;
    }
    return false;
}

// Opens and checks the tiles of grid row `row` and makes their room: the
// rows open at once share the read-ahead budget, so it does not grow with
// the overlap.
void TMergeRun::OpenOverlappingRow(std::uint16_t row)
{
    OpenAndCheckRow(row);

    TOpenRow open;
    open.Row = row;
    std::size_t rowBytes = 0;
    for (const TTileRows& tile : FRow) rowBytes += LineBytes(tile);
    open.RoomLines = std::max<std::size_t>(1, ReadAheadBytes / (RowsOpenAtOnce() * rowBytes));
    open.RoomLines = std::min<std::size_t>(open.RoomLines, std::size_t(FDown.FileSize(row)));
    try {
        open.Room = AllocateBlockBuffer(open.RoomLines * rowBytes);
    } catch (const std::bad_alloc&) {
        Refuse("Not enough memory for the lines of the tiles of grid row Y=" + std::to_string(row));
    }
    open.Tiles = std::move(FRow);
    FRow.clear();
    open.Lines.resize(open.Tiles.size());
    FOpenRows.push_back(std::move(open));
}

// Points every open tile at its line of image line `y`, reading the next
// few lines of a row's tiles when its room is used up.
void TMergeRun::ReadOverlappingLine(std::int64_t y)
{
    for (TOpenRow& open : FOpenRows) {
        const std::size_t line = std::size_t(y - FDown.FileBegin(open.Row));
        const std::size_t inRoom = line % open.RoomLines;
        const std::size_t lines = std::min<std::size_t>(open.RoomLines, std::size_t(FDown.FileSize(open.Row)) - line);
        std::uint8_t* part = open.Room.get();
        for (std::size_t column = 0; column < open.Tiles.size(); ++column) {
            TTileRows& tile = open.Tiles[column];
            const std::size_t tileLineBytes = LineBytes(tile);
            if (inRoom == 0) tile.ReadRows(part, lines, tileLineBytes, [this] { FLoop.TakeTurn(); });
            open.Lines[column] = part + inRoom * tileLineBytes;
            part += open.RoomLines * tileLineBytes;
        }
    }
}

void TMergeRun::FlushOverlapLines()
{
    if (!FPieces.empty()) FLoop.Output().Write(FPieces.data(), FPieces.size());
    FPieces.clear();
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
