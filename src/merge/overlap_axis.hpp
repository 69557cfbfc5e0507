#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One axis (across or down) of a grid of tiles that overlap their
// neighbours by Overlap pixels. Tile k (1-based) owns its core
// [(k - 1) Core, k Core), the last one clipped at the image's edge, and its
// file holds the core widened by Overlap on each side that has a
// neighbour, clipped at the image's edges.
struct TOverlapAxis {
    std::int32_t Count = 1;
    std::int64_t Core = 0;      // of every tile but the last
    std::int64_t LastCore = 0;  // of the last tile, 1 to Core
    std::int64_t Overlap = 0;

    std::int64_t Size() const { return (Count - 1) * Core + LastCore; }
    std::int64_t CoreBegin(std::int32_t k) const { return (k - 1) * Core; }
    std::int64_t CoreEnd(std::int32_t k) const { return k == Count ? Size() : k * Core; }
    std::int64_t FileBegin(std::int32_t k) const { return k == 1 ? 0 : CoreBegin(k) - Overlap; }
    std::int64_t FileEnd(std::int32_t k) const
    {
        return k == Count ? Size() : std::min(Size(), CoreEnd(k) + Overlap);
    }
    std::int64_t FileSize(std::int32_t k) const { return FileEnd(k) - FileBegin(k); }
};

// The axis that the file sizes of its first and last tiles give (the same
// tile when Count is 1), or a Fault saying why they give none.
struct TOverlapAxisFromSizes {
    TOverlapAxis Axis;
    std::string Fault;
};
TOverlapAxisFromSizes OverlapAxisFromSizes(std::int32_t count, std::int64_t firstSize, std::int64_t lastSize,
                                           std::int64_t overlap);

// How the tiles meet where they overlap.
enum class TSeams {
    Cut,    // each tile gives its core
    Blend,  // a linear ramp across the 2 x Overlap pixels around each boundary
};

// What each tile adds at one place along the axis: weights of all tiles
// there sum to WeightUnit(), 4 x Overlap. Tile k's weight is
// R(k - 1) - R(k), R(0) the unit and R(Count) 0, where R(j) rises from 0 to
// the unit around boundary b = j Core: for blending
// clamp(2 (x - b + Overlap) + 1, 0, 4 Overlap), the ramp
// (x - b + Overlap + 0.5) / (2 Overlap) in whole units, which keeps the
// weights a partition of unity where bands of neighbouring boundaries
// overlap; for cutting a step at b.
struct TTileWeight {
    std::int32_t Tile = 0;  // 1-based
    std::uint32_t Weight = 0;
};
std::uint32_t WeightUnit(const TOverlapAxis& axis);
// The tiles of nonzero weight at `at`, left to right (at most three).
std::vector<TTileWeight> WeightsAt(const TOverlapAxis& axis, TSeams seams, std::int64_t at);
