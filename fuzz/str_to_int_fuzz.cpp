// The integer-text rule on any text: no crash, and a decimal result read
// back from its own text gives the same value.
#include "core/shared_ops.hpp"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::int32_t value = StrToIntSafe(text);
    if (StrToIntSafe(std::to_string(value)) != value) std::abort();
    if (size >= 256 && value != 0) std::abort();
    return 0;
}
