#include "psd/psd_compose.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

// One channel of a layer: its decoder and the part of its current row that
// lies on the canvas, columns [First, End).
struct TChannel {
    std::optional<TPsdChannelRows> Rows;
    std::vector<std::uint8_t> Row;  // as stored; zeros while outside its rectangle
    TPsdRect Rect;
    std::int64_t First = 0;
    std::int64_t End = 0;
    bool WholeRow = true;  // the part is the whole stored row
};

} // namespace

struct TPsdComposer::TNode {
    const TPsdLayer* Layer = nullptr;
    bool IsGroup = false;
    std::vector<TNode> Members;
    TChannel Colour[3];
    std::optional<TChannel> Transparency;
    std::optional<TChannel> Mask;
    std::uint8_t MaskDefault = 255;
};

namespace {

class TNodeBuilder {
public:
    TNodeBuilder(TPsdSource& source, std::uint32_t width, std::uint32_t bits, std::size_t budget)
        : FSource(source), FWidth(width), FBits(bits), FBudget(budget)
    {
    }
    std::size_t Memory = 0;

    // Opens the channel `id` of `layer` within `rect`; a channel without
    // rows (or missing) stays closed and reads as zeros. The memory is
    // counted before it is taken: the first channel past the budget ends
    // the building, however many layers follow.
    // Only the columns on the canvas are kept (and counted): a layer may
    // reach far past it.
    void Open(const TPsdLayer& layer, std::int16_t id, TChannel& channel, const TPsdRect& rect)
    {
        channel.Rect = rect;
        channel.First = std::clamp<std::int64_t>(rect.Left, 0, FWidth);
        channel.End = std::clamp<std::int64_t>(rect.Right, channel.First, FWidth);
        channel.WholeRow = channel.First == rect.Left && channel.End == rect.Right;
        const std::size_t bytesPerSample = FBits / 8;
        const std::size_t rowBytes = std::size_t(std::max<std::int64_t>(rect.Width(), 0)) * bytesPerSample;
        const std::size_t partBytes = std::size_t(channel.End - channel.First) * bytesPerSample;
        const TPsdLayerChannel* stored = layer.Channel(id);
        const bool hasRows = stored && rect.Width() > 0 && rect.Height() > 0;
        if (hasRows && (stored->Place.Rows != std::uint32_t(rect.Height()) || stored->Place.RowBytes != rowBytes))
            FSource.Corrupt("channel " + std::to_string(id) + " of layer '" + layer.Name + "' has no data");
        const std::size_t decoder = !hasRows ? 0
                                    : channel.WholeRow ? TPsdChannelRows::MemoryFor(stored->Place)
                                                       : TPsdChannelRows::MemoryForPart(stored->Place, partBytes);
        Take(partBytes + decoder);
        channel.Row.assign(partBytes, 0);
        // Nothing on the canvas: its rows are never read.
        if (!hasRows || partBytes == 0) return;
        channel.Rows.emplace(FSource, stored->Place);
        // Rows above the canvas are never shown.
        for (std::int64_t row = rect.Top; row < std::min<std::int64_t>(0, rect.Bottom); ++row) channel.Rows->SkipRow();
    }

    // Counts `bytes` more, refusing the file when they pass the budget.
    void Take(std::size_t bytes)
    {
        if (bytes > FBudget - std::min(Memory, FBudget)) throw OverBudget(FSource, FBudget);
        Memory += bytes;
    }

