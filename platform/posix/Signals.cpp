// Termination signals are recorded and acted on by the program at its own
// safe points; nothing but a flag is touched in the handler.
#include "platform/posix/Signals.h"

#include <linux/membarrier.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

#include "platform/Process.h"

namespace {

volatile sig_atomic_t pendingSignal = 0;

void OnTermination(int sig) {
    if (pendingSignal == 0) pendingSignal = sig;
}

void Install(int sig, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(sig, &action, nullptr);
}

// Every signal whose default action ends the process, but those that report
// a fault of the program itself (SIGSEGV and the like) and SIGPIPE, which is
// ignored: a write to a closed pipe fails instead. Each one makes the program
// leave in order, as SIGTERM does.
const int terminationSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                                  SIGPROF, SIGXCPU, SIGXFSZ,   SIGIO,   SIGPWR,  SIGSTKFLT};

}  // namespace

void InstallSignalHandlers() {
    for (int sig : terminationSignals) Install(sig, OnTermination);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) Install(sig, OnTermination);
    signal(SIGPIPE, SIG_IGN);
}

int PendingTermination() { return pendingSignal; }

void StartThreadWithoutSignals(void (*body)()) {
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    std::thread(body).detach();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// The kernel's membarrier: an interrupt to every processor running a thread
// of the process (Linux 4.14 and later; a sandbox may refuse it).
bool ReadyProcessBarrier() { return syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0; }

bool ProcessBarrier() { return syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0; }
