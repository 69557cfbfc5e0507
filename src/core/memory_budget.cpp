#include "core/memory_budget.hpp"

#include <unistd.h>

namespace {

std::string GibText(std::uint64_t bytes)
{
    // Rounded up, so that a need never reads as the budget it passes.
    return std::to_string((bytes >> 30) + ((bytes & ((std::uint64_t(1) << 30) - 1)) != 0)) + " GiB";
}

} // namespace

std::uint64_t OutputMemoryBudget()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
    // Unknown: as much as a 64-bit process can address, so nothing is refused on a guess.
    if (pages <= 0 || pageSize <= 0) return UINT64_MAX;
    return std::uint64_t(pages) * std::uint64_t(pageSize) / 2;
}

std::string OutputMemoryFault(std::uint64_t needed)
{
    const std::uint64_t budget = OutputMemoryBudget();
    if (needed <= budget) return "";
    return "needs " + GibText(needed) + " of memory while it is written, more than the " + GibText(budget) +
           " (half of this computer's) one output may hold";
}
