/* zorpc_net.h — the network layer of libzorpc: packets over a transport driver.
 *
 * The RPC runtime talks to its peer only through the NET operations below; they forward every
 * call to one of two built-in drivers, "*TTY Driver" (a descriptor that is already connected) and
 * "*BSD Driver" (a TCP socket of its own, listening for one connection or connecting out).
 *
 * Packet on the wire: a 4-byte big-endian payload length, then the payload. The length
 * 0xFFFFFFFF marks an error-text packet: the sender follows it with a refusal text (no NUL,
 * marker and text at most 511 bytes in all) and closes; the receiver turns that text into the
 * connection's error message.
 *
 * Ownership: the layer owns NetInstance and NetConnection; each driver owns its channel. Texts
 * handed out by NETTransportName and NETError belong to the layer and stay valid until the next
 * operation on the same instance or connection. Every operation returns 0 on success and 1 on
 * failure unless stated otherwise; nothing here raises a signal or lets an exception escape. */
#ifndef ZORPC_NET_H
#define ZORPC_NET_H

#include <stddef.h>

#if defined(__has_include)
#if __has_include("zo_export.h")
#include "zo_export.h"
#endif
#endif
#ifndef ZO_EXPORT
/* A program that links libzorpc alone does not have the support headers on its path. */
#define ZO_EXPORT __attribute__((visibility("default")))
#ifdef __cplusplus
#define ZO_BEGIN_DECLS extern "C" {
#define ZO_END_DECLS }
#else
#define ZO_BEGIN_DECLS
#define ZO_END_DECLS
#endif
#endif

ZO_BEGIN_DECLS

/* Slots of the connect-options vector handed to NETConnect. A null slot means "not given";
 * numbers are decimal, read with the atoi rule. Slots 2, 3, 4 and 13 are read by nobody. */
enum {
  NET_OPT_HOST = 0,           /* BSD, connecting: host name or dotted IPv4 address */
  NET_OPT_PORT = 1,           /* BSD: TCP port; required */
  NET_OPT_IDLE_LIMIT = 5,     /* TTY: idle limit in seconds; null = none */
  NET_OPT_RCVLOWAT = 6,       /* receive low-water mark: accepted, not applied (see below) */
  NET_OPT_RCVBUF = 7,         /* BSD: wanted receive buffer size */
  NET_OPT_SNDBUF = 8,         /* BSD: wanted send buffer size */
  NET_OPT_ATTEMPTS = 9,       /* BSD, connecting: number of connection attempts */
  NET_OPT_CONNECT_LIMIT = 10, /* BSD, connecting: seconds for the whole connect phase (0 = none) */
  NET_OPT_RCVTIMEO = 11,      /* BSD: receive time-out in seconds (0 or -1 = none) */
  NET_OPT_SNDTIMEO = 12,      /* BSD: send time-out in seconds (0 or -1 = none) */
  NET_OPTION_COUNT = 14
};

enum {
  NET_MESSAGE_SIZE = 1024,    /* message text of an instance or a connection, NUL included */
  NET_MAX_PAYLOAD = 5120,     /* largest payload a driver sends in one packet */
  NET_HEADER_SIZE = 4,        /* the big-endian length word */
  NET_ERROR_PACKET_MAX = 511, /* marker and refusal text together, at most */
  NET_ERROR_TEXT_MAX = 512    /* refusal text bytes a receiver reads, at most */
};
#define NET_ERROR_TEXT_MARKER 0xFFFFFFFFu

/* The defaults of the BSD driver's low-level options, for a slot that is null or negative.
 * The low-water mark is named for completeness but never set on a socket: on Linux a mark above
 * a packet's size keeps the reader asleep, so the driver asks each read for the whole part it
 * needs instead. */
ZO_EXPORT extern int RECEIVE_LOWWATERMARK; /* 8192 */
ZO_EXPORT extern int RECEIVE_BUFFER_SIZE;  /* 16384 */
ZO_EXPORT extern int SEND_BUFFER_SIZE;     /* 16384 */
ZO_EXPORT extern int RECEIVE_TIMEOUT;      /* 0 */
ZO_EXPORT extern int SEND_TIMEOUT;         /* 0 */

