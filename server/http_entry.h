// server/http_entry.h — the entry of the administration server, run by the administration child.
//
// The administration server provides the real definition. Until it is linked, a weak default
// (server/signals.cpp) reports that there is no administration server and returns, so the
// child ends cleanly and the parent serves clients without the administration pages.
#ifndef ZOTAV_SERVER_HTTP_ENTRY_H
#define ZOTAV_SERVER_HTTP_ENTRY_H

struct StatsSegment;

// Runs the administration server with the statistics segment (may be null). Returns 1 when
// its socket cannot be set up, 0 when accepting ended; the child exits with that status, or
// with 0 when it was told to terminate.
int http_start(StatsSegment *stats);

#endif
