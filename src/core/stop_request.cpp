/*
 * Keeps the last recorded stop signal in a flag a handler may set.
 */
#include "core/stop_request.hpp"

#include <csignal>

namespace {

volatile std::sig_atomic_t AskedBy = 0;

} // namespace

void AskToStop(int signalNumber) noexcept
{
    AskedBy = signalNumber;
}

int StopAsked() noexcept
{
    return AskedBy;
}
