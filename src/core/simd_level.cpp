#include "core/simd_level.hpp"

#include <algorithm>
#include <atomic>

namespace {

// Each level is only as high as all the instructions up to it allow.
TSimdLevel Detect()
{
#if defined(__x86_64__) || defined(__i386__)
    if (!__builtin_cpu_supports("ssse3")) return TSimdLevel::Plain;
    if (!__builtin_cpu_supports("avx2")) return TSimdLevel::Ssse3;
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512bw")) return TSimdLevel::Avx2;
    if (!__builtin_cpu_supports("avx512vbmi")) return TSimdLevel::Avx512Bw;
    return TSimdLevel::Avx512Vbmi;
#else
    return TSimdLevel::Plain;
#endif
}

// Read on every call or row of the fast paths, possibly from several threads:
// a relaxed load is all it costs.
std::atomic<TSimdLevel> Cap{EverySimdLevel.back()};

} // namespace

TSimdLevel DetectedSimdLevel()
{
    static const TSimdLevel detected = Detect();
    return detected;
}

TSimdLevel SimdLevelInForce()
{
    return std::min(DetectedSimdLevel(), Cap.load(std::memory_order_relaxed));
}

TSimdLevel CapSimdLevel(TSimdLevel cap)
{
    return Cap.exchange(cap, std::memory_order_relaxed);
}
