#include "psd/psd_reader.hpp"

#include "psd/psd_compose.hpp"
#include "psd/psd_header.hpp"
#include "psd/psd_layer_tree.hpp"
#include "psd/psd_layers.hpp"
#include "psd/psd_merged_image.hpp"
#include "psd/psd_merged_matte.hpp"
#include "psd/psd_sole_layer.hpp"
#include "psd/psd_stale_merged.hpp"

TPsdReader::TPsdReader(const std::string& path, std::size_t composeBudget, std::function<void()> turn,
                       bool keepAlpha, bool exactLayer)
    : FSource(std::make_unique<TPsdFileSource>(path)), FKeepAlpha(keepAlpha), FExactLayer(keepAlpha && exactLayer)
{
    Open(composeBudget, turn);
}

TPsdReader::TPsdReader(std::unique_ptr<TPsdSource> source, std::size_t composeBudget, std::function<void()> turn,
                       bool keepAlpha)
    : FSource(std::move(source)), FKeepAlpha(keepAlpha)
{
    Open(composeBudget, turn);
}

TPsdReader::~TPsdReader() = default;

void TPsdReader::Open(std::size_t composeBudget, const std::function<void()>& turn)
{
    const TPsdHeader header = ReadPsdHeader(*FSource);
    FWidth = header.Width;
    FHeight = header.Height;
    FBits = header.Bits;
    FLargeDocument = header.LargeDocument;
    FIccProfile = ReadPsdIccProfile(*FSource, header);

    bool mergedTransparency = false;
    FLayers = std::make_unique<std::vector<TPsdLayer>>(ReadPsdLayers(*FSource, header, &mergedTransparency));
    if (FLayers->empty() || header.MergedImageIsReal.value_or(false)) {
        // A merged image with transparency whose colour was stored unmatted
        // is put over white, as Photoshop shows and stores it.
        const bool transparency = mergedTransparency && header.Channels > 3;
        const bool matte =
            transparency && MergedColourIsUnmatted(*FSource, MergedImagePlaces(*FSource, header, 4), turn);
        if (FExactLayer && transparency && !matte && UseSoleLayer(composeBudget)) return;
        if (!FLayers->empty() && UseLayersForStaleMergedImage(header, matte, composeBudget, turn)) return;
        FMerged = std::make_unique<TPsdMergedRows>(*FSource, header, matte, FKeepAlpha, transparency);
        return;
    }
    // Writers that keep no real merged image leave a blank or an outdated
    // one: the layers are the picture. A file too short for its merged
    // image is corrupt all the same; a ZIP one does not matter here.
    try {
        MergedImagePlaces(*FSource, header);
    } catch (const TPsdError&) {
        if (TPsdCursor(*FSource, header.MergedImageStart, FSource->Size(), 2).U16() < 2) throw;
    }
    const std::vector<TPsdLayerNode> tree = VisibleLayerTree(*FSource, *FLayers);
    if (const std::string problem = FirstLayerNotComposable(tree); !problem.empty())
        throw TPsdError("\"" + FSource->Name() + "\" has layers but no merged image marked as real, and its " +
                        problem + " cannot be composed: flatten it, or save it with Maximize Compatibility on");
    FComposer = std::make_unique<TPsdComposer>(*FSource, FWidth, FBits, tree, composeBudget, FKeepAlpha);
}

// A transparent document whose only layer is plain pixels over the whole
// canvas: the layer is the picture, with its colour as it is. Returns true
// when its rows are read (straight from its channels where they cover the
// canvas, else through the composer).
bool TPsdReader::UseSoleLayer(std::size_t composeBudget)
{
    const std::vector<TPsdLayerNode> tree = VisibleLayerTree(*FSource, *FLayers);
    if (tree.size() != 1 || tree[0].IsGroup || !FirstLayerNotComposable(tree).empty()) return false;
    const TPsdLayer& layer = *tree[0].Layer;
    if (layer.Opacity != 255 || layer.Fill != 255 || layer.Mask || layer.Clipped || layer.Rect.Top != 0 ||
        layer.Rect.Left != 0 || layer.Rect.Width() != FWidth || layer.Rect.Height() != FHeight)
        return false;
    FSoleLayer = TPsdSoleLayerRows::Open(*FSource, layer, FWidth, FHeight, FBits);
    if (FSoleLayer) return true;
    try {
        FComposer = std::make_unique<TPsdComposer>(*FSource, FWidth, FBits, tree, composeBudget, FKeepAlpha);
    } catch (const TPsdLayerMemoryError&) {
        return false;  // the merged image serves
    }
    return true;
}

// A merged image marked real that plainly disagrees with layers that can be
// composed was left behind by a program that rewrote the layers: the layers
// are the picture then. Returns true when the composer is made for them.
bool TPsdReader::UseLayersForStaleMergedImage(const TPsdHeader& header, bool matte, std::size_t composeBudget,
                                              const std::function<void()>& turn)
{
    const std::vector<TPsdLayerNode> tree = VisibleLayerTree(*FSource, *FLayers);
    if (tree.empty() || !FirstLayerNotComposable(tree).empty()) return false;
    try {
        if (!MergedImageIsStale(*FSource, header, tree, matte, composeBudget, turn)) return false;
    } catch (const TPsdLayerMemoryError&) {
        return false;  // too large to compose: the merged image is all there is
    }
    FComposer = std::make_unique<TPsdComposer>(*FSource, FWidth, FBits, tree, composeBudget, FKeepAlpha);
    FMergedImageStale = true;
    return true;
}

std::size_t TPsdReader::ComposeMemory() const
{
    return FComposer ? FComposer->Memory() : 0;
}

bool TPsdReader::SeekRow(std::uint32_t row)
{
    if (!FMerged && !(FSoleLayer && FSoleLayer->CanSeek())) return false;
    if (row > FHeight) throw TPsdError("\"" + FSource->Name() + "\": a row sought past its last row");
    if (FMerged)
        FMerged->SeekRow(row);
    else
        FSoleLayer->SeekRow(row);
    FRowsRead = row;
    return true;
}

void TPsdReader::ReadRows(std::uint8_t* raw, std::uint32_t rows)
{
    if (rows > FHeight - FRowsRead) throw TPsdError("\"" + FSource->Name() + "\": read past its last row");
    if (FMerged)
        FMerged->ReadRows(raw, rows);
    else if (FSoleLayer)
        FSoleLayer->ReadRows(raw, rows);
    else
        for (std::uint32_t row = 0; row < rows; ++row, raw += RowBytes()) FComposer->NextRow(raw);
    FRowsRead += rows;
}
