#include "cli/stop_signals.hpp"

#include "core/stop_request.hpp"

#include <csignal>

namespace {

extern "C" void RememberSignal(int signalNumber)
{
    AskToStop(signalNumber);
}

} // namespace

void InstallStopSignals()
{
    struct sigaction action {};
    action.sa_handler = RememberSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked read or wait returns early
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int StopSignal()
{
    return StopAsked();
}
