/*
 * Takes an image as a stream of raw bytes and turns it into a pyramid of tiles in a folder or a
 * zip. Begin checks the shape and sets up a TPyramidWriter, Write cuts the bytes into rows for it,
 * and Commit adds the description and viewer files and has the sink put everything in place. The
 * calls must come in that order. Their work runs inside OrDiscard, so a failure drops both writer
 * and sink, and a null FWriter then makes later calls fail. The free functions before the class
 * check options and memory and return an empty string when they find no fault.
 */
#include "pyramid/pyramid_image_output.hpp"

#include "core/file_io.hpp"
#include "core/memory_budget.hpp"
#include "pyramid/folder_sink.hpp"
#include "pyramid/tile_memory.hpp"
#include "pyramid/web_text.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace {

// The default serves Deep Zoom and also formats that are no pyramid at all, so callers for whom
// that matters test IsPyramidFormat first.
TPyramidLayout LayoutOf(TImageFormat format)
{
    switch (format) {
    case TImageFormat::Iiif: return TPyramidLayout::Iiif;
    case TImageFormat::Zoomify: return TPyramidLayout::Zoomify;
    default: return TPyramidLayout::DeepZoom;
    }
}

// The pyramid's name: the page, the viewer's folder and the files inside
// a zip are named after it. Names in a zip are UTF-8 text (readers refuse
// a zip whose UTF-8 names are not), so bytes of another encoding become
// U+FFFD there: the page in it names its tiles alike. The zip itself keeps
// the input's name.
std::string NameInside(const std::string& path, const TImageOutputOptions& options)
{
    const std::string name = PyramidName(path, options);
    return options.Pyramid.Container == TPyramidContainer::Zip ? Utf8Text(name) : name;
}

} // namespace

// Asks for 70 bytes per pixel of width: 100000 pixels need 7000000. This is a lower bound, so a
// width that passes can still fail PyramidSizeFault, which reckons with the real tile size.
// Callers here limit the width to 32 bits first, which keeps the product far from overflow.
std::string PyramidWidthFault(std::uint64_t width)
{
    // The smallest pyramid of that width (tiles of 1 pixel, no overlap)
    // still holds a tile row of pixels for every level (the levels below the
    // top one are together no wider than it) and the bands of rows the
    // levels gather.
    const std::string fault = OutputMemoryFault(width * (2 * 3 + 64));
    if (fault.empty()) return "";
    return "a pyramid " + std::to_string(width) + " pixels wide " + fault;
}

// A tile size of 0 and a negative overlap stand for the layout's defaults. Deep Zoom's 254 with an
// overlap of 1 on both sides makes inner tiles 256 pixels a side.
TPyramidShape ResolvePyramidShape(TImageFormat format, const TPyramidOptions& options)
{
    TPyramidShape shape;
    shape.Layout = LayoutOf(format);
    const bool deepZoom = shape.Layout == TPyramidLayout::DeepZoom;
    shape.TileSize = options.TileSize != 0 ? options.TileSize : deepZoom ? 254 : 256;
    shape.Overlap = options.Overlap >= 0 ? std::uint32_t(options.Overlap) : deepZoom ? 1 : 0;
    return shape;
}

