// base/tls_setup.h — the server's TLS contexts made from its settings, the check that keeps
// private keys private, and the warning before a certificate expires.
//
// The standalone parent makes its context once at start-up and hands it to the children of
// the TLS port, which run the handshake themselves; the parent never waits on a client's
// handshake. "inetd" and "tcpip_listen" make theirs for their one conversation.
#ifndef ZOTAV_BASE_TLS_SETUP_H
#define ZOTAV_BASE_TLS_SETUP_H

#include <cstddef>
#include <ctime>

#include "settings.h"
#include "zorpc_tls.h"

// How long before its end a certificate is warned about.
inline constexpr int TLS_EXPIRY_WARNING_DAYS = 30;

// True when `path` is a regular file that only its owner (root or this process's user) can
// read or write; otherwise false with the reason, a whole message, in why[size].
bool key_file_private(const char *path, char *why, size_t size);

// Makes the context for conversations (https false: TLSCertificate, TLSKey, TLSClientCA) or
// for the administration pages (https true: HTTPSCertificate and HTTPSKey, else the TLS pair).
// 0 with *out null when that kind of TLS is not configured, 0 with the context, or -1 after a
// message on standard error (a missing half of a pair, a key that others can read, files that
// do not load).
int open_server_tls(const TlsSettings &settings, bool https, NetTls **out);

// The pair the administration pages serve with, or null when none is set.
const char *https_certificate_of(const TlsSettings &settings);
const char *https_key_of(const TlsSettings &settings);

// Writes the warning to the server log (and, when `to_stderr`, to standard error) when the
// certificate in `path` ends within TLS_EXPIRY_WARNING_DAYS of `now` or has ended. True when
// it warned.
bool warn_certificate_expiry(const char *path, time_t now, bool to_stderr);

// The same for every certificate the server serves with: the TLS port's when TLS is on, and
// the administration pages' own pair when it names another file.
void warn_served_certificates(const TlsSettings &settings, time_t now, bool to_stderr);

#endif
