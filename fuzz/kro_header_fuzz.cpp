// The KRO header check on any bytes: it must never crash, and what it
// accepts must really be a valid header.
#include "kro/kro_header.hpp"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const TKroHeaderCheck check = CheckKroHeaderBytes(data, size, std::int64_t(size));
    if (check.Accepted()) {
        if (size < 20 || std::memcmp(data, "KRO\x01", 4) != 0) std::abort();
        const std::uint32_t bits = check.Header.Bits;
        if (bits != 8 && bits != 16) std::abort();
        if (check.Header.Width == 0 || check.Header.Height == 0) std::abort();
    }
    for (const std::string& line : KroInfoLines(check))
        if (line.empty()) std::abort();
    return 0;
}