// Returns the first fault found, as text for the user. For other formats an option counts as given
// when it differs from its default, so one set explicitly to the default value goes unnoticed.
std::string PyramidOptionsFault(TImageFormat format, const TPyramidOptions& options)
{
    const TPyramidOptions defaults;
    if (!IsPyramidFormat(format)) {
        if (options.TileSize != defaults.TileSize) return "--tile-size applies to the pyramid formats only";
        if (options.Overlap != defaults.Overlap) return "--overlap applies to the pyramid formats only";
        if (options.Suffix != defaults.Suffix) return "--suffix applies to the pyramid formats only";
        if (options.Quality != defaults.Quality) return "--quality applies to the pyramid formats only";
        if (options.Container != defaults.Container) return "--container applies to the pyramid formats only";
        if (!options.IiifId.empty()) return "--iiif-id applies to the pyramid formats only";
        return "";
    }
    if (options.TileSize > MaxPyramidTileSize)
        return "--tile-size must be 1 to " + std::to_string(MaxPyramidTileSize);
    // The limits that depend on the layout are tested on the resolved values, since a default can
    // break them too: Deep Zoom tiles of 1 pixel with the default overlap of 1 are refused until
    // the overlap is set to 0.
    const TPyramidShape shape = ResolvePyramidShape(format, options);
    // Tests the option itself, because the resolved shape has already turned any negative overlap
    // into the default.
    if (options.Overlap < -1) return "--overlap must not be negative";
    if (shape.Layout != TPyramidLayout::DeepZoom && shape.Overlap != 0)
        return "--overlap must be 0 for IIIF and Zoomify";
    if (shape.Overlap >= shape.TileSize)
        return "--overlap must be less than the tile size";
    if (options.Quality < 1 || options.Quality > 100) return "--quality must be 1 to 100";
    // A tile reaches its overlap on both sides; WebP stores no larger side.
    if (const std::uint64_t side = std::uint64_t(shape.TileSize) + 2 * std::uint64_t(shape.Overlap);
        options.Suffix == TTileSuffix::Webp && side > MaxWebpSide)
        return "--suffix webp takes tiles of at most " + std::to_string(MaxWebpSide) +
               " pixels a side: --tile-size plus twice --overlap is " + std::to_string(side);
    if (!options.IiifId.empty() && format != TImageFormat::Iiif) return "--iiif-id applies to --format iiif only";
    // info.json is JSON, which is UTF-8 text.
    if (!IsUtf8(options.IiifId)) return "--iiif-id must be UTF-8 text";
    return "";
}

// Tells whether the tiles of this image need too much memory with these options. An empty answer
// does not mean that the image is acceptable: sizes refused on other grounds also get one, and the
// caller has to report those itself, as Begin does.
std::string PyramidSizeFault(TImageFormat format, const TPyramidOptions& options, std::uint64_t width,
                             std::uint64_t height, std::uint32_t samples)
{
    constexpr std::uint64_t most = std::numeric_limits<std::uint32_t>::max();
    // These tests guard what follows: the geometry throws on a side of 0, and a side over 32 bits
    // would be cut by the casts. The width is compared with the limit before PyramidWidthFault
    // multiplies it.
    if (!IsPyramidFormat(format) || width == 0 || height == 0 || width > most || height > most ||
        !PyramidWidthFault(width).empty())
        return "";
    const TPyramidShape shape = ResolvePyramidShape(format, options);
    // JPEG tiles are RGB whatever comes in.
    const TPyramidGeometry geometry(shape.Layout, std::uint32_t(width), std::uint32_t(height), shape.TileSize,
                                    shape.Overlap, options.Suffix == TTileSuffix::Jpg ? 3 : samples);
    // The thread count enters the reckoning through the column groups, so the answer can differ
    // between thread settings for the same image.
    return TileMemoryFault(geometry, options.Suffix, ColumnGroups(geometry, options.Threads));
}

TPyramidImageOutput::TPyramidImageOutput(const std::string& path, const TImageOutputOptions& options)
    : TImageOutput(path), FShape(ResolvePyramidShape(options.Format, options.Pyramid)), FOptions(options.Pyramid),
      FProfile(options.Profile.Given), FFormat(options.Format), FBackground(options.Background), FFolder(FolderOf(path)),
      FName(NameInside(path, options))
{
    // Checked before the sink is made, so refused options leave nothing on disk. Resolving the
    // shape earlier does no harm, as it accepts any values.
    if (const std::string fault = PyramidOptionsFault(options.Format, options.Pyramid); !fault.empty())
        throw std::invalid_argument(fault);
    FSink = options.Pyramid.Container == TPyramidContainer::Zip ? CreateZipSink(path) : CreateFolderSink(path);
}

TPyramidImageOutput::~TPyramidImageOutput()
{
    // Removes an output that was never committed. After a successful Commit both pointers are null
    // and this does nothing.
    Discard();
}

// The writer's tasks end before the sink removes what was written.
void TPyramidImageOutput::Discard() noexcept
{
    // The writer puts its tiles into *FSink, so it has to go first. Resetting null pointers has no
    // effect, which lets Discard run more than once.
    FWriter.reset();
    FSink.reset();
}

