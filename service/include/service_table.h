// service/include/service_table.h — what the data-access service offers a serving process: the
// table of functions a session exports, its opt-in features, its limits and its call watch.
// The server knows the service by this header alone.
#ifndef ZOTAV_SERVICE_TABLE_H
#define ZOTAV_SERVICE_TABLE_H

#include <cstddef>

#include "zorpc.h"

// The table of functions a session exports, ending with a null name; *count gets the number
// of functions.
const FunctionEntry *service_function_table(size_t *count);
// The opt-in features a session can grant (offered before the negotiation), and the ones the
// client asked for, taken once it is over. 0 on success.
int offer_service_extensions(RpcHandle *h);
void take_service_extensions(RpcHandle *h);

// The session's limits, read at its start: reads the settings (and whether logons are off) and
// applies the block limit to `rpc`.
void read_service_limits(RpcHandle *rpc);
// Starts the thread that ends the process when a call outlasts CallTimeout or its client
// (`client_fd`, -1 when the transport keeps it) hangs up during a call.
void start_call_watch(int client_fd);
// Marks the start of a call for that watch; the session's end is watched as one.
void call_watch_begin();
// Makes the process become the RunAs account before it connects without a logon. Every
// process that serves a client over the wire does; a program calling the service directly
// keeps its identity.
void set_run_as_without_logon(bool on);

// The exit statuses of a session child ended by its call watch (the parent logs and audits
// these).
enum {
  EXIT_CALL_TIMEOUT = 29,  // its call ran longer than CallTimeout
  EXIT_CLIENT_GONE = 30,   // its client hung up while a call kept running
};

#endif
