// base/notes.h — the notes that the signal handlers set (server/signals.cpp) and that code
// which waits a long time reads after an interrupted wait.
//
// The handlers do nothing but set a note; the standalone parent acts on the notes right after
// each wait of its accept loop, and the administration server's accept loop asks
// termination_requested() when a wait was interrupted.
#ifndef ZOTAV_BASE_NOTES_H
#define ZOTAV_BASE_NOTES_H

#include <csignal>

// The notes, 0 or 1, set by the signal handler only.
extern volatile sig_atomic_t note_interrupt;  // SIGINT
extern volatile sig_atomic_t note_terminate;  // SIGTERM
extern volatile sig_atomic_t note_hangup;     // SIGHUP
extern volatile sig_atomic_t note_fault;      // SIGSEGV

// True once SIGINT or SIGTERM has been noted in this process.
bool termination_requested(void);

// Holds SIGINT and SIGTERM off (they stay pending) and gives the mask to restore in *previous,
// for a rewrite that a termination must not cut in half or a wait that only they may end.
void hold_termination_signals(sigset_t *previous);

#endif