typedef struct NetInstance NetInstance;
typedef struct NetConnection NetConnection;

/* Loads the drivers once per process: fills available_drvs with the drivers whose init
 * succeeded. Fails only when memory is short. */
ZO_EXPORT int NETLoad(void);
/* Forgets the loaded drivers. Always 0. */
ZO_EXPORT int NETUnload(void);
/* Name and description of the loaded driver at `index` (0 = TTY, 1 = BSD when both load).
 * Fails for an index outside the loaded drivers. */
ZO_EXPORT int NETTransportName(int index, const char **name, const char **description);

/* Makes an instance bound to the loaded driver at `transport`. For an invalid index the
 * instance is still handed out with "Invalid Transport - %d\n" as its message, and the call
 * fails; when memory is short *out is null. */
ZO_EXPORT int NETInitialise(int transport, NetInstance **out);
/* Frees an instance (null is fine). Always 0. */
ZO_EXPORT int NETTerminate(NetInstance *instance);

/* Opens a connection through the instance's driver. listen: 1 on the exporting side (the BSD
 * driver listens and accepts one connection), 0 on the importing side (it connects out).
 * options: NET_OPTION_COUNT slots, any of them null; the vector itself may be null (all
 * slots null). fd: the descriptor the TTY driver adopts (it never closes it); the BSD driver
 * ignores it. A connection object is handed out even when the driver failed, so that
 * NETError can explain the failure; it must then still be given to NETDisconnect. */
ZO_EXPORT int NETConnect(NetInstance *instance, int listen, const char *const *options, int fd,
                         NetConnection **out);
/* Closes the channel and frees the connection (null is fine). Always 0. */
ZO_EXPORT int NETDisconnect(NetConnection *connection);

/* Sends one packet of `length` payload bytes (at most NET_MAX_PAYLOAD), whole or not at all
 * from the caller's point of view: any failure ends the conversation. */
ZO_EXPORT int NETSend(NetConnection *connection, const void *data, size_t length);
/* Receives one whole packet into `buffer`. *length gets the payload length; a packet longer
 * than `capacity` is refused (the call fails and the stream is no longer usable), so on
 * success *length <= capacity. An error-text packet fails the call with its text as the
 * error message and *length set to the number of text bytes. */
ZO_EXPORT int NETReceive(NetConnection *connection, void *buffer, size_t capacity, size_t *length);

/* on != 0: the packets sent from now on are gathered and written together, when the gathering
 * buffer is full, when the connection is released (on = 0) or before the next receive; the
 * bytes on the wire are the same as without. A run of packets (a table, a long reply) then
 * costs a few system calls instead of one each. on = 0 writes what was gathered; it fails as
 * NETSend does. */
ZO_EXPORT int NETHold(NetConnection *connection, int on);

/* The text that explains the last failure: the instance's message when an instance is given
 * or no connection ("unknown error" when both are null), else the connection's message, else
 * the driver's channel text. Always 0. */
ZO_EXPORT int NETError(NetInstance *instance, NetConnection *connection, const char **text);

/* Writes an error-text packet on a raw connected descriptor: the marker, then `text` with
 * `extra` (may be null) appended, cut so that the whole is at most NET_ERROR_PACKET_MAX bytes.
 * For a server that refuses a client before any conversation exists. Never raises SIGPIPE. */
ZO_EXPORT int NETSendErrorTexts(int fd, const char *text, const char *extra);
/* NETSendErrorTexts without a second text. */
ZO_EXPORT int NETSendErrorText(int fd, const char *text);

/* Names the check the layer consults whenever a wait, accept, read or write of a driver is
 * interrupted by a signal. When the check answers non-zero the operation fails (errno EINTR)
 * instead of being resumed, so a process told to stop leaves a blocked receive or accept and
 * its conversation ends in order. Null, the default, resumes every interrupted operation.
 * Per process; set it before the conversation starts. */
ZO_EXPORT void NETSetInterruptCheck(int (*check)(void));

ZO_END_DECLS

#endif
