// server/signals.h — signal notes, the crash report and the administration child.
//
// The handlers do nothing but set notes (and, for a fault, write the crash report with texts
// prepared beforehand and end the process with a core image); the standalone parent acts on
// the notes right after each wait of its accept loop. Other code that waits for a long time
// (the administration server's accept loop) asks termination_requested() after an
// interrupted wait.
#ifndef ZOTAV_SERVER_SIGNALS_H
#define ZOTAV_SERVER_SIGNALS_H

#include <csignal>
#include <cstdint>
#include <sys/types.h>

struct StatsSegment;

// The notes, 0 or 1, set by signal_received only.
extern volatile sig_atomic_t note_interrupt;  // SIGINT
extern volatile sig_atomic_t note_terminate;  // SIGTERM
extern volatile sig_atomic_t note_hangup;     // SIGHUP
extern volatile sig_atomic_t note_fault;      // SIGSEGV

// The administration child's process number in the parent; 0 when there is none or once it
// has been reaped.
extern pid_t httpd_pid;

// The crash report's file, in the working directory.
inline constexpr const char CRASH_REPORT_NAME[] = "zotav.exception";
// Where the administration child sends its standard error, in the working directory.
inline constexpr const char HTTP_ERROR_FILE_NAME[] = "zotavhttp.err";

// The server's current flags: read at start-up and at every idle wake-up, shown in the crash
// report. Setting them also refreshes the crash report's prepared texts.
void set_current_flags(uint32_t flags);
uint32_t current_flags(void);

// Installs the handlers of SIGSEGV, SIGINT, SIGHUP and SIGTERM: 0, or the failing sigaction's
// result after a message on standard error.
int init_signals(void);

// Prepares the crash report's texts that a handler cannot form safely (the working directory,
// the system texts, the local time offset). init_signals calls it.
void prepare_crash_report(void);

// The handler of all four signals.
void signal_received(int sig);

// For a process that serves one RPC session on `fd`: ignores SIGPIPE and lets SIGINT and
// SIGTERM end the session in order (the connection's receiving side is shut, so the session's
// wait ends as if the client had gone). 0, or -1 when a handler could not be installed.
int init_session_signals(int fd);
// Names the session's connection for handlers already installed (-1: none).
void set_session_descriptor(int fd);

// Acts on the notes; ends the process on SIGINT or SIGTERM.
void process_signals(int listen_socket, StatsSegment *stats);

// Stops our administration child, closes the listening socket and exits with status 5.
[[noreturn]] void terminate_on_signal(uint32_t flags, pid_t httpd, int listen_socket);

// How long stop_http_server waits for the administration child to finish its request and end
// before it is killed outright, unless StopWaitMilliseconds says otherwise.
inline constexpr int HTTP_STOP_WAIT_SECONDS = 10;

// Stops the administration child `httpd` when it is still a child of this process (never
// anybody else's process): SIGTERM, then reaps it, with SIGKILL after StopWaitMilliseconds.
// Clears httpd_pid. Every exit of the parent after start_http_server passes here.
void stop_http_server(pid_t httpd);

// True once SIGINT or SIGTERM has been noted in this process.
bool termination_requested(void);

// True in the administration child.
bool in_http_child(void);

// The parent's end of the administration child's logon channel (logon_guard.h), or -1; and
// its closing, for a child that must not hold it.
int http_guard_descriptor(void);
void close_http_guard(void);

// Forks the administration child (which runs http_start and never returns here); in the
// parent returns 0 after AdminStartMilliseconds (about 5 seconds unless set).
int start_http_server(StatsSegment *stats);

// The least time between two starts of the administration child by watch_http_server, unless
// AdminRestartMilliseconds says otherwise.
inline constexpr int HTTP_RESTART_SECONDS = 5;

// Called in the parent's loop: an administration child that was running and has died (a
// fault, an uncaught failure, SIGKILL) is reaped, logged and started again, at most once every
// AdminRestartMilliseconds, so that one fault never leaves a running server without its pages. A
// child that ended with status 0 (told to stop with SIGINT or SIGTERM) stays stopped.
// The new child does not keep the parent's `listen_socket`.
void watch_http_server(StatsSegment *stats, int listen_socket);

#endif