// Out of memory is told as a failure of this output, naming it.
template <class TStep>
void TPyramidImageOutput::OrDiscard(TStep&& step)
{
    try {
        step();
    } catch (const std::bad_alloc&) {
        // Discarding comes before the message is built, so the writer's memory is already released
        // when the string needs some.
        Discard();
        throw TFileError("Unable to write to file \"" + Path() + "\": not enough memory");
    } catch (...) {
        Discard();
        throw;
    }
}

// The order of the checks matters: PyramidSizeFault stays silent about sides out of range and
// excessive widths, so both are reported before it is asked. Those two end in a TFileError, while
// too much memory for the chosen options ends in a TPyramidOptionsError.
void TPyramidImageOutput::Begin(const TImageShape& shape)
{
    OrDiscard([&] {
        constexpr std::uint64_t most = std::numeric_limits<std::uint32_t>::max();
        if (shape.Width == 0 || shape.Height == 0 || shape.Width > most || shape.Height > most)
            throw TFileError("Unable to create file \"" + Path() + "\": a pyramid takes 1 to " +
                             std::to_string(most) + " pixels a side, not " + std::to_string(shape.Width) + " x " +
                             std::to_string(shape.Height));
        if (const std::string fault = PyramidWidthFault(shape.Width); !fault.empty())
            throw TFileError("Unable to create file \"" + Path() + "\": " + fault);
        if (const std::string fault = PyramidSizeFault(FFormat, FOptions, shape.Width, shape.Height, shape.Channels);
            !fault.empty())
            throw TPyramidOptionsError("Unable to create file \"" + Path() + "\": " + fault);
        FBits = shape.Bits;
        FInRowBytes = shape.RowBytes();
        FBytesLeft = shape.Bytes();
        // JPEG has no alpha channel, so four-channel rows are blended with the background and the
        // geometry gets 3 samples a pixel, as PyramidSizeFault assumed.
        FOverBackground = shape.Channels == 4 && FOptions.Suffix == TTileSuffix::Jpg;
        FGeometry.emplace(FShape.Layout, std::uint32_t(shape.Width), std::uint32_t(shape.Height), FShape.TileSize,
                          FShape.Overlap, FOverBackground ? 3 : shape.Channels);
        FWriter = std::make_unique<TPyramidWriter>(*FGeometry, FFolder, FName, FOptions.Suffix, FOptions.Quality,
                                                   *FSink, FOptions.Threads, Path(), FProfile);
        // Holds one incoming row, for the cases where the bytes cannot go into the tiles as they
        // come.
        if (FBits == 16 || FOverBackground) FStage.resize(FInRowBytes);
    });
}

// The next bytes of whole-image rows: 8-bit ones straight into the writer's
// ring, 16-bit ones through a row of their own, of which the high bytes go,
// and so do rows to be put over the background.
void TPyramidImageOutput::Take(const std::uint8_t* data, std::size_t size)
{
    // A piece may end anywhere, even inside a sample; FFilled carries the position in the row over
    // to the next call. With rows of 600 bytes, pieces of 400 and 800 complete one row after 200
    // bytes of the second piece and another with its remaining 600.
    while (size > 0) {
        if (FBits == 16 || FOverBackground) {
            const std::size_t take = std::min(size, FInRowBytes - FFilled);
            std::memcpy(FStage.data() + FFilled, data, take);
            FFilled += take;
            data += take;
            size -= take;
            // The row is still short, so the whole piece has been used up.
            if (FFilled < FInRowBytes) return;
            std::uint8_t* row = FWriter->NextRow();
            // Little-endian samples: the high byte comes second.
            if (FBits == 16)
                for (std::size_t i = 0; i < FInRowBytes / 2; ++i) FStage[i] = FStage[2 * i + 1];
            // A 16-bit RGB row of 100 pixels has 600 bytes and 300 samples. Their high bytes now
            // fill the first 300 bytes of FStage; moving them in place works because byte 2i + 1
            // is read before any write reaches it.
            const std::size_t samples = FInRowBytes / (FBits / 8);
            if (FOverBackground)
                PutOverBackground(FStage.data(), samples / 4, FBackground, row);
            else
                std::memcpy(row, FStage.data(), samples);
        } else {
            // A row is claimed once, at its first byte, and FRow keeps it across calls until it is
            // full. The staged path claims its row only when all the bytes are there.
            if (!FRow) FRow = FWriter->NextRow();
            const std::size_t take = std::min(size, FInRowBytes - FFilled);
            std::memcpy(FRow + FFilled, data, take);
            FFilled += take;
            data += take;
            size -= take;
            if (FFilled < FInRowBytes) return;
            FRow = nullptr;
        }
        // Both paths get here with a full row, so the next byte starts a new one.
        FFilled = 0;
        FWriter->RowDone();
    }
}