    static TPsdLayerMemoryError OverBudget(const TPsdSource& source, std::size_t budget)
    {
        return TPsdLayerMemoryError("\"" + source.Name() + "\" has more layer data per row than Tessaran composes within " +
                                    std::to_string(budget / (1024 * 1024)) +
                                    " MiB: flatten it, or save it with Maximize Compatibility on");
    }

private:
    TPsdSource& FSource;
    std::int64_t FWidth;
    std::uint32_t FBits;
    std::size_t FBudget;
};

// The next row of a channel for canvas row `y`: decoded when the channel
// covers it.
void Advance(TChannel& channel, std::int32_t y, std::uint32_t bits)
{
    if (!channel.Rows || y < channel.Rect.Top || y >= channel.Rect.Bottom) return;
    if (channel.WholeRow)
        channel.Rows->NextRow(channel.Row.data());
    else
        channel.Rows->NextRowPart(channel.Row.data(), std::size_t(channel.First - channel.Rect.Left) * (bits / 8),
                                  channel.Row.size());
}

// Passes over a channel's row for canvas row `y` when the channel covers it.
void Pass(TChannel& channel, std::int32_t y)
{
    if (channel.Rows && y >= channel.Rect.Top && y < channel.Rect.Bottom) channel.Rows->SkipRow();
}

// Sample i of a stored row as a value from 0 to 1.
inline double Sample(const std::uint8_t* row, std::size_t i, std::uint32_t bits)
{
    if (bits == 8) return double(row[i]) / 255.0;
    return double(row[2 * i] << 8 | row[2 * i + 1]) / 65535.0;
}

// The mask's weight at column x of canvas row y.
inline double MaskAt(const TChannel& mask, std::uint8_t maskDefault, std::int32_t x, std::int32_t y, std::uint32_t bits)
{
    const TPsdRect& r = mask.Rect;
    if (y < r.Top || y >= r.Bottom || x < r.Left || x >= r.Right) return double(maskDefault) / 255.0;
    return Sample(mask.Row.data(), std::size_t(std::int64_t(x) - mask.First), bits);
}

} // namespace

TPsdComposer::TPsdComposer(TPsdSource& source, std::uint32_t width, std::uint32_t bits,
                           const std::vector<TPsdLayerNode>& tree, std::size_t memoryBudget, bool keepAlpha)
    : FWidth(width), FBits(bits), FKeepAlpha(keepAlpha)
{
    TNodeBuilder builder(source, width, bits, memoryBudget);
    std::size_t depth = 1;
    auto build = [&](auto& self, const std::vector<TPsdLayerNode>& from, std::size_t level) -> std::vector<TNode> {
        depth = std::max(depth, level + 1);
        std::vector<TNode> nodes(from.size());
        for (std::size_t i = 0; i < from.size(); ++i) {
            TNode& node = nodes[i];
            const TPsdLayer& layer = *from[i].Layer;
            node.Layer = &layer;
            node.IsGroup = from[i].IsGroup;
            if (node.IsGroup) node.Members = self(self, from[i].Members, level + 1);
            else
                for (std::int16_t c = 0; c < 3; ++c) builder.Open(layer, c, node.Colour[c], layer.Rect);
            if (!node.IsGroup && layer.Channel(-1)) builder.Open(layer, -1, node.Transparency.emplace(), layer.Rect);
            if (layer.Mask && !layer.Mask->Disabled && layer.Channel(-2)) {
                builder.Open(layer, -2, node.Mask.emplace(), layer.Mask->Rect);
                node.MaskDefault = layer.Mask->DefaultColour;
            }
        }
        return nodes;
    };
    FTop = build(build, tree, 0);
    builder.Take(depth * std::size_t(width) * 4 * sizeof(double));
    FMemory = builder.Memory;
    FLevels.assign(depth, std::vector<double>(std::size_t(width) * 4));
}

TPsdComposer::~TPsdComposer() = default;

void TPsdComposer::NextRow(std::uint8_t* raw)
{
    std::vector<double>& canvas = FLevels[0];
    // White and opaque, or nothing at all when the coverage is kept.
    std::fill(canvas.begin(), canvas.end(), FKeepAlpha ? 0.0 : 1.0);
    ComposeMembers(FTop, 0);
    const double max = FBits == 8 ? 255.0 : 65535.0;
    const std::size_t samples = FKeepAlpha ? 4 : 3;
    const std::size_t sampleBytes = FBits / 8;
    for (std::size_t x = 0; x < FWidth; ++x) {
        const double* pixel = &canvas[4 * x];
        double out[4] = {pixel[0], pixel[1], pixel[2], pixel[3]};
        // The canvas is premultiplied: the colour alone is divided back.
        if (FKeepAlpha)
            for (std::size_t c = 0; c < 3; ++c) out[c] = pixel[3] > 0.0 ? pixel[c] / pixel[3] : 0.0;
        for (std::size_t c = 0; c < samples; ++c) {
            const auto value = std::uint32_t(std::floor(std::clamp(out[c], 0.0, 1.0) * max + 0.5));
            std::uint8_t* at = raw + (samples * x + c) * sampleBytes;
            at[0] = std::uint8_t(value);
            if (FBits == 16) at[1] = std::uint8_t(value >> 8);
        }
    }
    ++FRow;
}

