#pragma once

#include "psd/psd_channel_rows.hpp"
#include "psd/psd_layer_tree.hpp"

#include <cstdint>
#include <memory>
#include <vector>

// A file whose layers need more memory per row than the composer may take.
class TPsdLayerMemoryError : public TPsdError {
public:
    using TPsdError::TPsdError;
};

// Composes the visible layers of a file row by row onto white, as an editor
// flattens them: each layer in Normal mode over what lies below, weighted
// by its opacity, fill, transparency and user mask; a group's members
// composed among themselves first, then over what lies below with the
// group's opacity and mask. Holds one row of every visible channel and one
// row of colour per group level, never a whole layer.
class TPsdComposer {
public:
    // `tree` and the layers it points to must outlive the composer; every
    // node must be composable (FirstLayerNotComposable). Refuses
    // (TPsdLayerMemoryError) layers that need more than `memoryBudget` bytes
    // to compose. With `keepAlpha` the layers are composed onto nothing
    // and the rows are RGBA: the colour unassociated, then the coverage.
    TPsdComposer(TPsdSource& source, std::uint32_t width, std::uint32_t bits, const std::vector<TPsdLayerNode>& tree,
                 std::size_t memoryBudget, bool keepAlpha = false);
    ~TPsdComposer();

    // The next canvas row in the RAW layout.
    void NextRow(std::uint8_t* raw);
    // Passes over the next canvas row without composing it.
    void SkipRow();

    // What the composer holds: one row of each channel and its decoder,
    // and one row of colour per group level.
    std::size_t Memory() const { return FMemory; }


private:
    struct TNode;
    void ComposeMembers(std::vector<TNode>& members, std::size_t depth);
    void SkipMembers(std::vector<TNode>& members);
    void OverLayer(TNode& node, double* below);
    void OverGroup(TNode& node, const double* group, double* below);

    std::uint32_t FWidth;
    std::uint32_t FBits;
    bool FKeepAlpha;
    std::int32_t FRow = 0;
    std::size_t FMemory = 0;
    std::vector<TNode> FTop;
    std::vector<std::vector<double>> FLevels;  // premultiplied RGBA rows, one per group depth
};