// All bytes are copied before this returns, so the caller may reuse its buffers. A failure at a
// later piece discards the whole output, including the pieces already taken.
void TPyramidImageOutput::Write(const iovec* pieces, std::size_t count)
{
    OrDiscard([&] {
        if (!FWriter) throw TFileError("Unable to write to file \"" + Path() + "\": it is finished or was refused");
        for (std::size_t i = 0; i < count; ++i) {
            // Compared before subtracting, as FBytesLeft is unsigned and would wrap to a huge
            // count.
            if (pieces[i].iov_len > FBytesLeft)
                throw TFileError("Unable to write to file \"" + Path() +
                                 "\": more pixels came than the image holds");
            FBytesLeft -= pieces[i].iov_len;
            Take(static_cast<const std::uint8_t*>(pieces[i].iov_base), pieces[i].iov_len);
        }
        FWriter->WriteFinished();
    });
}

// Needs the geometry, so Begin must have run. `iiifInfo` is empty for the other layouts.
TViewerPageSource TPyramidImageOutput::PageSource(const std::string& iiifInfo) const
{
    TViewerPageSource source;
    source.Layout = FShape.Layout;
    source.Name = FName;
    source.Width = FGeometry->Width(0);
    source.Height = FGeometry->Height(0);
    source.TileSize = FShape.TileSize;
    source.Overlap = FShape.Overlap;
    source.Suffix = SuffixText(FOptions.Suffix);
    // Follows the tiles, not the input: an RGBA image written as JPEG counts as opaque.
    source.Transparent = FGeometry->Samples() == 4;
    // Must be the same prefix as TilePath gives the tiles, or the page would look for them in the
    // wrong place.
    source.TilesLocation = FShape.Layout == TPyramidLayout::DeepZoom ? DeepZoomTilesFolder(FName) : FName + "/";
    source.IiifInfoJson = iiifInfo;
    return source;
}

// No bytes left means that the last row was completed too. An 8-bit RGB image of 100 x 50 pixels
// has 15000 bytes; after 14900 of them this fails with 100 missing.
void TPyramidImageOutput::Commit()
{
    if (!FWriter || FBytesLeft > 0) {
        // Read before Discard, which clears FWriter.
        const std::uint64_t missing = FWriter ? FBytesLeft : 0;
        Discard();
        throw TFileError("Unable to finish file \"" + Path() + "\": " + std::to_string(missing) +
                         " bytes of pixels missing");
    }
    OrDiscard([&] {
        FWriter->Finish();
        // A tile the writer never made would leave a hole no viewer reports.
        if (const std::string missing = FWriter->MissingTiles(); !missing.empty())
            throw TFileError("Unable to finish file \"" + Path() + "\": " + missing);
        // From here on the sink gets its files from this method alone.
        FWriter.reset();
        const auto add = [&](const std::string& path, const std::string& text) {
            FSink->AddFile(path, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
        };
        // The same text goes into info.json and into the viewer page, so the two cannot differ.
        std::string iiifInfo;
        switch (FShape.Layout) {
        case TPyramidLayout::DeepZoom:
            add(DeepZoomDescriptorName(FName), DeepZoomDescription(*FGeometry, FOptions.Suffix));
            break;
        case TPyramidLayout::Iiif:
            iiifInfo = IiifInfoJson(*FGeometry, FOptions.IiifId.empty() ? RelativeIiifId(FName) : FOptions.IiifId,
                                    FOptions.Suffix);
            add(FName + "/info.json", iiifInfo);
            break;
        case TPyramidLayout::Zoomify: add(FName + "/ImageProperties.xml", ZoomifyProperties(*FGeometry)); break;
        }
        for (const TPageFile& file : ViewerPageFiles(PageSource(iiifInfo))) add(file.RelativePath, file.Contents);
        // Nothing is put in place under its final name until this call; if it throws, OrDiscard
        // drops the sink.
        FCommitted = FSink->Commit();
        // With the sink gone, the destructor has nothing left to remove.
        FSink.reset();
    });
}
