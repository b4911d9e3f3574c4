/* zorpc_tls.h — TLS under the packets of libzorpc.
 *
 * A conversation may run inside TLS instead of on the bare socket: the packets, the drivers'
 * rules and the TTY driver's idle limit are the same, only the bytes on the wire are encrypted.
 * A process makes one NetTls context from its certificate, key and trusted authority, and names
 * it with NETSetTls; from then on every connection a driver opens (the TTY driver adopting a
 * descriptor, the BSD driver accepting or connecting out) starts with a handshake bounded by
 * the context's deadline. Null (the default) keeps connections plain.
 *
 * A server that refuses a client before any handshake writes its error-text packet in plain;
 * the connecting side recognises it in place of the server's first handshake record and
 * reports its text, as on a plain connection.
 *
 * Other code that holds a descriptor of its own (the administration pages) uses NETTlsStart,
 * NETTlsRead, NETTlsWrite and NETTlsEnd directly. Every call returns 0 on success and 1 on
 * failure unless stated otherwise; failure texts go to the caller's buffer, terminated. */
#ifndef ZORPC_TLS_H
#define ZORPC_TLS_H

#include <stddef.h>
#include <sys/types.h>

#include "zorpc_net.h"

ZO_BEGIN_DECLS

typedef struct NetTls NetTls;

typedef struct NetTlsOptions {
  int server;              /* 1: answers handshakes (needs certificate and key); 0: starts them */
  const char *certificate; /* PEM file, the certificate chain; optional for a client */
  const char *key;         /* PEM file, the private key of the certificate */
  const char *ca;          /* server: clients must present a certificate signed by it (null:
                                none asked for); client: the authorities trusted for the
                                server's certificate (null: the system's store) */
  int insecure;            /* client: accept any server certificate and name */
  int handshake_milliseconds; /* bound of one handshake; 0 or less: NET_TLS_HANDSHAKE_SECONDS */
} NetTlsOptions;

enum { NET_TLS_HANDSHAKE_SECONDS = 10 };

/* Makes a context (TLS 1.2 at least, the library's default ciphers). Null with the reason
 * in `error` when a file cannot be read or the key does not match the certificate. */
ZO_EXPORT NetTls *NETTlsCreate(const NetTlsOptions *options, char *error, size_t size);
/* Frees a context (null is fine). It must no longer be named by NETSetTls. */
ZO_EXPORT void NETTlsFree(NetTls *tls);

/* The context with which the drivers secure the connections they open from now on, per
 * process; null: plain connections. */
ZO_EXPORT void NETSetTls(NetTls *tls);

/* Runs the handshake on the connected descriptor `fd` (which is made non-blocking) within the
 * context's deadline. A client verifies the certificate for `host` (a name or a dotted
 * address) unless the context is insecure. On success reads and writes on `fd` through the
 * network layer and the calls below go through TLS until NETTlsEnd. */
ZO_EXPORT int NETTlsStart(NetTls *tls, int fd, const char *host, char *error, size_t size);
/* The server side of a handshake for a program that waits for many descriptors itself, so
 * that one slow client never holds up the others: NETTlsAccept prepares `fd` (made
 * non-blocking) without reading or writing; NETTlsContinue then runs the handshake as far as
 * the socket allows: 0 when it is done, 1 on failure (the reason in `error`), -1 with errno
 * EAGAIN when the caller must wait for the events NETTlsWants names and call it again. The
 * caller bounds the whole by its own deadline, and ends with NETTlsEnd in every case. */
ZO_EXPORT int NETTlsAccept(NetTls *tls, int fd, char *error, size_t size);
ZO_EXPORT int NETTlsContinue(int fd, char *error, size_t size);
/* What the last EAGAIN of NETTlsContinue, NETTlsRead or NETTlsWrite on `fd` waits for: POLLIN
 * or POLLOUT (a read may have to write first, a write to read). */
ZO_EXPORT short NETTlsWants(int fd);
/* Whether `fd` is secured by NETTlsStart or NETTlsAccept. */
ZO_EXPORT int NETTlsSecured(int fd);
/* Reads or writes some bytes of the secured descriptor, like recv and send on a non-blocking
 * socket: the count, 0 at the end of the stream (read), or -1 with errno (EAGAIN: wait for
 * the events NETTlsWants names and try again). Neither ever waits. */
ZO_EXPORT ssize_t NETTlsRead(int fd, void *buffer, size_t size);
ZO_EXPORT ssize_t NETTlsWrite(int fd, const void *data, size_t size);
/* Bytes already decrypted and waiting to be read, which a poll of the descriptor cannot see. */
ZO_EXPORT int NETTlsPending(int fd);
/* Says goodbye (close_notify, without waiting) and forgets the descriptor's TLS state; the
 * descriptor stays open. Nothing happens for a descriptor that is not secured. */
ZO_EXPORT void NETTlsEnd(int fd);

/* Reads the first certificate of a PEM file: its subject (one line, RFC 2253 form) and the
 * end of its validity in seconds since the epoch. */
ZO_EXPORT int NETTlsCertificateInfo(const char *path, char *subject, size_t subject_size,
                                    long long *not_after, char *error, size_t size);

ZO_END_DECLS

#endif
