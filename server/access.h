// server/access.h — who may connect: the allow and deny lists, the per-client limit, and the
// audit log of connections, refusals and disconnections.
//
// A list is blank-separated leading parts of dotted IPv4 addresses ("192.168.1. 10.0.0.7");
// an entry matches every address that begins with it. The deny list wins over the allow list;
// an empty allow list allows everything the deny list does not name.
#ifndef ZOTAV_SERVER_ACCESS_H
#define ZOTAV_SERVER_ACCESS_H

#include <cstdint>

struct ConnectionSlot;
struct StatsSegment;

enum { ACCESS_LIST_SIZE = 4096 };

struct AccessLists {
  char allow[ACCESS_LIST_SIZE];
  char deny[ACCESS_LIST_SIZE];
};

// Audit event codes.
enum {
  AUDIT_CONNECT = 1,
  AUDIT_REFUSED_BY_RULE = 2,
  AUDIT_REFUSED_MAXCLIENTCONNECT = 4,
  AUDIT_REFUSED_MAXCONCURRENT = 5,
  AUDIT_DISCONNECT = 6,
  // A session child that its call watch ended (exit statuses EXIT_CALL_TIMEOUT, EXIT_CLIENT_GONE).
  AUDIT_ENDED_CALL_TIMEOUT = 7,
  AUDIT_ENDED_CLIENT_GONE = 8,
  AUDIT_REFUSED_LOGONLIMIT = 9,  // a logon refused: too many failures from the address
  AUDIT_LOGON_TIMEOUT = 10,      // a conversation ended for not logging on in time
};

// Reads AllowList and DenyList into `lists`. A value that does not fit leaves its list as it
// was; when the settings file could not be read both lists stay as they were and the result
// is -1, else 0.
int refresh_access_lists(AccessLists *lists);

// 1 when the client may connect, 0 when it is refused.
int check_access_control(const char *address, const char *allow, const char *deny);

// 1 when an entry of `list` is a leading part of `address`.
int match_ip(const char *address, const char *list);

// 1 when the client holds fewer than `max_per_client` live connections, 0 when it is refused;
// *count gets the live connections counted (left alone when no count was made). Ended
// children met on the way are reaped.
int check_client_concurrent_limit(const char *address, uint32_t max_per_client,
                                  ConnectionSlot *slots, StatsSegment *stats, uint32_t *count,
                                  uint32_t flags);

// Forms the audit record of `code` at time `when` into out[size]; returns its length.
int format_audit_record(int code, const char *address, const char *host, int64_t when, char *out,
                        int size);

// Appends one record to "<LogDir>/zotav_access.log", opening it at the first event. A file
// that cannot be opened safely means no record; the next event tries again.
void audit_event(int code, const char *address, const char *host);

// Closes this process's handle on the audit file.
void close_audit_file(void);

#endif
