#pragma once

// Ctrl-C (SIGINT) and SIGTERM ask the running operation to stop at its next
// block instead of killing the program in the middle of a write.
void InstallStopSignals();

// The signal that asked to stop, or 0.
int StopSignal();
