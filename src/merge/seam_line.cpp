#include "merge/seam_line.hpp"

#include "core/image_shape.hpp"

#include <cstring>

TSeamLine::TSeamLine(const TOverlapAxis& across, TSeams seams, std::uint32_t bits)
    : FAcross(across), FBits(bits), FPixelBytes(RawPixelBytes(bits)), FUnit(WeightUnit(across))
{
    for (std::int64_t x = 0; x < across.Size(); ++x) {
        const std::vector<TTileWeight> weights = WeightsAt(across, seams, x);
        const std::int32_t whole = weights.size() == 1 ? weights[0].Tile : 0;
        if (whole > 0 && !FRuns.empty() && FRuns.back().Tile == whole && FRuns.back().End == x) {
            FRuns.back().End = x + 1;
            continue;
        }
        if (whole == 0 && !FRuns.empty() && FRuns.back().Tile == 0 && FRuns.back().End == x) {
            FRuns.back().End = x + 1;
        } else {
            FRuns.push_back({x, x + 1, whole, FMixed.size()});
        }
        if (whole == 0) {
            TMixed mixed;
            for (const TTileWeight& weight : weights) mixed.Weights[mixed.Count++] = weight;
            FMixed.push_back(mixed);
        }
    }
}

void TSeamLine::Compose(const std::vector<TRowLines>& rows, std::uint32_t downUnit, std::uint8_t* out) const
{
    for (const TRun& run : FRuns) {
        if (run.Tile > 0 && rows.size() == 1) {
            const std::uint8_t* line = rows[0].Lines[run.Tile - 1];
            std::memcpy(out + std::size_t(run.Begin) * FPixelBytes,
                        line + std::size_t(run.Begin - FAcross.FileBegin(run.Tile)) * FPixelBytes,
                        std::size_t(run.End - run.Begin) * FPixelBytes);
        } else {
            ComposeMixed(run, rows, downUnit, out);
        }
    }
}

namespace {

std::uint64_t SampleAt(const std::uint8_t* line, std::size_t index, std::uint32_t bits)
{
    if (bits == 8) return line[index];
    return std::uint64_t(line[2 * index]) | std::uint64_t(line[2 * index + 1]) << 8;
}

void PutSample(std::uint8_t* line, std::size_t index, std::uint32_t bits, std::uint64_t value)
{
    if (bits == 8) {
        line[index] = std::uint8_t(value);
        return;
    }
    line[2 * index] = std::uint8_t(value);
    line[2 * index + 1] = std::uint8_t(value >> 8);
}

} // namespace

void TSeamLine::ComposeMixed(const TRun& run, const std::vector<TRowLines>& rows, std::uint32_t downUnit,
                             std::uint8_t* out) const
{
    const std::uint64_t total = std::uint64_t(FUnit) * downUnit;
    TMixed whole;
    whole.Count = 1;
    whole.Weights[0] = {run.Tile, FUnit};
    for (std::int64_t x = run.Begin; x < run.End; ++x) {
        const TMixed& mixed = run.Tile > 0 ? whole : FMixed[run.FirstMixed + std::size_t(x - run.Begin)];
        for (std::size_t channel = 0; channel < RawChannels; ++channel) {
            std::uint64_t sum = 0;
            for (const TRowLines& row : rows)
                for (std::uint32_t i = 0; i < mixed.Count; ++i) {
                    const TTileWeight& across = mixed.Weights[i];
                    const std::size_t index =
                        std::size_t(x - FAcross.FileBegin(across.Tile)) * RawChannels + channel;
                    sum += std::uint64_t(row.Weight) * across.Weight * SampleAt(row.Lines[across.Tile - 1], index, FBits);
                }
            PutSample(out, std::size_t(x) * RawChannels + channel, FBits, (sum + total / 2) / total);
        }
    }
}
