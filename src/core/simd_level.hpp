#pragma once

#include <array>
#include <cstdint>

// The instruction sets the fast paths of the program use, each level holding
// every one below it. The paths read the level in force once per call or row
// and take the widest one it allows; tests lower it to run each narrower path
// on a processor that has a wider one.
enum class TSimdLevel : std::uint8_t {
    Plain,       // no optional instructions (on x86-64 the SSE2 every such processor has)
    Ssse3,       // 16-byte shuffles
    Avx2,        // 32 bytes at a time
    Avx512Bw,    // 64 bytes at a time: byte compares (AVX-512 F and BW)
    Avx512Vbmi,  // and byte permutations across registers (VBMI)
};

inline constexpr std::array<TSimdLevel, 5> EverySimdLevel = {
    TSimdLevel::Plain, TSimdLevel::Ssse3, TSimdLevel::Avx2, TSimdLevel::Avx512Bw, TSimdLevel::Avx512Vbmi};

// The highest level this processor has (and its system enables), detected on
// first use. Plain on processors other than x86.
TSimdLevel DetectedSimdLevel();

// The level the fast paths use: the detected one, lowered by any cap.
TSimdLevel SimdLevelInForce();

// Caps the level in force and returns the cap it replaces. A cap at or above
// the detected level changes nothing: no path the processor lacks is ever
// taken. Capping at the highest level lifts the cap.
TSimdLevel CapSimdLevel(TSimdLevel cap);

// A cap for as long as the object lives; the cap before it comes back after.
class TSimdLevelCap {
public:
    explicit TSimdLevelCap(TSimdLevel cap) : Previous(CapSimdLevel(cap)) {}
    ~TSimdLevelCap() { CapSimdLevel(Previous); }
    TSimdLevelCap(const TSimdLevelCap&) = delete;
    TSimdLevelCap& operator=(const TSimdLevelCap&) = delete;

private:
    TSimdLevel Previous;
};
