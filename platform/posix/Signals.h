// Termination signals. Internal to the platform.
#pragma once

// SIGINT, SIGTERM and SIGHUP only record themselves (no restart of
// interrupted calls, so blocking waits return promptly). The lock wait
// installs its own SIGALRM handler.
void InstallSignalHandlers();
