#pragma once

#include "core/simd_level.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

// The level's name as test names show it.
inline std::string SimdLevelName(TSimdLevel level)
{
    switch (level) {
    case TSimdLevel::Plain: return "Plain";
    case TSimdLevel::Ssse3: return "Ssse3";
    case TSimdLevel::Avx2: return "Avx2";
    case TSimdLevel::Avx512Bw: return "Avx512Bw";
    case TSimdLevel::Avx512Vbmi: return "Avx512Vbmi";
    }
    return "Unknown";
}

// So that failures name the level instead of showing its byte.
inline void PrintTo(TSimdLevel level, std::ostream* out) { *out << SimdLevelName(level); }

// For tests run once per instruction-set level (RUN_AT_EACH_SIMD_LEVEL): each
// run is capped at its level, so the narrower fast paths are checked too on a
// processor that has wider ones. Levels the processor lacks are skipped.
class TAtEachSimdLevel : public testing::TestWithParam<TSimdLevel> {
protected:
    void SetUp() override
    {
        if (GetParam() > DetectedSimdLevel())
            GTEST_SKIP() << "this processor lacks " << SimdLevelName(GetParam());
        Cap.emplace(GetParam());
        ASSERT_EQ(SimdLevelInForce(), GetParam());
    }

private:
    std::optional<TSimdLevelCap> Cap;
};

// Runs the TEST_P cases of `suite` (a class derived from TAtEachSimdLevel)
// once per level, named like "EachSimdLevel/suite.Case/Avx2".
#define RUN_AT_EACH_SIMD_LEVEL(suite)                                                   \
    INSTANTIATE_TEST_SUITE_P(EachSimdLevel, suite, testing::ValuesIn(EverySimdLevel), \
                             [](const testing::TestParamInfo<TSimdLevel>& info) { return SimdLevelName(info.param); })
