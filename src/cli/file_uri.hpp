#pragma once

#include <optional>
#include <string>

// The local path a "file://" URI names ("file:///data/my%20scan.kro" gives
// "/data/my scan.kro"; "file://localhost/..." likewise), or nothing for any
// other text or a URI of another host, or with a broken "%" escape.
std::optional<std::string> PathOfFileUri(const std::string& text);
