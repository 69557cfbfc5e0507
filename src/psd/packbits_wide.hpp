#pragma once

#include <cstddef>
#include <cstdint>

// The ways of PackBitsEncode (packbits.hpp), chosen at run time by the
// processor's instruction sets. Each writes the same code, byte for byte, to
// `output` with room for PackBitsBound(size) bytes (which it may write over
// past the code), and returns its size: a repeat wherever a header is due
// anyway (the row's start, after a repeat, after 128 literal bytes) and three
// or more equal bytes follow, and inside literal bytes a repeat only for four
// or more. Rows of photographs have a run of three every few dozen bytes,
// which would save a byte at most there; passing over them keeps the
// literals long.

// Byte by byte, with the search for runs of four a few positions at a time.
std::size_t PackBitsEncodePlain(const std::uint8_t* input, std::size_t size, std::uint8_t* output);

#if defined(__x86_64__) || defined(__i386__)
// Masks of 64 positions at a time: where runs of four begin, and each run's
// length from the mask of equal neighbours; literals copied in 128-byte moves.
std::size_t PackBitsEncodeAvx512(const std::uint8_t* input, std::size_t size, std::uint8_t* output);
#endif
