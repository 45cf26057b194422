// Termination signals. Internal to the platform; the Windows backend keeps
// the same contract with console control events.
#pragma once

// Every signal whose default ends the process (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT, SIGUSR1, SIGALRM, the real-time ones...) only records itself, as
// a termination (no restart of interrupted calls, so blocking waits return
// promptly). Signals of the program's own faults are left to the backends;
// SIGPIPE is ignored.
void InstallSignalHandlers();
// Starts `body` on a thread of its own, detached, that no termination
// signal is delivered to.
void StartThreadWithoutSignals(void (*body)());
// A full memory barrier on every thread of the process at once, made by the
// calling thread: the other threads' fences it stands for can then be left
// out of their hot paths. ReadyProcessBarrier() is true when
// ProcessBarrier() can be made here (once per process, before use).
bool ReadyProcessBarrier();
bool ProcessBarrier();
