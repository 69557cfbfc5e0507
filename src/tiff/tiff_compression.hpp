#pragma once

// How the strips of a TIFF are packed. Deflate and LZW use the horizontal
// predictor.
enum class TTiffCompression { None, Deflate, Lzw };
