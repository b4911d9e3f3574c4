// admin_http/https.h — the administration server's connections, plain or inside TLS.
//
// Every byte the listener and the pages exchange with a browser goes through http_recv and
// http_send, which read and write the bare socket, or through TLS when the administration
// server serves HTTPS (HTTPSCertificate and HTTPSKey, or else TLSCertificate and TLSKey, are
// set). Basic credentials then never cross the network readable.
#ifndef ZOTAV_ADMIN_HTTP_HTTPS_H
#define ZOTAV_ADMIN_HTTP_HTTPS_H

#include <cstddef>
#include <string>
#include <sys/types.h>

// Reads the settings and makes the TLS context when HTTPS is configured. False (after a log
// line) when it is configured but cannot be used; the server must then not serve at all.
bool https_open();
// Whether the pages are served over HTTPS: the scheme of this server's own addresses.
bool https_on();
const char *http_scheme();  // "https" or "http"

// Prepares an accepted (non-blocking) connection for its TLS handshake without waiting; true
// at once for plain HTTP. False (after a log line) when it is to be closed unserved.
bool https_begin(int connection);
// Runs the handshake as far as the socket allows: 1 when it is done (at once for plain HTTP),
// 0 when the listener must wait for `*events` and call again, -1 (after a log line) when the
// connection is to be closed. The listener bounds it by the connection's deadline.
int https_handshake(int connection, short *events);
// Says goodbye on a TLS connection and forgets it; nothing for a plain one. Before close.
void https_end(int connection);

// Like recv and send on a non-blocking socket; over TLS, after EAGAIN `*events` is what to
// wait for (a TLS read may have to write first, and a write to read).
ssize_t http_recv(int connection, void *buffer, size_t size, short *events);
ssize_t http_send(int connection, const void *data, size_t size, short *events);
// True when decrypted bytes wait to be read, which a poll of the socket does not show.
bool http_pending(int connection);

// The status page's table of what is encrypted: the TLS port, client certificates, HTTPS, and
// each certificate's subject and end of validity, as the server started with them.
std::string encryption_table();

#endif
