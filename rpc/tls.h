// rpc/tls.h — the inside of the TLS layer, for the network layer's byte helpers and the drivers.
//
// A descriptor secured by NETTlsStart is looked up here by its number; the helpers of net.cpp
// ask for it on every read, write and wait, so the drivers' packet rules hold unchanged over
// TLS. With no secured descriptor in the process the look-up is one load and a compare.
#ifndef ZORPC_TLS_INTERNAL_H
#define ZORPC_TLS_INTERNAL_H

#include <cstddef>
#include <span>
#include <sys/types.h>

struct NetTls;

namespace zo_tls {

// Whether `fd` is secured.
bool secured(int fd);
// Some bytes through TLS, with recv/send results (-1 and EAGAIN when the socket must be waited
// for first). With `cross_wait` a read that must write first (or a write that must read)
// waits for that, bounded; without it EAGAIN comes back at once and `wants` tells the
// direction.
ssize_t read_some(int fd, void *buffer, size_t size, bool cross_wait = true);
ssize_t write_some(int fd, const void *data, size_t size, bool cross_wait = true);
short wants(int fd);
// The server side of a handshake for a caller that waits for many descriptors itself:
// prepared without waiting, then run as far as the socket allows (0 done, -1 and EAGAIN to
// wait for `wants`, 1 failed with the reason in `error`).
bool accept_later(NetTls *tls, int fd, std::span<char> error);
int continue_handshake(int fd, std::span<char> error);
// The reason of the last TLS protocol failure of a read or write (which set errno to EPROTO),
// for a text that explains `err`; null when `err` is another error.
const char *failure_text(int err);
// Decrypted bytes waiting: a wait for readability must not sleep while there are any.
bool pending(int fd);

// Secures a connection a driver has just opened (accepted, adopted or connected out to `host`)
// with the context named by NETSetTls; true at once when none is named. On failure the reason
// is in `error`.
bool secure_new_connection(int fd, const char *host, std::span<char> error);

}  // namespace zo_tls

#endif
