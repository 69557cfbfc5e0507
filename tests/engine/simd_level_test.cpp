/*
 * Checks how the SIMD level in force follows from the processor's level and a cap shared by the
 * whole process. TSimdLevelCap sets the cap for a scope and puts the former one back, while
 * CapSimdLevel sets it until the next call and returns the one it replaced. Each test must leave
 * the cap lifted, since the first one here asserts that none is set.
 */
#include "core/simd_level.hpp"

#include "simd_levels.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Relies on EverySimdLevel being in rising order; a cap at this level holds nothing back.
constexpr TSimdLevel Highest = EverySimdLevel.back();

TEST(SimdLevel, ACapLowersTheLevelInForceButNeverAboveTheProcessor)
{
    const TSimdLevel detected = DetectedSimdLevel();
    ASSERT_EQ(SimdLevelInForce(), detected) << "no cap yet";
    for (const TSimdLevel cap : EverySimdLevel) {
        SCOPED_TRACE("cap " + SimdLevelName(cap) + ", processor " + SimdLevelName(detected));
        {
            const TSimdLevelCap guard(cap);
            EXPECT_EQ(SimdLevelInForce(), std::min(cap, detected));
        }
        EXPECT_EQ(SimdLevelInForce(), detected) << "after the guard";
    }
}

TEST(SimdLevel, GuardsRestoreTheCapTheyReplaced)
{
    // The caps themselves, whatever this processor has.
    EXPECT_EQ(CapSimdLevel(TSimdLevel::Ssse3), Highest) << "no cap at first";
    {
        const TSimdLevelCap outer(TSimdLevel::Avx2);
        {
            const TSimdLevelCap inner(TSimdLevel::Plain);
            EXPECT_EQ(SimdLevelInForce(), TSimdLevel::Plain);
        }
        // Setting the cap to what it should already be reads it without changing it, so the outer
        // guard still has Ssse3 to restore.
        EXPECT_EQ(CapSimdLevel(TSimdLevel::Avx2), TSimdLevel::Avx2) << "inner guard gone";
    }
    // Reads the restored Ssse3 and lifts the cap in one call; without it later tests would run
    // capped.
    EXPECT_EQ(CapSimdLevel(Highest), TSimdLevel::Ssse3) << "outer guard gone";
    EXPECT_EQ(SimdLevelInForce(), DetectedSimdLevel()) << "cap lifted";
}

#if defined(__x86_64__) || defined(__i386__)
TEST(SimdLevel, DetectionFollowsTheProcessorsFeatures)
{
    // Each level needs its own instructions and those of every level below.
    const bool ssse3 = __builtin_cpu_supports("ssse3");
    const bool avx2 = ssse3 && __builtin_cpu_supports("avx2");
    const bool bw = avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    const bool vbmi = bw && __builtin_cpu_supports("avx512vbmi");
    const struct {
        TSimdLevel Level;
        bool Present;
    } levels[] = {{TSimdLevel::Plain, true},
                  {TSimdLevel::Ssse3, ssse3},
                  {TSimdLevel::Avx2, avx2},
                  {TSimdLevel::Avx512Bw, bw},
                  {TSimdLevel::Avx512Vbmi, vbmi}};
    // Comparing at every level pins the exact one: with AVX2 but no AVX-512 the first three must
    // hold and the last two must not.
    for (const auto& level : levels)
        EXPECT_EQ(DetectedSimdLevel() >= level.Level, level.Present) << SimdLevelName(level.Level);
}
#endif

} // namespace
