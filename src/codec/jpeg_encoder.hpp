#pragma once

#include <cstdint>
#include <vector>

// Encodes 8-bit RGB rows into a baseline JPEG held in `out` (replacing what
// it held; its memory is reused, so an encoder that keeps one buffer
// allocates only while tiles grow): `quality` 1 to 100, chroma halved both
// ways below 90 and kept whole from 90 on, the accurate integer transform.
// `rows` holds `height` pointers to rows of `width` pixels, so the rows may
// lie anywhere (a ring of rows). Throws std::runtime_error when libjpeg
// refuses the image (a zero side).
void EncodeJpeg(const std::uint8_t* const* rows, std::uint32_t width, std::uint32_t height, int quality,
                std::vector<std::uint8_t>& out);
