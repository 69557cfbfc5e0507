#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// PackBits, the run-length code of Photoshop's RLE-compressed rows: a header
// byte n of 0..127 copies the next n + 1 bytes, n of 129..255 repeats the
// next byte 257 - n times, 128 is skipped.

// The most bytes PackBits needs for `size` input bytes.
constexpr std::size_t PackBitsBound(std::size_t size) { return size + (size + 127) / 128; }

// Appends the code of `input` to `output`; returns the number of bytes added.
std::size_t PackBitsEncode(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& output);

// Writes the code of `input` at `output`, which has room for
// PackBitsBound(input.size()) bytes; returns the size of the code. The room
// past the code may be written over too (the fast paths copy whole blocks).
std::size_t PackBitsEncode(std::span<const std::uint8_t> input, std::uint8_t* output);

// Writes `input` at `output` as literals only, 128 bytes to a header, in
// exactly PackBitsBound(input.size()) bytes (returned): a row whose code has
// a known size ahead, for a row that packing would not make smaller anyway.
std::size_t PackBitsLiterals(std::span<const std::uint8_t> input, std::uint8_t* output);

// Decodes `input` into exactly `output.size()` bytes. False when the code is
// corrupt: it ends early, or a run would pass the end of `output`. Bytes of
// `input` left over after `output` is full are ignored, as editors do.
bool PackBitsDecode(std::span<const std::uint8_t> input, std::span<std::uint8_t> output);
