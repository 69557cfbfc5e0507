#pragma once

#include "psd/psd_header.hpp"
#include "psd/psd_layer_tree.hpp"

#include <cstddef>
#include <functional>

// A program that rewrites a file's layers with a Photoshop library may keep
// the merged image it read, still marked real: the layers and the merged
// image then disagree. True when the visible layers (`tree`, every node
// composable), composed onto white, plainly disagree with the merged image:
// on the rows compared (every few rows, the others passed over), more than
// one pixel in a hundred differs by more than a quarter of the scale in
// some channel. Composed text and anti-aliased edges stay well within that.
// Composing takes up to `composeBudget` bytes (TPsdLayerMemoryError past it).
// `turn`, when given, is called every few rows.
bool MergedImageIsStale(TPsdSource& source, const TPsdHeader& header, const std::vector<TPsdLayerNode>& tree,
                        bool matteMerged, std::size_t composeBudget, const std::function<void()>& turn = {});
