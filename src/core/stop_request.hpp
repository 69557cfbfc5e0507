#pragma once

// A stop asked from outside any operation: in the command-line program, a
// Ctrl-C or SIGTERM. The operations see it through their front end; the
// file I/O sees it too, so a write that waits on a pipe whose reader does
// not read gives up instead of waiting on.

// Records the signal that asked to stop. Safe in a signal handler.
void AskToStop(int signalNumber) noexcept;

// The signal that asked to stop, or 0.
int StopAsked() noexcept;