void TPsdComposer::SkipRow()
{
    SkipMembers(FTop);
    ++FRow;
}

void TPsdComposer::SkipMembers(std::vector<TNode>& members)
{
    for (TNode& node : members) {
        for (TChannel& colour : node.Colour) Pass(colour, FRow);
        if (node.Transparency) Pass(*node.Transparency, FRow);
        if (node.Mask) Pass(*node.Mask, FRow);
        SkipMembers(node.Members);
    }
}

// Composes `members` (top first) bottom up into level `depth`.
void TPsdComposer::ComposeMembers(std::vector<TNode>& members, std::size_t depth)
{
    double* below = FLevels[depth].data();
    for (auto node = members.rbegin(); node != members.rend(); ++node) {
        if (!node->IsGroup) {
            OverLayer(*node, below);
            continue;
        }
        if (node->Mask) Advance(*node->Mask, FRow, FBits);
        std::vector<double>& group = FLevels[depth + 1];
        std::fill(group.begin(), group.end(), 0.0);  // transparent
        ComposeMembers(node->Members, depth + 1);
        OverGroup(*node, group.data(), below);
    }
}

void TPsdComposer::OverLayer(TNode& node, double* below)
{
    for (TChannel& colour : node.Colour) Advance(colour, FRow, FBits);
    if (node.Transparency) Advance(*node.Transparency, FRow, FBits);
    if (node.Mask) Advance(*node.Mask, FRow, FBits);

    const TPsdLayer& layer = *node.Layer;
    if (FRow < layer.Rect.Top || FRow >= layer.Rect.Bottom) return;
    const double weight = double(layer.Opacity) * double(layer.Fill) / 255.0 / 255.0;
    const std::int32_t first = std::max(0, layer.Rect.Left);
    const std::int32_t end = std::int32_t(std::min<std::int64_t>(FWidth, layer.Rect.Right));
    for (std::int32_t x = first; x < end; ++x) {
        const std::size_t i = std::size_t(std::int64_t(x) - node.Colour[0].First);
        double alpha = node.Transparency ? Sample(node.Transparency->Row.data(), i, FBits) : 1.0;
        if (node.Mask) alpha *= MaskAt(*node.Mask, node.MaskDefault, x, FRow, FBits);
        alpha *= weight;
        if (alpha <= 0.0) continue;
        double* pixel = below + 4 * std::size_t(x);
        const double keep = 1.0 - alpha;
        for (std::size_t c = 0; c < 3; ++c) pixel[c] = pixel[c] * keep + Sample(node.Colour[c].Row.data(), i, FBits) * alpha;
        pixel[3] = pixel[3] * keep + alpha;
    }
}

void TPsdComposer::OverGroup(TNode& node, const double* group, double* below)
{
    for (std::uint32_t x = 0; x < FWidth; ++x) {
        const double mask = node.Mask ? MaskAt(*node.Mask, node.MaskDefault, std::int32_t(x), FRow, FBits) : 1.0;
        const double weight = mask * node.Layer->Opacity / 255.0;
        const double* from = group + 4 * std::size_t(x);
        double* pixel = below + 4 * std::size_t(x);
        const double keep = 1.0 - weight * from[3];
        for (std::size_t c = 0; c < 4; ++c) pixel[c] = pixel[c] * keep + weight * from[c];
    }
}
