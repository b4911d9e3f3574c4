// base/notes.cpp — the signal notes of this process.
#include "notes.h"

// Keeps per-process signal flags for polling and lets callers defer termination.
volatile sig_atomic_t note_interrupt = 0;
volatile sig_atomic_t note_terminate = 0;
volatile sig_atomic_t note_hangup = 0;
volatile sig_atomic_t note_fault = 0;

bool termination_requested(void) { return note_interrupt != 0 || note_terminate != 0; }

void hold_termination_signals(sigset_t *previous) {
  sigset_t held;
  sigemptyset(&held);
  sigaddset(&held, SIGINT);
  sigaddset(&held, SIGTERM);
  // SIG_BLOCK adds to the current mask, so signals already blocked stay blocked.
  sigprocmask(SIG_BLOCK, &held, previous);
}
