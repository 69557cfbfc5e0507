#pragma once

#include "psd/psd_layers.hpp"

#include <string>
#include <vector>

// The layers as an editor's layers panel shows them: groups holding their
// members, top first. Built from the file's records (bottom first, a group
// as an end marker, its members, then the group's own record).
struct TPsdLayerNode {
    const TPsdLayer* Layer = nullptr;    // the layer, or the group's own record
    bool IsGroup = false;
    std::vector<TPsdLayerNode> Members;  // top first
};

// The top-level nodes, top first. Hidden layers and groups are left out,
// with everything inside a hidden group. Groups nested deeper than
// MaxGroupDepth make the file corrupt.
constexpr std::size_t MaxGroupDepth = 64;
std::vector<TPsdLayerNode> VisibleLayerTree(const TPsdSource& source, const std::vector<TPsdLayer>& layers);

// The first visible layer (from the top) that cannot be composed as a plain
// pixel layer, said as "adjustment layer 'Curves 1'"; "" when all can.
// Composed are: layers in Normal mode with opacity, fill, transparency and
// a user mask; groups in Pass Through or Normal mode with opacity and mask.
std::string FirstLayerNotComposable(const std::vector<TPsdLayerNode>& tree);
