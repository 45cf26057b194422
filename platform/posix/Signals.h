// Termination signals. Internal to the platform; the Windows backend keeps
// the same contract with console control events.
#pragma once

// SIGINT, SIGTERM and SIGHUP only record themselves (no restart of
// interrupted calls, so blocking waits return promptly). The lock wait
// installs its own SIGALRM handler.
void InstallSignalHandlers();
// Starts `body` on a thread of its own, detached, that no termination
// signal is delivered to.
void StartThreadWithoutSignals(void (*body)());
