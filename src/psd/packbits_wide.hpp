#pragma once

#include <cstddef>
#include <cstdint>

// The fast paths of PackBitsEncode (packbits.hpp), chosen at run time by the
// processor's instruction sets. Each writes the same code as the plain loop,
// byte for byte, to `output` with room for PackBitsBound(size) bytes (which
// they may write over past the code), and returns its size. Rows of photographs have a short run every few dozen
// bytes: these paths find the runs and their lengths from masks of 64
// positions and copy the literal bytes with a few wide moves.

// The plain loop from `from` on, where the code of the bytes before it ends
// (the start of the input, or just after a repeat or a 128-byte literal).
std::size_t PackBitsEncodePlainFrom(const std::uint8_t* input, std::size_t from, std::size_t size,
                                    std::uint8_t* output);

#if defined(__x86_64__) || defined(__i386__)
std::size_t PackBitsEncodeAvx2(const std::uint8_t* input, std::size_t size, std::uint8_t* output);
std::size_t PackBitsEncodeAvx512(const std::uint8_t* input, std::size_t size, std::uint8_t* output);
#endif
