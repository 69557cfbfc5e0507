#pragma once

#include "psd/psd_source.hpp"

#include <cstdint>
#include <string>

// Reads `units` UTF-16 units (big-endian, as Photoshop stores its Unicode
// strings) at the cursor and gives them as UTF-8, up to the first zero. A
// unit of a broken surrogate pair becomes U+FFFD, so the text is always
// valid UTF-8, whatever the file holds.
std::string Utf8FromUtf16(TPsdCursor& data, std::uint32_t units);
