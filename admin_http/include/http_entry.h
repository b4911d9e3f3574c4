// admin_http/include/http_entry.h — the entry of the administration server, the one thing of
// it that the server program calls: its administration child runs it.
#ifndef ZOTAV_ADMIN_HTTP_ENTRY_H
#define ZOTAV_ADMIN_HTTP_ENTRY_H

struct StatsSegment;

// Runs the administration server with the statistics segment (may be null). Returns 1 when
// its socket cannot be set up, 0 when accepting ended (or termination was asked for); exits
// with 2 when no port is defined. The child exits with what it returns, or with 0 when it was
// told to terminate.
int http_start(StatsSegment *stats);

#endif
