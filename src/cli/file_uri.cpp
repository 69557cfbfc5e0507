#include "cli/file_uri.hpp"

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::optional<std::string> PathOfFileUri(const std::string& text)
{
    const std::string scheme = "file://";
    if (text.compare(0, scheme.size(), scheme) != 0) return std::nullopt;
    std::string rest = text.substr(scheme.size());
    if (rest.compare(0, 9, "localhost") == 0) rest.erase(0, 9);
    // Also refuses a host that merely begins with "localhost", as its remaining letters stand
    // before the slash.
    if (rest.empty() || rest[0] != '/') return std::nullopt;  // another host
    std::string path;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            path += rest[i];
            continue;
        }
        // "%20" gives 2 and 0, so 2 * 16 + 0 = 32, a space.
        const int high = i + 1 < rest.size() ? HexValue(rest[i + 1]) : -1;
        const int low = i + 2 < rest.size() ? HexValue(rest[i + 2]) : -1;
        if (high < 0 || low < 0) return std::nullopt;
        path += char(high * 16 + low);
        i += 2;
    }
    return path;
}
