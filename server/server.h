// server/server.h — shared declarations of the server program: methods, exit statuses, the
// listening socket, refusals, shutdown and the RPC session every serving process runs (with
// the service's table, service_table.h).
#ifndef ZOTAV_SERVER_SERVER_H
#define ZOTAV_SERVER_SERVER_H

#include <cstddef>
#include <cstdint>
#include <sys/socket.h>

#include "service_table.h"
#include "settings_table.h"
#include "zo_identity.h"
#include "zorpc.h"

// The method a process serves by.
enum {
  METHOD_STANDALONE = 0,  // the standalone parent while it runs its accept loop
  METHOD_TCPIP_LISTEN = 2,
  METHOD_INETD = 3,  // also every child of the standalone parent
};

// Exit statuses of the server process.
enum {
  EXIT_SESSION_ENDED = 0,
  EXIT_BAD_COMMAND = 1,  // missing method, "tcpip_inherit_socket", Flags invalid at start-up
  EXIT_BAD_SETTING = 2,  // invalid port, MaxThreadCount or MaxClientConnect
  EXIT_NO_LISTEN = 3,    // the listening socket could not be set up
  EXIT_SHUTDOWN = 5,     // orderly shutdown
  EXIT_UNKNOWN_METHOD = 6,
  EXIT_NO_TRANSPORTS = 7,
  EXIT_NO_SUCH_TRANSPORT = 8,
  EXIT_INTERNAL = 9,
  EXIT_NO_TIMEOUT = 10,
  EXIT_NO_STATISTICS = 11,
  // 29 and 30: a session child ended by its call watch (service_table.h).
  EXIT_LOGON_TIMEOUT = 31,  // it did not log on within LogonTimeout
};

// How long the accept loop waits before an idle wake-up unless IdleWakeupMilliseconds says
// otherwise.
enum { SELECT_TIMEOUT_IN_SECONDS = 5 };
// The system's largest accept queue: in a burst of connections a full queue drops the last
// packet of a handshake the client already thinks complete, and that client then waits for a
// preamble that never comes.
enum { LISTEN_BACKLOG = SOMAXCONN };

// The conversation's interface identifier and version.
inline constexpr const char RPC_INTERFACE_ID[] = ZOTAV_INTERFACE_ID_TEXT;
inline constexpr const char *DEFAULT_PORT_TEXT = SETTING_PORT.default_value;
inline constexpr const char *DEFAULT_TIMEOUT_TEXT = SETTING_TIMEOUT.default_value;

// The whole program; returns (or exits with) an exit status above.
int zotav_main(int argc, char **argv);

// Writes the usage text on standard error.
void usage(void);

// 0 with *sock listening on all local IPv4 addresses at `port`, or -1 after a message.
int start_listening(uint16_t port, int *sock);

// Waits up to IdleWakeupMilliseconds for a connection: >0 pending, 0 timed out, -1 failed
// (errno says why).
int wait_for_connection(int listen_socket);
// The same over the plain and the TLS listening sockets (either may be -1); *ready_socket gets
// the one with a connection pending, the two taking turns when both have one.
int wait_for_connections(int listen_socket, int tls_socket, int *ready_socket);

// Sends the error-text packet of `message` (and `extra`, may be null) in one piece; a failure
// to send is ignored.
void send_error_text(int client_socket, const char *message, const char *extra);

// Closes the client socket (level > 1) and the listening socket and exits with status 5.
[[noreturn]] void closedown_and_exit(int level, int listen_socket, int client_socket);

// Runs one RPC session on `descriptor` (-1 for "tcpip_listen") and gives the exit status.
int run_rpc_session(int method, int descriptor, const char *port_text, const char *timeout_text);

#endif
